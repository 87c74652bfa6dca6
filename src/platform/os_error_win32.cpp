#include <windows.h>

#include "platform/os_error.h"
#include "platform/wide_string_win32_internal.h"

namespace kelbrin::platform {

std::uint32_t last_os_error() { return static_cast<std::uint32_t>(::GetLastError()); }

Error api_error(std::string_view code, std::uint32_t os_code) {
  return api_error_with_message(code, os_code, std::string(api_failed_message));
}

Error io_error(std::uint32_t os_code) {
  if (os_code == ERROR_SHARING_VIOLATION || os_code == ERROR_LOCK_VIOLATION)
    return error_from_os(static_cast<int>(os_code), file_in_use_message);
  wchar_t buffer[512];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             os_code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  std::string text = n == 0 ? std::string("Unknown error") : from_wide(std::wstring_view(buffer, n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return error_from_os(static_cast<int>(os_code), text);
}

Error file_not_found_error() { return io_error(ERROR_FILE_NOT_FOUND); }

Error disk_full_error() { return io_error(ERROR_DISK_FULL); }

bool is_write_refused(std::uint32_t os_code) {
  return os_code == ERROR_ACCESS_DENIED || os_code == ERROR_WRITE_PROTECT;
}

bool is_disk_full(std::uint32_t os_code) { return os_code == ERROR_DISK_FULL || os_code == ERROR_HANDLE_DISK_FULL; }

// CreateHardLinkW on FAT and exFAT volumes.
bool is_link_unsupported(std::uint32_t os_code) {
  return os_code == ERROR_INVALID_FUNCTION || os_code == ERROR_NOT_SUPPORTED;
}

// MoveFileExW refuses an existing name on every volume.
bool is_no_replace_rename_unsupported(std::uint32_t) { return false; }

Error file_exists_error_at(std::string_view path) { return io_error_at(ERROR_FILE_EXISTS, path); }

}  // namespace kelbrin::platform
