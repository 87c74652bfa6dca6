// Binary finalization: the native methods of one revision evaluated on its
// retained disk originals without the lock, then, under the lock, the
// revision re-read and re-verified, one source-finalization history entry
// recorded per evaluated method and the receipt stored as the operation
// "binary-proof-<revision>" of kind "binary-recipe-validation".
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "recipes/disk_proofs.h"
#include "store/mutation_lock.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace kelbrin::recipes {

namespace finalization_message {
inline constexpr std::string_view revision_removed = "recipe revision was removed during binary finalization";
inline constexpr std::string_view revision_changed = "recipe revision changed during binary finalization";
}  // namespace finalization_message

/// Resolves the recipe (id or name; newest revision unless `revision`),
/// evaluates, then commits under a lock of its own.
Result<json::Value> finalize_binary_recipe(const store::Store& store, std::string_view recipe,
                                           std::optional<std::string_view> revision,
                                           store::VerifiedDigests* digests = nullptr);
/// Evaluates and commits under the caller's lock.
Result<json::Value> finalize_binary_recipe_under_lock(const store::Store& store, const store::LockToken& lock,
                                                      const store::RecipeManifest& manifest,
                                                      store::VerifiedDigests* digests = nullptr);
/// The commit; the caller holds the lock. History recording verifies the
/// retained files through `digests` when given.
Result<json::Value> commit_binary_finalization(const store::Store& store, const store::LockToken& lock,
                                               const store::RecipeManifest& manifest, BinaryEvaluation evaluation,
                                               store::VerifiedDigests* digests = nullptr);

/// Makes the store's recipe publication finalize each newly published
/// revision that has native methods and no stored receipt yet.
void install_publication_finalizer();

}  // namespace kelbrin::recipes
