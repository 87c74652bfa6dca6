#include <sys/file.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "platform/os_error.h"

namespace kelbrin::platform {

Result<FileLock> FileLock::acquire(std::string_view path) {
  // open_or_create uses O_CLOEXEC, so no child process inherits the lock.
  KELBRIN_TRY(File file, File::open_or_create(path));
  while (::flock(static_cast<int>(file.native_handle()), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(last_io_error());  // `file` closes on return
  }
  return FileLock(std::move(file));
}

}  // namespace kelbrin::platform
