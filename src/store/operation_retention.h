// Retaining the input files of a persistent operation: each input is
// hashed and referenced in the operation's assets, then imported unless
// the store already holds its content; a source that is not at hand is
// listed in the operation's `missingFiles` instead, so the same operation
// can finish once the file is supplied. Also the locked closure check and
// the archive closure of one source file.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "store/operations.h"

namespace kelbrin::store {

class Store;

inline constexpr std::string_view state_assets_pending = "assets-pending";
inline constexpr std::string_view state_assets_ready = "assets-ready";
inline constexpr std::string_view state_missing_input = "missing-input";

namespace error_code {
inline constexpr std::string_view asset_path_invalid = "ASSET_PATH_INVALID";
}  // namespace error_code

namespace retention_message {
inline constexpr std::string_view operation_inputs_differ = "operation id belongs to different inputs";
inline constexpr std::string_view declared_identity_differs = "operation file differs from declared identity";
inline constexpr std::string_view no_basename = "file input has no basename";
}  // namespace retention_message

/// Under the mutation lock: refuses an operation file of the same id with
/// another kind or fingerprint (OPERATION_CONFLICT), references and imports
/// every input whose content is at hand, sets `missingFiles` and the state
/// ("missing-input" or, after the closure check and the binary records,
/// "assets-ready"), writing the operation after each step. Returns it.
Result<PersistentOperation> put_operation_with_inputs(const Store& store, PersistentOperation operation,
                                                      std::span<const AssetInput> inputs);

/// The typed closure check of the references under the mutation lock.
Result<void> check_asset_closure_locked(const Store& store, std::span<const AssetRef> refs);

/// The inputs to retain for one source file: the file itself with `role`,
/// archived under its file name. ASSET_PATH_ESCAPE for a ".." component or
/// a link on the way; ASSET_PATH_INVALID when the path has no file name.
Result<std::vector<AssetInput>> build_archive_closure(std::string_view source, std::string_view role,
                                                      bool follow_declared);

}  // namespace kelbrin::store
