#include "workflow/bundles.h"

#include <utility>

#include "core/sha256.h"
#include "store/asset_store.h"
#include "store/mutation_lock.h"
#include "store/recipe_bundles.h"
#include "store/records.h"
#include "store/store_errors.h"
#include "store/recipe_manifest.h"
#include "store/revisions.h"
#include "workflow/workflow_errors.h"

namespace kelbrin::workflow {

Result<store::StoredRecord> save_bundle(const store::Store& store, std::string_view id,
                                        const std::vector<std::string>& recipes) {
  if (recipes.empty()) return fail(error_code::recipe_required, std::string(message::bundle_recipes_required));
  if (id.empty()) return fail(store::error_code::record_invalid, std::string(store::message::record_kind_id_required));
  // The revisions are read under the lock the record is written under: a
  // deletion either runs before (the save finds no revision) or after (it
  // finds the bundle naming the revision and refuses).
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  json::Array entries;
  std::vector<AssetRef> assets;
  for (const std::string& name : recipes) {
    KELBRIN_TRY(store::RecipeManifest manifest, store::resolve_recipe_manifest(store, name, std::nullopt));
    assets.insert(assets.end(), manifest.assets.begin(), manifest.assets.end());
    json::Object entry;
    entry.set("id", manifest.recipe.id);
    entry.set("revision", manifest.revision);
    entries.emplace_back(std::move(entry));
  }
  json::Object data;
  data.set("recipes", json::Value(std::move(entries)));
  KELBRIN_CHECK(store::verify_typed_asset_closure(store, assets));
  return store::store_record_document(store, lock.token(), bundle_record_kind, id, json::Value(std::move(data)),
                                      std::move(assets));
}

std::vector<BundleEntry> bundle_entries(const store::StoredRecord& record) {
  std::vector<BundleEntry> entries;
  const json::Value* recipes = record.data.find("recipes");
  if (recipes == nullptr || !recipes->is_array()) return entries;
  for (const json::Value& item : recipes->as_array()) {
    BundleEntry entry;
    const json::Value* id = item.is_object() ? item.find("id") : nullptr;
    if (id != nullptr && id->is_string()) entry.id = id->as_string();
    const json::Value* revision = item.is_object() ? item.find("revision") : nullptr;
    if (revision != nullptr && revision->is_string()) entry.revision = revision->as_string();
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string bundle_entry_folder(std::string_view destination, std::string_view recipe_id) {
  std::string folder(destination);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + sha256_hex(recipe_id);
}

Result<void> export_bundle_recipes(const store::Store& store, const store::StoredRecord& record,
                                   std::string_view destination) {
  for (const BundleEntry& entry : bundle_entries(record)) {
    KELBRIN_CHECK(store::export_recipe_bundle(store, entry.id, entry.revision,
                                              bundle_entry_folder(destination, entry.id)));
  }
  return {};
}

Result<json::Value> audit_bundle(const store::Store& store, std::string_view id,
                                 const store::StoredRecord& record) {
  json::Array recipes;
  const json::Value* listed = record.data.find("recipes");
  std::size_t index = 0;
  for (const BundleEntry& entry : bundle_entries(record)) {
    json::Object row;
    row.set("reference", listed->as_array()[index++]);
    json::Object result;
    auto manifest = store::resolve_recipe_manifest(store, entry.id, entry.revision);
    if (manifest) {
      result.set("Ok", store::recipe_manifest_to_value(*manifest));
    } else {
      result.set("Err", error_to_json(manifest.error()));
    }
    row.set("result", json::Value(std::move(result)));
    recipes.emplace_back(std::move(row));
  }
  json::Object out;
  out.set("bundle", std::string(id));
  out.set("recipes", json::Value(std::move(recipes)));
  return json::Value(std::move(out));
}

}  // namespace kelbrin::workflow
