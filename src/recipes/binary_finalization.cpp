/*
 * Evaluates a revision's native methods and stores the resulting receipt as a persistent
 * operation. Both routes end in commit_binary_finalization, which needs the mutation lock:
 * finalize_binary_recipe evaluates first and takes the lock just for the commit, while
 * finalize_binary_recipe_under_lock does both under the caller's lock. Publication uses the second
 * route, through the hook that install_publication_finalizer sets. Because an evaluation made
 * without the lock may be out of date, the commit reads the revision again before it writes.
 */
#include "recipes/binary_finalization.h"

#include "platform/files.h"
#include "recipes/binary_receipt.h"
#include "recipes/module_references.h"
#include "store/operations.h"
#include "store/publication_finalizer.h"
#include "store/revisions.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::recipes {
namespace {

// A missing or non-boolean "complete" counts as false, so such a receipt is stored as
// "needs-input".
bool receipt_complete(const json::Value& receipt) {
  const json::Value* complete = receipt.find("complete");
  return complete != nullptr && complete->is_bool() && complete->as_bool();
}

// Publication's step: a revision with native methods and no receipt yet.
Result<void> finalize_published(const store::Store& store, const store::LockToken& lock,
                                const store::RecipeManifest& manifest, store::VerifiedDigests* digests) {
  if (!has_native_binary_method(manifest)) return {};
  const std::string path = store::operation_path(store, binary_proof_operation_id(manifest.revision));
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::no_follow));
  // Whatever is found at this path ends the step, whatever its state: a receipt stored as
  // "needs-input" is not evaluated again here.
  if (attributes) return {};
  KELBRIN_CHECK(finalize_binary_recipe_under_lock(store, lock, manifest, digests));
  return {};
}

}  // namespace

Result<json::Value> commit_binary_finalization(const store::Store& store, const store::LockToken& lock,
                                               const store::RecipeManifest& manifest, BinaryEvaluation evaluation,
                                               store::VerifiedDigests* digests) {
  const std::string path = store::revision_path(store, manifest.recipe.id, manifest.revision);
  KELBRIN_CHECK(store::contained_path(path));
  auto attributes = platform::file_attributes(path, platform::LinkMode::follow);
  // A failed lookup and an absent path are both reported as a removed revision.
  if (!attributes || !attributes->has_value()) {
    return fail(store::error_code::recipe_not_found, std::string(finalization_message::revision_removed));
  }
  KELBRIN_TRY(store::RecipeManifest current, store::read_recipe_manifest(path));
  KELBRIN_CHECK(store::verify_manifest_revision(current));
  // The receipt and history describe the manifest that was evaluated, so both its revision and its
  // recipe id must still match.
  if (current.revision != manifest.revision || current.recipe.id != manifest.recipe.id) {
    return fail(store::error_code::manifest_hash_mismatch, std::string(finalization_message::revision_changed));
  }
  const json::Value* count = evaluation.receipt.find("nativeCount");
  // A count of zero returns the receipt without writing history or an operation. A missing count,
  // or one that is not u64, goes on to be stored.
  if (count != nullptr && count->is_u64() && count->as_u64() == 0) return std::move(evaluation.receipt);
  // A failure here returns before the operation is written, so no new receipt is left behind to
  // make finalize_published skip the revision.
  KELBRIN_CHECK(record_source_finalization_history(store, lock, manifest, evaluation.history, digests));

  store::PersistentOperation operation = store::pending_operation_for_save(
      binary_proof_operation_id(manifest.revision), std::string(store::binary_receipt_kind),
      binary_proof_fingerprint(manifest), evaluation.receipt);
  operation.state = receipt_complete(evaluation.receipt) ? "complete" : "needs-input";
  operation.assets = select_module_assets(manifest);
  KELBRIN_CHECK(store::write_operation_file(store, lock, operation));
  return std::move(evaluation.receipt);
}

Result<json::Value> finalize_binary_recipe_under_lock(const store::Store& store, const store::LockToken& lock,
                                                      const store::RecipeManifest& manifest,
                                                      store::VerifiedDigests* digests) {
  KELBRIN_TRY(BinaryEvaluation evaluation, evaluate_binary_recipe(store, manifest, digests));
  return commit_binary_finalization(store, lock, manifest, std::move(evaluation), digests);
}

Result<json::Value> finalize_binary_recipe(const store::Store& store, std::string_view recipe,
                                           std::optional<std::string_view> revision,
                                           store::VerifiedDigests* digests) {
  KELBRIN_TRY(store::RecipeManifest manifest, store::resolve_recipe_manifest(store, recipe, revision));
  // Runs before the lock is taken, so other writers need not wait for the evaluation.
  KELBRIN_TRY(BinaryEvaluation evaluation, evaluate_binary_recipe(store, manifest, digests));
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  return commit_binary_finalization(store, lock.token(), manifest, std::move(evaluation), digests);
}

void install_publication_finalizer() { store::set_publication_finalizer(finalize_published); }

}  // namespace kelbrin::recipes
