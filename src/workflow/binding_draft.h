// Reader binding drafts: the informal binding declarations of a recipe
// revision (`structure.bindings`) turned into formal reader bindings on a
// copy of its recipe, for review. The draft is recorded in the copy's
// `metadata.migration.bindingDraft` {reviewed, sourceRecipeId,
// sourceRevision, sourceBuild, mappings, pending, summary, identityPins,
// validation, limitations}; a declaration that cannot be bound becomes a
// pending issue, never an error. Nothing is read from a process: the source
// profile is compiled from the methods' recorded source outputs.
#pragma once

#include "core/error.h"
#include "json/value.h"
#include "store/recipe_manifest.h"

namespace kelbrin::workflow {

/// The draft "kelbrin.recipe.v2" document. Fails only on the recipe model
/// check of the manifest's recipe or of the draft.
Result<json::Value> draft_reader_bindings(const store::RecipeManifest& manifest);

}  // namespace kelbrin::workflow
