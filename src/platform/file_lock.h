// Locks between processes on files (Windows: LockFileEx; Linux: flock on a
// descriptor opened with O_CLOEXEC): exclusive, or shared among readers.
//
// The lock belongs to the open file, so it is not re-entrant: a second
// acquire of the same path in the same process waits like any other.
// Closing the file (destroying the value, or the process ending in any way,
// SIGKILL included) releases it.
//
// Two uses share the one lock call:
// - a lock file (`acquire`): the whole file; the file is created empty when
//   missing. On Linux it is never written; on Windows, which names no holder
//   of a lock, the exclusive holder writes its process id at the start, a
//   record the lock leaves readable. Readers share it (`acquire_shared`):
//   held beside one another, never beside the exclusive holder.
//   `acquire_within` waits for either at most a given time;
// - the writer mark of a temporary file (`mark_in_use`, `take_unused`): a
//   live writer keeps it on the file it writes, so that a sweep can tell,
//   without waiting, a file some running command still writes from one a
//   killed command left behind. On Windows, where locks stop other handles'
//   reads and writes, the mark covers one byte far past any data a file
//   holds, so the file stays readable and writable by every handle.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "platform/files.h"

namespace kelbrin::platform {

class FileLock;

/// Whether a lock file is taken alone or beside other readers.
enum class LockShare : std::uint8_t { exclusive, shared };

/// A bounded wait for a lock: the lock, or none with `busy` when another
/// holder kept it all along (none without `busy` where a shared lock finds
/// no lock file, as `acquire_shared` says).
struct LockWait;

class FileLock {
 public:
  /// IO_ERROR when the file cannot be opened or the lock call fails.
  static Result<FileLock> acquire(std::string_view path);

  /// `acquire`, shared with other shared holders. A lock file that may not
  /// be opened for writing (a read-only medium or folder) is opened for
  /// reading; none when it is missing there, where no writer can make it.
  /// IO_ERROR.
  static Result<std::optional<FileLock>> acquire_shared(std::string_view path);
  /// `acquire` or `acquire_shared`, waiting at most `wait_millis` for the
  /// holders in the way to let go. IO_ERROR.
  static Result<LockWait> acquire_within(std::string_view path, LockShare share, std::uint64_t wait_millis);
  /// The process that holds the lock file at `path` exclusively (Linux: as
  /// the system lists it; Windows: the record the holder wrote, read while
  /// a shared lock cannot be had); none when no process holds it so or it
  /// cannot be told.
  static std::optional<std::uint32_t> exclusive_holder(std::string_view path);

  /// Marks `file`, a temporary open for writing, as written by this
  /// process for as long as it stays open. Waits only while a sweep holds
  /// the mark (it does so for one removal). IO_ERROR.
  static Result<void> mark_in_use(const File& file);

  /// Takes, without waiting, the mark of the regular file at `path`: none
  /// when a live writer holds it, or when `path` names no regular file (any
  /// more). While the returned lock lives no writer can take the mark.
  /// IO_ERROR.
  static Result<std::optional<FileLock>> take_unused(std::string_view path);

  /// The file a lock holds open.
  const File& file() const { return file_; }

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

 private:
  enum class Scope : std::uint8_t { whole_file, whole_file_shared, writer_mark };
  explicit FileLock(File file) : file_(std::move(file)) {}
  /// The one lock call of each system: true once held; false only when
  /// `wait` is off and another open file holds it.
  static Result<bool> lock(const File& file, Scope scope, bool wait);
  /// The lock file opened to be shared (see `acquire_shared`).
  static Result<std::optional<File>> open_lock_file_to_share(std::string_view path);
  File file_;
};

struct LockWait {
  std::optional<FileLock> lock;
  bool busy = false;
};

}  // namespace kelbrin::platform
