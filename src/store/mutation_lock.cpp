#include "store/mutation_lock.h"

#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "platform/os_error.h"

namespace kelbrin::store {

Result<MutationLock> MutationLock::acquire(const Store& store) {
  std::string path = store.path(layout::mutation_lock);
  KELBRIN_CHECK(contained_path(path));
  auto lock = platform::FileLock::acquire(path);
  if (!lock) {
    // Every change takes the lock first, so a store that may not be
    // written says so here, before anything is changed.
    const std::optional<int> number = os_error_number_of(lock.error());
    if (number && platform::is_write_refused(static_cast<std::uint32_t>(*number))) {
      json::Object details;
      details.set("path", store.root());
      details.set("lock", path);
      details.set("nextAction", std::string(message::store_read_only_next_action));
      return fail(error_with_details(
          new_error(error_code::store_read_only, std::string(message::store_read_only) + store.root()),
          json::Value(std::move(details))));
    }
    return fail(std::move(lock).error());
  }
  return MutationLock(std::move(*lock));
}

}  // namespace kelbrin::store
