// The module and file references inside retained documents: a
// `moduleIdentity` object, a `moduleSha256` beside a `moduleName`, a bare
// `module` or `moduleName` text, or a `file` beside a `sha256`. The walks
// visit arrays in order and objects' own test first, then their members in
// ascending key order.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "store/recipe_manifest.h"

namespace kelbrin::recipes {

namespace error_code {
inline constexpr std::string_view module_input_missing = "MODULE_INPUT_MISSING";
}  // namespace error_code

inline constexpr std::string_view unarchived_module_message = "$method depends on unarchived module ";

/// The name of the first module reference whose hash is `sha256` (exact).
std::optional<std::string> find_module_name_by_sha256(const json::Value& value, std::string_view sha256);
/// Appends every {file, sha256} pair in visiting order.
void collect_file_hashes_in_value(const json::Value& value, std::vector<InputFileIdentity>& files);
/// Every named module must be archived (`archived` holds lower-case names);
/// the executable's aliases need none. MODULE_INPUT_MISSING at the first other.
Result<void> check_modules_archived_in_value(const json::Value& value, const std::set<std::string>& archived);
/// The manifest's assets whose hash is one of its modules' hashes, in order.
std::vector<AssetRef> select_module_assets(const store::RecipeManifest& manifest);

}  // namespace kelbrin::recipes
