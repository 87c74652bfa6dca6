#include <windows.h>

#include "platform/file_lock.h"
#include "platform/os_error.h"

namespace kelbrin::platform {
namespace {

// The writer mark: the byte at 2^62, beyond any file this program writes.
constexpr DWORD writer_mark_offset_high = 0x40000000;

}  // namespace

Result<bool> FileLock::lock(const File& file, Scope scope, bool wait) {
  OVERLAPPED at{};
  DWORD length_low = MAXDWORD;
  DWORD length_high = MAXDWORD;
  if (scope == Scope::writer_mark) {
    at.OffsetHigh = writer_mark_offset_high;
    length_low = 1;
    length_high = 0;
  }
  // The whole file: offset 0, length 2^64 - 1.
  const DWORD exclusive = scope == Scope::whole_file_shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK;
  const DWORD flags = exclusive | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  if (::LockFileEx(reinterpret_cast<HANDLE>(file.native_handle()), flags, 0, length_low, length_high, &at)) {
    return true;
  }
  if (!wait && ::GetLastError() == ERROR_LOCK_VIOLATION) return false;
  return fail(last_io_error_at(file.path()));
}

// Windows names no holder of a byte-range lock.
std::optional<std::uint32_t> FileLock::exclusive_holder(std::string_view) { return std::nullopt; }

}  // namespace kelbrin::platform
