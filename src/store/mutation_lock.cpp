#include "store/mutation_lock.h"

#include <algorithm>
#include <charconv>

#include "platform/environment.h"
#include "platform/file_hooks.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "store/home.h"
#include "store/path_checks_internal.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

Error refused_write_at(std::string_view root, Error error, std::string_view file) {
  const std::optional<int> number = os_error_number_of(error);
  if (!number || !platform::is_write_refused(static_cast<std::uint32_t>(*number))) return error;
  json::Object details;
  details.set("path", std::string(root));
  details.set("file", std::string(file));
  details.set("nextAction", std::string(message::store_read_only_next_action));
  return error_with_details(
      new_error(error_code::store_read_only, std::string(message::store_read_only) + std::string(root)),
      json::Value(std::move(details)));
}

// The bound of a wait: `limit`, lowered in test builds by the variable.
std::uint64_t wait_bound(std::uint64_t limit) {
  if constexpr (!platform::file_hooks_enabled) return limit;
  static const std::optional<std::uint64_t> lowered = []() -> std::optional<std::uint64_t> {
    std::optional<std::string> text = platform::environment_variable(lock_wait_variable);
    if (!text) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
  }();
  return lowered ? std::min(*lowered, limit) : limit;
}

// The one acquisition of a store's lock, for a read and a change alike: at
// most `wait_millis` of waiting, then STORE_BUSY naming the holder where
// the system tells. A change that may not open the lock file is refused as
// STORE_READ_ONLY before anything is changed; a read finds no lock where
// no writer could make one (none then).
Result<std::optional<platform::FileLock>> take_store_lock(std::string_view root, platform::LockShare share,
                                                          std::uint64_t wait_millis) {
  std::string path = platform::join_path(root, native_separators(layout::mutation_lock));
  KELBRIN_CHECK(contained_path(path));
  auto waited = platform::FileLock::acquire_within(path, share, wait_millis);
  if (!waited) return fail(refused_write_at(root, std::move(waited).error(), path));
  if (!waited->busy) return std::move(waited->lock);
  json::Object details;
  details.set("path", path);
  details.set("waitedMillis", wait_millis);
  std::string message(message::store_busy);
  if (std::optional<std::uint32_t> holder = platform::FileLock::exclusive_holder(path)) {
    details.set("holderPid", static_cast<std::uint64_t>(*holder));
    message += " (process " + std::to_string(*holder) + ")";
  }
  details.set("nextAction", std::string(message::store_busy_next_action));
  return fail(error_with_details(new_error(error_code::store_busy, message + ": " + path),
                                 json::Value(std::move(details))));
}

}  // namespace

bool store_unwritable(const Error& error) {
  if (error.code == error_code::store_read_only) return true;
  const std::optional<int> number = os_error_number_of(error);
  return number && (platform::is_write_refused(static_cast<std::uint32_t>(*number)) ||
                    platform::is_disk_full(static_cast<std::uint32_t>(*number)));
}

std::uint64_t read_wait_millis() { return wait_bound(read_lock_wait_millis); }
std::uint64_t mutation_wait_millis() { return wait_bound(mutation_lock_wait_millis); }

Error refused_write_in_store(const Store& store, Error error, std::string_view file) {
  return refused_write_at(store.root(), std::move(error), file);
}

Result<MutationLock> MutationLock::acquire(const Store& store) {
  KELBRIN_TRY(MutationLock lock, acquire_at_root(store.root()));
  KELBRIN_CHECK(check_home_in_use(store));
  return lock;
}

Result<MutationLock> MutationLock::acquire_at_root(std::string_view root) {
  KELBRIN_TRY(std::optional<platform::FileLock> lock,
              take_store_lock(root, platform::LockShare::exclusive, mutation_wait_millis()));
  return MutationLock(std::move(*lock));
}

Result<ReadLock> ReadLock::acquire(const Store& store) { return acquire(store, read_wait_millis()); }

Result<ReadLock> ReadLock::acquire(const Store& store, std::uint64_t wait_millis) {
  KELBRIN_TRY(std::optional<platform::FileLock> lock,
              take_store_lock(store.root(), platform::LockShare::shared, wait_millis));
  return ReadLock(std::move(lock));
}

}  // namespace kelbrin::store
