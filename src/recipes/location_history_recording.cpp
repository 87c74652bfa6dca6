#include "recipes/location_history_recording.h"

#include <limits>
#include <string>
#include <unordered_set>

#include "core/text.h"
#include "recipes/location_history_document.h"
#include "recipes/location_history_errors.h"
#include "recipes/location_history_result.h"
#include "recipes/module_chooser.h"
#include "schema/document_validation.h"
#include "store/asset_store.h"
#include "store/byte_limited_writer.h"
#include "store/mutation_lock.h"
#include "store/records.h"
#include "store/revisions.h"
#include "store/store_values.h"

namespace kelbrin::recipes {
namespace {

struct PendingRecord {
  std::string id;
  json::Value document;
  std::vector<AssetRef> assets;
};

bool is_source_stage(const json::Value& stage_value) {
  return stage_value.is_string() &&
         (stage_value.as_string() == stage::source_finalization || stage_value.as_string() == stage::legacy_observation);
}

// The module a source-stage method ran on: by the evaluated method's
// `moduleName`, else the method's, else the first executable.
const ModuleIdentity* retained_module(const store::RecipeManifest& manifest, const json::Value& input) {
  const json::Value* name = &input.member_or_null("evaluatedMethod").member_or_null("moduleName");
  if (!name->is_string()) name = &input.member_or_null("method").member_or_null("moduleName");
  std::optional<std::string_view> wanted;
  if (name->is_string()) wanted = name->as_string();
  return choose_manifest_module(manifest.modules, wanted);
}

json::Value module_identity_value(const ModuleIdentity& module) {
  return json::make_object({{"bytes", json::Value(module.bytes)},
                            {"name", json::Value(module.name)},
                            {"role", json::Value(module.role)},
                            {"sha256", json::Value(module.sha256)}});
}

// Checks the source context against the retained build and module and
// completes it with them.
Result<void> complete_source_context(const store::RecipeManifest& manifest, const ModuleIdentity& module,
                                     json::Value& context) {
  json::Value build = json::build_identity_to_json(manifest.build);
  if (!context.is_object()) context = json::Value::object();
  json::Object& object = context.as_object();
  if (const json::Value* given = object.find("build"); given != nullptr && !(*given == build)) {
    return fail(location_history_invalid_error(location_message::source_context_contradicts));
  }
  if (const json::Value* given = object.find("module")) {
    const json::Value& sha = given->member_or_null("sha256");
    const json::Value& name = given->member_or_null("name");
    if (!given->is_object() || !sha.is_string() || sha.as_string() != module.sha256 || !name.is_string() ||
        !names_eq_ignore_case(name.as_string(), module.name)) {
      return fail(location_history_invalid_error(location_message::source_context_contradicts));
    }
  } else {
    object.set("module", module_identity_value(module));
  }
  object.set("build", std::move(build));
  return {};
}

// The hashes of the manifest's methods, taken once for every item of a batch.
std::unordered_set<std::string> retained_method_hashes(const store::RecipeManifest& manifest) {
  std::unordered_set<std::string> hashes;
  hashes.reserve(manifest.recipe.methods.size());
  for (const json::Value& candidate : manifest.recipe.methods) hashes.insert(value_sha256(candidate));
  return hashes;
}

// A revision removed since the caller resolved it must not gain history.
Result<void> check_revision_still_stored(const store::Store& store, const store::RecipeManifest& manifest) {
  auto stored = store::read_recipe_manifest(store::revision_path(store, manifest.recipe.id, manifest.revision));
  if (stored && stored->revision == manifest.revision) return {};
  return fail(error_with_details(store::recipe_not_found_error(manifest.recipe.id),
                                 json::make_object({{"recipeId", json::Value(manifest.recipe.id)},
                                                    {"revision", json::Value(manifest.revision)}})));
}

Result<PendingRecord> prepare_item(const store::RecipeManifest& manifest,
                                   const std::unordered_set<std::string>& retained, LocationHistoryItem item) {
  const json::Value& input = item.input;
  KELBRIN_CHECK(schema::validate_document(input, location_history_input_kind));
  if (!retained.contains(value_sha256(input.member_or_null("method")))) {
    return fail(error_code::location_method_not_retained, std::string(location_message::method_not_retained));
  }
  std::vector<AssetRef> assets = normalize_asset_refs(std::move(item.assets));
  json::Value context = input.member_or_null("context");
  if (is_source_stage(input.member_or_null("stage"))) {
    const ModuleIdentity* module = retained_module(manifest, input);
    if (module == nullptr) return fail(location_history_invalid_error(location_message::source_module_not_retained));
    KELBRIN_CHECK(complete_source_context(manifest, *module, context));
  }
  json::Value document = location_history_document(manifest, input, std::move(context), assets);
  KELBRIN_CHECK(validate_location_history_document(document));
  KELBRIN_CHECK(check_location_history_record_size(document, assets));
  std::string id = value_sha256(document);
  return PendingRecord{std::move(id), std::move(document), std::move(assets)};
}

}  // namespace

json::Value location_history_document(const store::RecipeManifest& manifest, const json::Value& input,
                                       json::Value context, const std::vector<AssetRef>& assets) {
  const json::Value& method = input.member_or_null("method");
  const json::Value& evaluated = input.member_or_null("evaluatedMethod");
  json::Value build = context.member_or_null("build");
  json::Value module = context.member_or_null("module");
  return json::make_object({
      {"assets", store::asset_refs_to_value(assets)},
      {"build", std::move(build)},
      {"context", std::move(context)},
      {"evaluatedMethod", evaluated},
      {"evaluatedMethodSha256", json::Value(value_sha256(evaluated))},
      {"executionAdmission", json::Value(false)},
      {"method", method},
      {"methodId", method.member_or_null("id")},
      {"methodSha256", json::Value(value_sha256(method))},
      {"module", std::move(module)},
      {"recipeId", json::Value(manifest.recipe.id)},
      {"recipeRevision", json::Value(manifest.revision)},
      {"result", input.member_or_null("result")},
      {"schema", json::Value(location_history_schema)},
      {"semanticProof", json::Value(false)},
      {"stage", input.member_or_null("stage")},
  });
}

Result<void> check_location_history_record_size(const json::Value& document, const std::vector<AssetRef>& assets) {
  // The widest id and creation time make the count an upper bound of the file.
  store::StoredRecord probe{std::string(store::record_schema), std::string(64, '0'),
                            std::string(location_history_kind), document, assets,
                            std::numeric_limits<std::uint64_t>::max()};
  store::ByteLimitCounter counter(location_history_max_bytes);
  if (store::measure_value_pretty_limited(store::stored_record_to_value(probe), counter)) return {};
  return fail(error_with_details(
      new_error(error_code::location_history_size_limit, std::string(location_message::record_too_large)),
      json::make_object({{"maxBytes", json::Value(location_history_max_bytes)}})));
}

Result<std::vector<store::StoredRecord>> record_location_histories(const store::Store& store,
                                                                   const store::LockToken& lock,
                                                                   const store::RecipeManifest& manifest,
                                                                   std::vector<LocationHistoryItem> items,
                                                                   store::VerifiedDigests* digests) {
  KELBRIN_CHECK(store::verify_manifest_revision(manifest));
  KELBRIN_CHECK(check_revision_still_stored(store, manifest));
  std::vector<PendingRecord> pending;
  std::vector<AssetRef> batch_assets;
  pending.reserve(items.size());
  const std::unordered_set<std::string> retained = retained_method_hashes(manifest);
  for (LocationHistoryItem& item : items) {
    KELBRIN_TRY(PendingRecord record, prepare_item(manifest, retained, std::move(item)));
    batch_assets.insert(batch_assets.end(), record.assets.begin(), record.assets.end());
    pending.push_back(std::move(record));
  }
  batch_assets = normalize_asset_refs(std::move(batch_assets));
  KELBRIN_CHECK(store::verify_typed_asset_closure(store, batch_assets, digests));
  KELBRIN_CHECK(store::record_binary_module_assets(store, lock, batch_assets, digests));
  std::vector<store::RecordDocument> documents;
  documents.reserve(pending.size());
  for (PendingRecord& record : pending) {
    documents.push_back({std::move(record.id), std::move(record.document), std::move(record.assets)});
  }
  return store::store_record_documents(store, lock, location_history_kind, std::move(documents));
}

Result<std::vector<store::StoredRecord>> record_location_histories_locked(
    const store::Store& store, const store::RecipeManifest& manifest, std::vector<LocationHistoryItem> items,
    store::VerifiedDigests* digests) {
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  return record_location_histories(store, lock.token(), manifest, std::move(items), digests);
}

Result<store::StoredRecord> record_location_history(const store::Store& store,
                                                    const store::RecipeManifest& manifest, json::Value input,
                                                    std::vector<AssetRef> assets) {
  std::vector<LocationHistoryItem> items;
  items.push_back(LocationHistoryItem{std::move(input), std::move(assets)});
  KELBRIN_TRY(auto stored, record_location_histories_locked(store, manifest, std::move(items)));
  return std::move(stored.front());
}

}  // namespace kelbrin::recipes
