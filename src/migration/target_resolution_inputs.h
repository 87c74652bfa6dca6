// Target-resolution inputs of a migration run: for each method resolved on
// the target build, the location-history input (stage "target-resolution")
// that records the method, its evaluated form, its result and the exact
// context, with the retained asset references behind it. The result is
// followed to what it names outside the operation (the retained inputs of
// its closure, the stored external request, the imported external result)
// and each of their assets is verified before it is attached; a failed
// verification becomes an input issue, never an error of the run.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/build_identity.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "recipes/location_history_recording.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}
namespace kelbrin::store {
class Store;
struct PersistentOperation;
struct RecipeManifest;
}  // namespace kelbrin::store

namespace kelbrin::migration {

/// Iterator step: a copy of the next reference at or after `position` whose
/// `sha256` is in `hashes` or equals the module entry's string `sha256`;
/// `position` moves past it. None at the end of the list.
std::optional<AssetRef> next_asset_ref_in_set(const std::vector<AssetRef>& refs, std::size_t& position,
                                              const std::set<std::string, std::less<>>& hashes,
                                              const json::Value& module_entry);

/// True for a string holding a character other than Unicode white space, a
/// non-empty array and a non-empty object; false for everything else.
bool json_value_is_present(const json::Value& value);

/// What one method contributes to its target-resolution input.
struct ResolvedMethod {
  const json::Value& method;            // as archived in the recipe
  const json::Value& evaluated_method;  // parameters substituted
  const json::Value& result;            // as written into its step
  const json::Value& module_entry;      // the method's target module entry
  const json::Value& bound_parameters;
  const BuildIdentity& target;
  const std::string& fingerprint;
  const std::string& input_key;
};

/// Appends zero or one item to `inputs` (none when the result says no
/// target analysis was attempted). Never fails: unreadable requests and
/// results are dropped, assets that do not verify become `inputIssues`.
/// Each verification holds the store's mutation lock for that asset only.
void record_target_resolution_input(const store::Store& store, const store::PersistentOperation& operation,
                                    const store::RecipeManifest& manifest, const ResolvedMethod& resolved,
                                    std::vector<recipes::LocationHistoryItem>& inputs,
                                    analysis::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::migration
