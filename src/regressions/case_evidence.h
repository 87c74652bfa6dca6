// Case evidence: what a run recording proves about the process it was made
// from. `derive_case_evidence` chooses the case's build and modules (case,
// recorded binding, then the archived manifest), checks that the recording
// shows one executable and that fixture evidence is labelled synthetic, and
// writes the case's `evidence` object. Missing identity evidence is listed,
// not refused; `regressions run` replays only cases whose `identityVerified`
// is true.
#pragma once

#include "core/error.h"
#include "json/value.h"
#include "regressions/regression_case.h"
#include "store/recipe_manifest.h"

namespace kelbrin::regressions {

/// Replaces the case's `build`, `modules` and `evidence`. On error the case
/// must not be used further.
Result<void> derive_case_evidence(RegressionCase& regression_case, const json::Value& recording,
                                  const store::RecipeManifest& manifest);

}  // namespace kelbrin::regressions
