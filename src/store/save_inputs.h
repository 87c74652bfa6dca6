// The inputs of a recipe publication: the recipe's assets, the request's
// files, the main executable and the modules, retained in the asset store
// (imported from disk when not stored yet) and gathered into the revision's
// asset list and module identities, with every input that is neither
// retained nor on disk listed as missing. Also the checks of a request's
// module names and script closure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "store/asset_store.h"
#include "store/operations.h"
#include "store/save_request.h"

namespace kelbrin::store {

class Store;
class LockToken;

struct SaveInputs {
  std::vector<AssetRef> assets;
  std::vector<ModuleIdentity> modules;
  std::vector<std::string> missing;
};

/// Gathers the inputs in the order files, main executable, modules. An input
/// whose content is not stored yet is imported from its source
/// (`import_asset_file`), appended to the operation's assets and the
/// operation written at once, so a stop after any import leaves a document
/// that names it. An input already stored is found by its hash and never
/// copied again. Every file is hashed through `memo`, the operation's memo
/// of verified digests; a copy in `staged` is published instead of a new
/// one. The caller holds the lock.
Result<SaveInputs> collect_save_inputs(const Store& store, const LockToken& lock, PersistentOperation& operation,
                                       const SaveRequest& request, VerifiedDigests& memo,
                                       StagedSources* staged = nullptr);

/// The main executable's module name (see the data model of the save).
std::string save_request_executable_name(const SaveRequest& request);
/// MODULE_NAME_INVALID unless a nonempty name other than "." and ".." free
/// of "/", "\" and ":".
Result<void> check_module_basename(std::string_view name);
/// [{name lowered in ASCII, sha256, role}] in request order.
json::Value module_set_value(const std::vector<ModuleInput>& modules);
/// The first method or profile reader that names a module outside `modules`.
std::optional<Error> check_reader_module_inputs(const SaveRequest& request,
                                                const std::vector<ModuleIdentity>& modules);
/// A script reader's entry and declared dependencies are among the assets.
Result<void> check_script_closure(const SaveRequest& request, const std::vector<AssetRef>& assets);

std::string ascii_lowered(std::string_view text);

namespace error_code {
inline constexpr std::string_view module_name_invalid = "MODULE_NAME_INVALID";
inline constexpr std::string_view module_duplicate = "MODULE_DUPLICATE";
inline constexpr std::string_view module_input_missing = "MODULE_INPUT_MISSING";
inline constexpr std::string_view module_identity_conflict = "MODULE_IDENTITY_CONFLICT";
inline constexpr std::string_view script_file_missing = "SCRIPT_FILE_MISSING";
inline constexpr std::string_view script_closure_invalid = "SCRIPT_CLOSURE_INVALID";
}  // namespace error_code

}  // namespace kelbrin::store
