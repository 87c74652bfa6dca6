// Small queries over the JSON values a migration run walks: method ids of
// a recipe, the digests of the target modules, and the recovery objects of
// the remaining entries.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::migration {

/// Each method's id (its string "id", else "method-<position>") with a
/// copy of the method; METHOD_DUPLICATE (message: the id) on a repeat.
Result<std::vector<std::pair<std::string, json::Value>>> check_unique_method_ids(const std::vector<json::Value>& methods);

/// Each module's string "sha256", in order; MODULE_IDENTITY_INVALID
/// "target module hash missing" at the first module without one.
Result<std::vector<std::string>> collect_target_module_hashes(const json::Array& modules);

/// Copies of details.recovery of every remaining entry that has one;
/// empty when `remaining` is not an array.
json::Array collect_issue_recovery_details(const json::Value& remaining);

}  // namespace kelbrin::migration
