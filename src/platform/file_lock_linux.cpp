#include <sys/file.h>

#include <cerrno>

#include "platform/file_lock.h"
#include "platform/os_error.h"

namespace kelbrin::platform {

// flock takes the whole file in both scopes: Linux locks are advisory and
// never stop a read or a write.
Result<bool> FileLock::lock(const File& file, Scope scope, bool wait) {
  const int mode = scope == Scope::whole_file_shared ? LOCK_SH : LOCK_EX;
  const int operation = wait ? mode : mode | LOCK_NB;
  while (::flock(static_cast<int>(file.native_handle()), operation) != 0) {
    if (errno == EWOULDBLOCK && !wait) return false;
    if (errno != EINTR) return fail(last_io_error_at(file.path()));
  }
  return true;
}

}  // namespace kelbrin::platform
