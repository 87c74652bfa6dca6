#include "store/mutation_lock.h"

#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "platform/os_error.h"

namespace kelbrin::store {

Error refused_write_in_store(const Store& store, Error error, std::string_view file) {
  const std::optional<int> number = os_error_number_of(error);
  if (!number || !platform::is_write_refused(static_cast<std::uint32_t>(*number))) return error;
  json::Object details;
  details.set("path", store.root());
  details.set("file", std::string(file));
  details.set("nextAction", std::string(message::store_read_only_next_action));
  return error_with_details(
      new_error(error_code::store_read_only, std::string(message::store_read_only) + store.root()),
      json::Value(std::move(details)));
}

Result<MutationLock> MutationLock::acquire(const Store& store) {
  std::string path = store.path(layout::mutation_lock);
  KELBRIN_CHECK(contained_path(path));
  auto lock = platform::FileLock::acquire(path);
  // Every change takes the lock first, so a store that may not be written
  // says so here, before anything is changed.
  if (!lock) return fail(refused_write_in_store(store, std::move(lock).error(), path));
  return MutationLock(std::move(*lock));
}

Result<ReadLock> ReadLock::acquire(const Store& store, std::uint64_t wait_millis) {
  std::string path = store.path(layout::mutation_lock);
  KELBRIN_CHECK(contained_path(path));
  KELBRIN_TRY(platform::SharedLockWait waited, platform::FileLock::acquire_shared_within(path, wait_millis));
  if (!waited.busy) return ReadLock(std::move(waited.lock));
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

}  // namespace kelbrin::store
