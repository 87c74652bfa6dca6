#include "workflow/operation_access.h"

#include <string>

#include "platform/files.h"
#include "store/mutation_lock.h"
#include "store/store.h"
#include "store/store_errors.h"

namespace kelbrin::workflow {

Result<std::optional<store::PersistentOperation>> find_operation(const store::Store& store,
                                                                 const store::LockToken&,
                                                                 std::string_view id) {
  const std::string path = store::operation_path(store, id);
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::no_follow));
  if (!attributes) return std::optional<store::PersistentOperation>();
  KELBRIN_TRY(store::PersistentOperation stored,
              store::read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), path));
  return std::optional<store::PersistentOperation>(std::move(stored));
}

Result<store::PersistentOperation> put_new_operation(const store::Store& store, const store::LockToken& lock,
                                                     store::PersistentOperation operation) {
  KELBRIN_TRY(std::optional<store::PersistentOperation> stored, find_operation(store, lock, operation.id));
  if (stored) {
    if (stored->kind != operation.kind || stored->fingerprint != operation.fingerprint) {
      return fail(store::error_code::operation_conflict, std::string(store::message::operation_bound));
    }
    return std::move(*stored);
  }
  return store::put_operation(store, lock, std::move(operation));
}

}  // namespace kelbrin::workflow
