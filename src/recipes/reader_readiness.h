// Reader readiness: whether a recipe's reader can be used on a target build
// as it stands, judged statically from its address inputs. The record says
// which inputs block, reduces that to `ready` and a migration `scope`,
// copies the declared checks and output scope as declarations only, and
// ends with one fixed sentence on what to do next. It never rewrites the
// reader; legacy binding candidates are reported, never applied.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/build_identity.h"
#include "json/value.h"
#include "store/recipe_document.h"

namespace kelbrin::recipes {

namespace readiness_text {
inline constexpr std::string_view scope_reader = "reader-bindings";
inline constexpr std::string_view scope_locator = "locator-only";
inline constexpr std::string_view script_inspection =
    "arbitrary-script-addresses-and-algorithm-parameters-not-inspected";
inline constexpr std::string_view not_applicable = "not-applicable";
inline constexpr std::string_view declaration_only = "declaration-only";
inline constexpr std::string_view next_script =
    "Address bindings inside the script are not statically inspected; retain the declared output and check "
    "scope.";
inline constexpr std::string_view next_none = "No reader is declared; locator-only migration is applicable.";
inline constexpr std::string_view next_ready =
    "No blocking address-binding gaps in the inspected declared scope; this is not a game-semantic verification.";
inline constexpr std::string_view next_blocked =
    "Use declared method-id or named parameter references in the listed reader inputs, then rerun migration; "
    "legacy structure.bindings remain candidates and are never applied automatically.";
}  // namespace readiness_text

/// The readiness record of the recipe's reader for source and target; an
/// input bound to one of `unverified_methods` (methods whose target answers
/// were withdrawn) blocks. Never fails.
json::Value check_reader_readiness(const store::RecipeDocument& recipe, const BuildIdentity& source,
                                   const BuildIdentity& target,
                                   const std::set<std::string, std::less<>>& unverified_methods = {});

/// Iterator steps over address-input records: a copy of the next record at
/// or after `position` whose `formallyBound` is false (respectively whose
/// `blocksTargetReader` is true); `position` moves past it. None at the end.
std::optional<json::Value> next_not_formally_bound(const json::Array& records, std::size_t& position);
std::optional<json::Value> next_blocking_target_reader(const json::Array& records, std::size_t& position);

}  // namespace kelbrin::recipes
