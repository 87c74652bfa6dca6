// What binary finalization hands to location history: one source-
// finalization entry per evaluated native method. Building the history
// documents and recording them as immutable records belongs to location
// history; finalization only gathers the entries and calls the recorder
// under its lock.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "recipes/location_history_errors.h"
#include "store/recipe_manifest.h"
#include "store/verified_digests_fwd.h"

namespace kelbrin::store {
class Store;
class LockToken;
}  // namespace kelbrin::store

namespace kelbrin::recipes {

inline constexpr std::string_view module_not_retained_message = "source method module is not retained by the manifest";

/// One evaluated native method: the method as the recipe holds it, the
/// method as evaluated (parameters substituted), its result (a resolution
/// document, or {complete false, issues}), the bound parameters and the
/// SHA-256 texts of the module files the evaluation loaded.
struct SourceFinalizationEntry {
  std::string method_id;
  json::Value method;
  json::Value evaluated_method;
  json::Value result;
  json::Value parameters;
  std::vector<std::string> loaded_modules;
};

/// Records every entry, in order, as a "source-finalization" location-
/// history record. The caller holds the lock. LOCATION_HISTORY_INVALID when
/// an entry's module is not retained by the manifest; nothing is written
/// then. Retained files are verified through `digests` when given.
Result<void> record_source_finalization_history(const store::Store& store, const store::LockToken& lock,
                                                const store::RecipeManifest& manifest,
                                                const std::vector<SourceFinalizationEntry>& entries,
                                                store::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::recipes
