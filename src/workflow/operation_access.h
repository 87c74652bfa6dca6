// Reading and writing single operations for the workflow commands, under a
// mutation lock the caller already holds.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "store/operations.h"

namespace kelbrin::store {
class Store;
class LockToken;
}  // namespace kelbrin::store

namespace kelbrin::workflow {

/// The stored operation `id`, or nothing when no operation has that id.
Result<std::optional<store::PersistentOperation>> find_operation(const store::Store& store,
                                                                 const store::LockToken& lock,
                                                                 std::string_view id);

/// Stores `operation` unless an operation of the same id, kind and
/// fingerprint is there already, which is returned as it is;
/// OPERATION_CONFLICT for one of another kind or fingerprint.
Result<store::PersistentOperation> put_new_operation(const store::Store& store, const store::LockToken& lock,
                                                     store::PersistentOperation operation);

}  // namespace kelbrin::workflow
