// Operations with retained inputs: a job whose input files must be held by
// the asset store before it can go on. Each input is identified by its
// SHA-256 (declared, taken from the operation's own assets, or measured),
// imported, and referenced from the operation's `assets`; the operation
// ends "assets-ready", or "missing-input" with `data.missingFiles` naming
// the sources that are gone. Calling again with the same id, kind and
// fingerprint continues the job without copying what is already held.
#pragma once

#include <span>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "store/operations.h"

namespace kelbrin::store {

class Store;

inline constexpr std::string_view state_assets_pending = "assets-pending";
inline constexpr std::string_view state_assets_ready = "assets-ready";
inline constexpr std::string_view state_missing_input = "missing-input";

/// Records `operation` with `inputs` under the mutation lock and returns it
/// as last written. RESERVED_OPERATION_KIND, OPERATION_CONFLICT
/// "operation id belongs to different inputs", ASSET_SOURCE_CHANGED
/// "operation file differs from declared identity", ASSET_ID_INVALID, and
/// the errors of hashing, import, closure check and writing.
Result<PersistentOperation> put_operation_with_inputs(const Store& store, PersistentOperation operation,
                                                      std::span<const AssetInput> inputs);

}  // namespace kelbrin::store
