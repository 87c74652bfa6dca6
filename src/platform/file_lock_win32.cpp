#include <windows.h>

#include "platform/file_lock.h"
#include "platform/os_error.h"

namespace kelbrin::platform {

Result<FileLock> FileLock::acquire(std::string_view path) {
  KELBRIN_TRY(File file, File::open_or_create(path));
  OVERLAPPED at_zero{};
  // The whole file: offset 0, length 2^64 - 1; blocks until granted.
  if (!::LockFileEx(reinterpret_cast<HANDLE>(file.native_handle()), LOCKFILE_EXCLUSIVE_LOCK, 0,
                    MAXDWORD, MAXDWORD, &at_zero))
    return fail(last_io_error());  // `file` closes on return
  return FileLock(std::move(file));
}

}  // namespace kelbrin::platform
