#include "store/mutation_lock.h"

#include "store/store.h"
#include "store/store_files.h"

namespace kelbrin::store {

Result<MutationLock> MutationLock::acquire(const Store& store) {
  std::string path = store.path(layout::mutation_lock);
  KELBRIN_CHECK(contained_path(path));
  KELBRIN_TRY(platform::FileLock lock, platform::FileLock::acquire(path));
  return MutationLock(std::move(lock));
}

}  // namespace kelbrin::store
