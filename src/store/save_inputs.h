// The inputs of a recipe publication: the recipe's assets, the request's
// files, the main executable and the modules, gathered into the revision's
// asset list and module identities, with every input that is neither
// retained in the asset store nor on disk listed as missing. Also the
// checks of a request's module names and script closure.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"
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

/// Brings one input file into the store and returns its reference (the
/// asset store's import has this shape). The caller holds the lock.
using AssetImport = std::function<Result<AssetRef>(const Store&, const LockToken&, const AssetInput&)>;

/// The import used until the asset store is linked in: hashes the source,
/// refuses content that differs from `expectedSha256`, and references it in
/// place without copying it.
Result<AssetRef> reference_input_in_place(const Store& store, const LockToken& lock, const AssetInput& input);

/// Gathers the inputs in the order files, main executable, modules; every
/// input brought in is appended to the operation's assets and the
/// operation written. The caller holds the lock.
Result<SaveInputs> collect_save_inputs(const Store& store, const LockToken& lock, PersistentOperation& operation,
                                       const SaveRequest& request,
                                       const AssetImport& import = reference_input_in_place);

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
