// What a recipe run answers about the build it read. On the revision's own
// build that is the revision's verification receipt. On another build the
// run read through the migration's target binding, so the answer shows
// that binding (the build, the operation, each method's answer and the
// values the reader was bound to) and keeps the revision's receipt apart,
// under the source's name.
#pragma once

#include "json/value.h"
#include "store/recipe_manifest.h"

namespace kelbrin::recipes {

/// The members a run's answer gains beside `recipe`, `revision`, `build`
/// and `result`: {"binaryVerification": admission} when `binding.target`
/// is the manifest's build; otherwise {"binaryVerification": {build,
/// operationId, methods[{methodId, complete, code, value}], values},
/// "sourceBinaryVerification": admission}.
json::Object run_receipt(const store::RecipeManifest& manifest, const json::Value& binding, json::Value admission);

}  // namespace kelbrin::recipes
