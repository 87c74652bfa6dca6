#include "analysis/input_file_system.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "platform/files.h"

namespace kelbrin::analysis {
namespace {

std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

Result<std::filesystem::path> PlatformInputFiles::canonical_path(
    const std::filesystem::path& path) {
  KELBRIN_TRY(const std::string canonical, platform::canonical_path(utf8_path(path)));
  return std::filesystem::path(std::u8string(canonical.begin(), canonical.end()));
}

Result<FileStamp> PlatformInputFiles::stamp(const std::filesystem::path& path) {
  const std::string text = utf8_path(path);
  KELBRIN_TRY(const auto attributes, platform::file_attributes(text, platform::LinkMode::follow));
  if (!attributes) {
    // Opening reports the system's own reason (missing file, missing folder, access).
    KELBRIN_CHECK(platform::File::open_read(text));
    return fail(error_from_io_message("file does not exist: " + path_display_text(path)));
  }
  return FileStamp{attributes->size, attributes->last_write_time, 0, 0};
}

bool PlatformInputFiles::is_regular_file(const std::filesystem::path& path) {
  const auto attributes = platform::file_attributes(utf8_path(path), platform::LinkMode::follow);
  return attributes && *attributes && (*attributes)->kind != platform::FileKind::directory;
}

Result<Bytes> PlatformInputFiles::read_prefix(const std::filesystem::path& path,
                                              std::uint64_t max_bytes) {
  KELBRIN_TRY(platform::File file, platform::File::open_read(utf8_path(path)));
  return platform::read_file_prefix_bytes(file, max_bytes);
}

}  // namespace kelbrin::analysis
