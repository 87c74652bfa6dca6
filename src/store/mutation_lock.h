// The store's mutation lock: an exclusive, whole-file operating-system lock
// on v2/mutation.lock. Every change to a store runs while its process holds
// it. Reads take no lock, or, where one answer reads many files that a
// change could alter in between, share it with other readers (`ReadLock`):
// a read never waits for another read, and a store that may not be written
// is read all the same. The system releases a lock when its holder closes
// it or ends (a crash or SIGKILL included), so a store is never left locked.
//
// Both are taken through one bounded wait (`lock_wait_millis` for a read,
// `mutation_wait_millis` for a change): a holder that is stopped or hangs
// is answered with STORE_BUSY naming it, never waited on without end. A
// change to a store opened as the command's home then checks that the home
// is still there (`check_home_in_use`): one that `home migrate` moved while
// the change waited fails, so no write lands in the folder left behind.
//
// The lock is not re-entrant: asking for it twice in one process waits
// forever. So a function that must run under the lock takes a
// `const LockToken&`, which only a held `MutationLock` hands out; the
// compiler then checks "the caller holds the lock", and such a function
// never takes the lock itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "platform/file_lock.h"

namespace kelbrin::store {

class Store;

/// Proof that the caller holds the mutation lock of a store.
class LockToken {
 public:
  LockToken(const LockToken&) = delete;
  LockToken& operator=(const LockToken&) = delete;
  LockToken(LockToken&&) noexcept = default;
  LockToken& operator=(LockToken&&) noexcept = default;

 private:
  friend class MutationLock;
  LockToken() = default;
};

class MutationLock {
 public:
  /// Waits at most `mutation_wait_millis()` until no other process holds
  /// the lock, then checks the home (`check_home_in_use`). STORE_BUSY as
  /// `ReadLock::acquire` says; ASSET_PATH_ESCAPE for a link on the way;
  /// STORE_READ_ONLY; HOME_MOVED; IO_ERROR when the lock file cannot be
  /// opened or locked.
  static Result<MutationLock> acquire(const Store& store);
  /// The lock of the store whose root is `root`, for a caller that must not
  /// open the store there (opening writes). The same errors, HOME_MOVED aside.
  static Result<MutationLock> acquire_at_root(std::string_view root);

  MutationLock(MutationLock&&) noexcept = default;
  MutationLock& operator=(MutationLock&&) noexcept = default;

  const LockToken& token() const { return token_; }

 private:
  explicit MutationLock(platform::FileLock lock) : lock_(std::move(lock)) {}
  platform::FileLock lock_;
  LockToken token_;
};

/// How long a read waits for a change to end, milliseconds (10 s): a change
/// takes the lock for one command's writes; one held longer is stopped or
/// stuck, and the read says so instead of waiting for it.
inline constexpr std::uint64_t read_lock_wait_millis = 10'000;
/// How long a change waits for the one before it, milliseconds (60 s):
/// longer than a read, since the change ahead may hash and copy gigabytes.
inline constexpr std::uint64_t mutation_lock_wait_millis = 60'000;
static_assert(read_lock_wait_millis <= mutation_lock_wait_millis);
/// Test builds only: a number of milliseconds that lowers both waits (never
/// raises them), so that a test of a stopped holder ends in seconds.
inline constexpr std::string_view lock_wait_variable = "KELBRIN_TEST_LOCK_WAIT_MILLIS";
/// The waits in force: the constants above, lowered in test builds by
/// `lock_wait_variable`.
std::uint64_t read_wait_millis();
std::uint64_t mutation_wait_millis();

/// A reader's share of the mutation lock: no change runs while it is held,
/// other readers hold it beside it. Not re-entrant with `MutationLock`.
class ReadLock {
 public:
  /// Waits while a change runs, at most `wait_millis`: then STORE_BUSY
  /// {path, waitedMillis, holderPid (where the system names it),
  /// nextAction}. A store that may not be written and holds no lock file
  /// has no writer: it is read without a lock. IO_ERROR.
  static Result<ReadLock> acquire(const Store& store);
  static Result<ReadLock> acquire(const Store& store, std::uint64_t wait_millis);

  ReadLock(ReadLock&&) noexcept = default;
  ReadLock& operator=(ReadLock&&) noexcept = default;

 private:
  explicit ReadLock(std::optional<platform::FileLock> lock) : lock_(std::move(lock)) {}
  std::optional<platform::FileLock> lock_;
};

/// Whether `error` says a store cannot be written now: STORE_READ_ONLY, or
/// the system refusing a write or finding the disk full.
bool store_unwritable(const Error& error);

/// STORE_READ_ONLY naming the store, with the next action, when `error` is
/// the system refusing a write to `file` in it; `error` as it is otherwise.
Error refused_write_in_store(const Store& store, Error error, std::string_view file);

}  // namespace kelbrin::store
