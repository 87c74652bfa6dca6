#include "analysis/input_file_system.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "analysis/timed_hash.h"
#include "core/sha256.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/mapped_file.h"

namespace kelbrin::analysis {
namespace {

std::string utf8_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

constexpr std::string_view not_regular_message = "input must be a regular file";

/// Block read and hashed at once by `hash_file`, bytes (256 KiB): few calls
/// per file, while the block still sits in the processor's cache when the
/// hash reads it.
constexpr std::size_t streamed_hash_block_bytes = 262144;

// Analysis inputs are files: a device or FIFO may never end (or never
// start), so it is refused before a byte is read (IO_ERROR, details
// {"path"}). A missing file or a folder fails where it is opened.
Result<void> refuse_special_file(const std::filesystem::path& path) {
  const auto attributes = platform::file_attributes(utf8_path(path), platform::LinkMode::follow);
  if (attributes && *attributes && (*attributes)->kind == platform::FileKind::other) {
    return fail(error_with_details(error_from_io_message(std::string(not_regular_message)),
                                   json::make_object({{"path", path_display_text(path)}})));
  }
  return {};
}

}  // namespace

std::span<const std::uint8_t> FileContents::bytes() const {
  if (const auto* mapping = std::get_if<platform::MappedFile>(&held_)) return mapping->bytes();
  return std::get<Bytes>(held_);
}

Result<void> FileContents::check_intact() const {
  if (const auto* mapping = std::get_if<platform::MappedFile>(&held_)) return mapping->check_intact();
  return {};
}

Result<FileContents> InputFileSystem::read_contents(const std::filesystem::path& path,
                                                    std::uint64_t max_bytes) {
  KELBRIN_TRY(const FileStamp stamp, this->stamp(path));
  KELBRIN_TRY(Bytes bytes, read_prefix(path, max_bytes + 1));
  return FileContents(std::move(bytes), stamp);
}

Result<StreamedDigest> InputFileSystem::hash_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes) {
  KELBRIN_TRY(const FileContents contents, read_contents(path, max_bytes));
  StreamedDigest digest{{}, contents.stamp(), contents.size(), contents.regular()};
  if (contents.size() > max_bytes) return digest;
  digest.sha256 = sha256_hex_timed(contents.bytes());
  KELBRIN_CHECK(contents.check_intact());
  return digest;
}

Result<StreamedDigest> PlatformInputFiles::hash_file(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes) {
  const std::string text = utf8_path(path);
  KELBRIN_TRY(std::optional<platform::File> regular, platform::File::open_read_regular(text));
  if (!regular) return InputFileSystem::hash_file(path, max_bytes);
  KELBRIN_TRY(const platform::FileIdentity before, regular->identity());
  StreamedDigest digest{{}, stamp_of(before), 0, true};
  if (before.size > max_bytes) {
    digest.length = before.size;
    return digest;
  }
  const std::uint64_t started = platform::monotonic_nanos();
  Sha256 hasher;
  std::vector<std::byte> block(streamed_hash_block_bytes);
  for (;;) {
    KELBRIN_TRY(std::size_t n, regular->read(block));
    if (n == 0) break;
    digest.length += n;
    if (digest.length > max_bytes) return digest;  // it grew past the bound
    hasher.update(std::string_view(reinterpret_cast<const char*>(block.data()), n));
  }
  digest.sha256 = hasher.finish_hex();
  const std::uint64_t finished = platform::monotonic_nanos();
  record_timed_digest(finished >= started ? finished - started : 0, digest.length);
  KELBRIN_TRY(const platform::FileIdentity after, regular->identity());
  if (after != before || digest.length != before.size) {
    return fail(error_with_details(
        error_from_io_message(std::string(platform::mapped_file_changed_message)),
        json::make_object({{"path", path_display_text(path)}})));
  }
  return digest;
}

void remember_digest_under_given_name(InputFileSystem& files, const std::filesystem::path& given) {
  VerifiedDigests* memo = files.operation_digests();
  if (memo == nullptr) return;
  const Result<std::filesystem::path> canonical = files.canonical_path(given);
  if (!canonical || *canonical == given) return;
  const Result<FileStamp> stamp = files.stamp(*canonical);
  if (!stamp) return;
  if (const std::string* known = memo->find(*canonical, *stamp)) {
    memo->insert(given, *stamp, std::string(*known));
  }
}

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
  if (attributes->kind == platform::FileKind::regular) {
    // The handle's identity names the file itself; a file that cannot be
    // opened keeps the stamp of its attributes, and its read reports why.
    if (auto opened = platform::File::open_read_regular(text); opened && *opened) {
      if (auto identity = (*opened)->identity()) return stamp_of(*identity);
    }
  }
  return FileStamp{attributes->size, attributes->last_write_time, 0, 0};
}

bool PlatformInputFiles::is_regular_file(const std::filesystem::path& path) {
  const auto attributes = platform::file_attributes(utf8_path(path), platform::LinkMode::follow);
  return attributes && *attributes && (*attributes)->kind != platform::FileKind::directory;
}

Result<Bytes> PlatformInputFiles::read_prefix(const std::filesystem::path& path,
                                              std::uint64_t max_bytes) {
  KELBRIN_CHECK(refuse_special_file(path));
  KELBRIN_TRY(platform::File file, platform::File::open_read(utf8_path(path)));
  return platform::read_file_prefix_bytes(file, max_bytes);
}

Result<FileContents> PlatformInputFiles::read_contents(const std::filesystem::path& path,
                                                       std::uint64_t max_bytes) {
  const std::string text = utf8_path(path);
  KELBRIN_TRY(std::optional<platform::File> regular, platform::File::open_read_regular(text));
  if (!regular) {
    KELBRIN_TRY(const FileStamp stamp, this->stamp(path));
    KELBRIN_TRY(Bytes bytes, read_prefix(path, max_bytes + 1));
    return FileContents(std::move(bytes), stamp, false);
  }
  KELBRIN_TRY(const platform::FileIdentity identity, regular->identity());
  const FileStamp stamp = stamp_of(identity);
  if (identity.size == 0 || identity.size > max_bytes) {
    // Nothing to map, or too long to keep: the bounded read tells how much.
    KELBRIN_TRY(Bytes bytes, platform::read_file_prefix_bytes(*regular, max_bytes + 1));
    return FileContents(std::move(bytes), stamp);
  }
  Result<platform::MappedFile> mapping =
      platform::MappedFile::map_read(*regular, identity.size, path_display_text(path));
  if (!mapping && mapping.error().code == platform::error_code::mapping_limit) {
    KELBRIN_TRY(Bytes bytes, platform::read_file_prefix_bytes(*regular, max_bytes + 1));
    return FileContents(std::move(bytes), stamp);
  }
  if (!mapping) return fail(std::move(mapping.error()));
  return FileContents(std::move(*mapping), stamp);
}

}  // namespace kelbrin::analysis
