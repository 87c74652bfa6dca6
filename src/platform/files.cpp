// The file operations built from the per-system ones.
#include <charconv>

#include "platform/files.h"
#include "platform/path.h"

namespace kelbrin::platform {

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid_handle; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    other.handle_ = invalid_handle;
  }
  return *this;
}

File::~File() { (void)close(); }

Result<std::string> read_whole_file(std::string_view path, std::uint64_t max_bytes) {
  KELBRIN_TRY(File file, File::open_read(path));
  std::string bytes;
  char block[65536];
  for (;;) {
    KELBRIN_TRY(std::size_t n, file.read(std::as_writable_bytes(std::span(block))));
    if (n == 0) break;
    if (bytes.size() + n > max_bytes) {
      char digits[24];
      auto [end, ec] = std::to_chars(digits, digits + sizeof digits, max_bytes);
      return fail(error_from_io_message("file is larger than " + std::string(digits, end) +
                                        " bytes"));
    }
    bytes.append(block, n);
  }
  return bytes;
}

Result<void> create_directories(std::string_view path) {
  KELBRIN_TRY(auto attributes, file_attributes(path, LinkMode::follow));
  if (attributes && attributes->kind == FileKind::directory) return {};
  if (auto parent = parent_path(path)) KELBRIN_CHECK(create_directories(*parent));
  KELBRIN_CHECK(create_directory(path));
  return {};
}

}  // namespace kelbrin::platform
