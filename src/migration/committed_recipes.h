// A recipe manifest a user hands to a migration from a file is used only
// as the revision the store committed: its content must equal the stored
// revision of the same recipe id and revision text, so an edited file
// that keeps an old revision never migrates content nobody committed.
#pragma once

#include "core/error.h"
#include "store/recipe_manifest.h"

namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

inline constexpr std::string_view manifest_not_committed_message =
    "recipe manifest differs from the committed revision of that id and revision";

/// The committed manifest of `supplied`'s recipe id and revision.
/// RECIPE_NOT_FOUND when the store has no such revision; OPERATION_CONFLICT
/// when the supplied content differs from it.
Result<store::RecipeManifest> committed_recipe_manifest(const store::Store& store,
                                                        const store::RecipeManifest& supplied);

}  // namespace kelbrin::migration
