#include "store/recipe_publication.h"

#include <algorithm>

#include "core/sha256.h"
#include "core/text.h"
#include "json/record.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/mutation_lock.h"
#include "store/path_checks_internal.h"
#include "store/publication_finalizer.h"
#include "store/recipe_manifest.h"
#include "store/revisions.h"
#include "store/save_inputs.h"
#include "store/save_request.h"
#include "store/store.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

json::Object& data_object(PersistentOperation& operation) {
  if (!operation.data.is_object()) operation.data = json::Value(json::Object());
  return operation.data.as_object();
}

Result<void> set_state(const Store& store, const LockToken& lock, PersistentOperation& operation,
                       std::string_view state) {
  operation.state = std::string(state);
  return write_operation_file(store, lock, operation);
}

// Writes the revision's row between the index-dirty marker and its removal;
// true when the row was written. A failure is an outcome, not an error.
bool write_index_row(const Store& store, const PublicationContext& context, const RecipeManifest& manifest) {
  if (context.index != nullptr) return index_revision(*context.index, manifest).has_value();
  return index_revision(store, manifest).has_value();
}

SaveOutcome archived_outcome(const PersistentOperation& operation, const std::string& revision, bool indexed) {
  return SaveOutcome{operation.id, true, indexed, revision,
                     std::string(indexed ? outcome_code::archived : outcome_code::index_recovery_required), {}};
}

void finish_markers(const Store& store, const PublicationContext& context, bool indexed) {
  if (indexed && !context.keep_index_dirty_marker) remove_store_marker(store, layout::index_dirty_marker);
  if (!context.keep_recovery_marker) remove_store_marker(store, layout::recovery_marker);
}

Result<SaveOutcome> publish_existing(const Store& store, const LockToken& lock, PersistentOperation& operation,
                                     const PublicationContext& context, const std::string& path,
                                     const std::string& revision, VerifiedDigests& digests) {
  KELBRIN_TRY(RecipeManifest manifest, read_recipe_manifest(path));
  KELBRIN_CHECK(verify_manifest_revision(manifest));
  KELBRIN_CHECK(finalize_published_revision(store, lock, manifest, &digests));
  KELBRIN_CHECK(write_store_marker(store, layout::index_dirty_marker, layout::index_dirty_marker_text));
  const bool indexed = write_index_row(store, context, manifest);
  KELBRIN_CHECK(set_state(store, lock, operation, indexed ? save_state::complete : save_state::index_pending));
  finish_markers(store, context, indexed);
  return archived_outcome(operation, revision, indexed);
}

Result<SaveOutcome> missing_outcome(const Store& store, const LockToken& lock, PersistentOperation& operation,
                                    const PublicationContext& context, std::string code,
                                    std::vector<std::string> missing) {
  data_object(operation).set("missingFiles", strings_to_value_array(missing));
  KELBRIN_CHECK(set_state(store, lock, operation, save_state::missing_input));
  if (!context.keep_recovery_marker) remove_store_marker(store, layout::recovery_marker);
  return SaveOutcome{operation.id, false, false, std::nullopt, std::move(code), std::move(missing)};
}

}  // namespace

Result<void> write_store_marker(const Store& store, std::string_view marker, std::string_view text) {
  return write_immutable_file(store.path(marker), text, WriteMode::replaceable);
}

void remove_store_marker(const Store& store, std::string_view marker) {
  (void)platform::remove_file(store.path(marker));
}

Result<bool> store_marker_present(const Store& store, std::string_view marker) {
  return path_exists(store.path(marker));
}

Result<SaveOutcome> publish_recipe_save(const Store& store, const LockToken& lock,
                                        PersistentOperation& operation, const PublicationContext& context) {
  json::Value request_value;
  if (operation.data.is_object()) {
    if (const json::Value* stored = operation.data.find("request")) request_value = *stored;
  }
  KELBRIN_TRY(SaveRequest request, json::read(save_request_record(), std::move(request_value)));
  VerifiedDigests own_digests;
  VerifiedDigests& digests = context.digests != nullptr ? *context.digests : own_digests;

  // Already published: the revision is recorded and its manifest exists.
  if (const json::Value* revision = operation.data.find("revision"); revision != nullptr && revision->is_string()) {
    const std::string rev = revision->as_string();
    const std::string path = revision_path(store, request.recipe.id, rev);
    KELBRIN_TRY(bool published, path_exists(path));
    if (published) return publish_existing(store, lock, operation, context, path, rev, digests);
  }

  KELBRIN_TRY(SaveInputs inputs, collect_save_inputs(store, lock, operation, request, digests, context.staged));
  if (!inputs.missing.empty()) {
    return missing_outcome(store, lock, operation, context, std::string(outcome_code::archive_input_missing),
                           std::move(inputs.missing));
  }
  std::vector<AssetRef> assets = std::move(inputs.assets);
  sort_dedup_asset_refs(assets);
  KELBRIN_CHECK(verify_typed_asset_closure(store, assets, &digests));
  KELBRIN_CHECK(check_script_closure(request, assets));
  if (auto missing_module = check_reader_module_inputs(request, inputs.modules)) {
    std::string text = missing_module->message;
    return missing_outcome(store, lock, operation, context, missing_module->code, {std::move(text)});
  }
  std::vector<ModuleIdentity> modules = std::move(inputs.modules);
  std::stable_sort(modules.begin(), modules.end(), [](const ModuleIdentity& a, const ModuleIdentity& b) {
    return ascii_lower(a.name) < ascii_lower(b.name);
  });

  RecipeManifest manifest;
  manifest.schema = std::string(recipe_manifest_schema);
  manifest.revision = compute_manifest_revision(request.recipe, request.build, assets, modules);
  manifest.moduleSetSha256 = compute_module_set_sha256(modules);
  manifest.operationId = operation.id;
  const json::Value* created = operation.data.find("createdAt");
  manifest.createdAt = created != nullptr && created->is_u64() ? created->as_u64() : platform::unix_time_millis();
  manifest.recipe = std::move(request.recipe);
  manifest.build = std::move(request.build);
  manifest.assets = std::move(assets);
  manifest.modules = std::move(modules);

  data_object(operation).set("revision", json::Value(manifest.revision));
  KELBRIN_CHECK(set_state(store, lock, operation, save_state::assets_ready));
  KELBRIN_CHECK(validate_recipe_manifest(manifest));
  // Every retained module keeps its own retention root before any manifest
  // refers to it.
  KELBRIN_CHECK(record_binary_module_assets(store, lock, manifest.assets, &digests));

  KELBRIN_CHECK(write_store_marker(store, layout::index_dirty_marker, layout::index_dirty_marker_text));
  const std::string path = revision_path(store, manifest.recipe.id, manifest.revision);
  KELBRIN_TRY(bool present, path_exists(path));
  if (present) {
    // Another operation published the same content first: its manifest,
    // operation id and creation time stand.
    KELBRIN_TRY(manifest, read_recipe_manifest(path));
    KELBRIN_CHECK(verify_manifest_revision(manifest));
  } else {
    KELBRIN_CHECK(write_recipe_manifest_file(path, manifest));
  }
  KELBRIN_CHECK(set_state(store, lock, operation, save_state::manifest_published));
  KELBRIN_CHECK(finalize_published_revision(store, lock, manifest, &digests));
  const bool indexed = write_index_row(store, context, manifest);
  KELBRIN_CHECK(set_state(store, lock, operation, indexed ? save_state::complete : save_state::index_pending));
  finish_markers(store, context, indexed);
  return archived_outcome(operation, manifest.revision, indexed);
}

}  // namespace kelbrin::store
