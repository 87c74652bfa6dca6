#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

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

std::optional<std::uint32_t> FileLock::exclusive_holder(std::string_view path) {
  // /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", the
  // device in hexadecimal and the inode in decimal.
  struct stat about {};
  if (::stat(std::string(path).c_str(), &about) != 0) return std::nullopt;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, advisory, access, pid, id;
    if (!(fields >> number >> kind)) continue;
    if (kind == "->") fields >> kind;  // a waiter, listed under the holder
    if (!(fields >> advisory >> access >> pid >> id) || kind != "FLOCK" || access != "WRITE") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(id.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (inode != about.st_ino || major != ::major(about.st_dev) || minor != ::minor(about.st_dev)) continue;
    try {
      return static_cast<std::uint32_t>(std::stoul(pid));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace kelbrin::platform
