// Operations with retained inputs: a persistent operation recorded together
// with the files it depends on. Every input is identified by its SHA-256,
// imported into the asset store and referenced from the operation's
// `assets`; the state ends "assets-ready" when every input is retained and
// the asset closure verifies, or "missing-input" with the source paths that
// are gone under `data.missingFiles`. The document is written after the
// identification pass and after every imported file, so an interrupted call
// leaves the expected content named; a second call with the same id, kind
// and fingerprint continues without copying what is already stored.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "store/operations.h"

namespace kelbrin::store {

inline constexpr std::string_view state_assets_pending = "assets-pending";
inline constexpr std::string_view state_assets_ready = "assets-ready";
inline constexpr std::string_view state_missing_input = "missing-input";

namespace message {
inline constexpr std::string_view operation_inputs_conflict = "operation id belongs to different inputs";
inline constexpr std::string_view operation_file_differs = "operation file differs from declared identity";
}  // namespace message

/// Records `operation` with its `inputs` (see the file comment) under the
/// mutation lock, held for the whole call. RESERVED_OPERATION_KIND,
/// OPERATION_CONFLICT, ASSET_SOURCE_CHANGED, ASSET_ID_INVALID, the hashing,
/// import, closure and write errors. Returns the operation as last written.
Result<PersistentOperation> put_operation_with_inputs(const Store& store, PersistentOperation operation,
                                                      std::vector<AssetInput> inputs);

}  // namespace kelbrin::store
