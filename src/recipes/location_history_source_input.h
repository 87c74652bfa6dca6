// The location history input that binary finalization leaves for each
// native method it evaluated on the revision's own disk originals (stage
// "source-finalization"), with the assets the record must keep alive.
#pragma once

#include <set>
#include <string>

#include "json/value.h"
#include "recipes/location_history_recording.h"
#include "store/recipe_manifest.h"

namespace kelbrin::recipes {

inline constexpr std::string_view source_finalization_policy = "b-disk-finalization-v1";

/// The input {stage, method, evaluatedMethod, result, context} for one
/// evaluated method, and the manifest's assets holding the chosen module's
/// bytes when finalization loaded that module (`loaded_modules`: SHA-256
/// texts). The module is the one named by the method's `moduleName`
/// (ignoring ASCII case), else the first executable, else the first module.
LocationHistoryItem build_source_finalization_history_input(const store::RecipeManifest& manifest,
                                                            const json::Value& method,
                                                            json::Value evaluated_method, json::Value result,
                                                            const json::Value& parameters,
                                                            const std::set<std::string>& loaded_modules);

}  // namespace kelbrin::recipes
