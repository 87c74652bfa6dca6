#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os_error.h"

namespace kelbrin::platform {

std::uint32_t last_os_error() { return static_cast<std::uint32_t>(errno); }

namespace {

std::string system_text(std::uint32_t os_code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in `buffer`.
  return strerror_r(static_cast<int>(os_code), buffer, sizeof buffer);
}

}  // namespace

Error io_error(std::uint32_t os_code) { return error_from_os(static_cast<int>(os_code), system_text(os_code)); }

Error api_error(std::string_view code, std::uint32_t os_code) {
  return api_error_with_message(code, os_code, system_text(os_code) + " (os error " + std::to_string(os_code) + ")");
}

Error file_not_found_error() { return io_error(ENOENT); }

Error disk_full_error() { return io_error(ENOSPC); }

bool is_write_refused(std::uint32_t os_code) {
  return os_code == static_cast<std::uint32_t>(EROFS) || os_code == static_cast<std::uint32_t>(EACCES) ||
         os_code == static_cast<std::uint32_t>(EPERM);
}

bool is_disk_full(std::uint32_t os_code) {
  return os_code == static_cast<std::uint32_t>(ENOSPC) || os_code == static_cast<std::uint32_t>(EDQUOT);
}

// exFAT and FAT answer EPERM, others EOPNOTSUPP (ENOTSUP is the same number).
bool is_link_unsupported(std::uint32_t os_code) {
  return os_code == static_cast<std::uint32_t>(EPERM) || os_code == static_cast<std::uint32_t>(EOPNOTSUPP);
}

// renameat2's flags are refused with EINVAL where the file system lacks them.
bool is_no_replace_rename_unsupported(std::uint32_t os_code) { return os_code == static_cast<std::uint32_t>(EINVAL); }

Error file_exists_error_at(std::string_view path) { return io_error_at(EEXIST, path); }

}  // namespace kelbrin::platform
