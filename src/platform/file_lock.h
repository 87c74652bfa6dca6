// A whole-file exclusive lock between processes (Windows: LockFileEx over
// the whole range; Linux: flock on a descriptor opened with O_CLOEXEC).
//
// Acquiring blocks with no time limit. The lock belongs to the open file,
// so it is not re-entrant: a second acquire of the same path in the same
// process waits like any other. Closing the file (destroying the value, or
// the process ending in any way, SIGKILL included) releases it. The file is
// created empty when missing and never written.
#pragma once

#include <string_view>

#include "core/error.h"
#include "platform/files.h"

namespace kelbrin::platform {

class FileLock {
 public:
  /// IO_ERROR when the file cannot be opened or the lock call fails.
  static Result<FileLock> acquire(std::string_view path);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

 private:
  explicit FileLock(File file) : file_(std::move(file)) {}
  File file_;
};

}  // namespace kelbrin::platform
