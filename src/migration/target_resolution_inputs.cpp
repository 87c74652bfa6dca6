#include "migration/target_resolution_inputs.h"

#include "core/text.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "migration/json_reading_internal.h"
#include "recipes/location_history_document.h"
#include "store/asset_store.h"
#include "store/mutation_lock.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"
#include "store/records.h"

namespace kelbrin::migration {
namespace {

constexpr std::string_view external_result_kind = "external-result";




json::Value asset_ref_json(const AssetRef& ref) { return json::write(json::asset_ref_record(), ref); }

std::set<std::string, std::less<>> closure_hashes(const json::Value& result) {
  std::set<std::string, std::less<>> hashes;
  const json::Value* closure = result.find("inputClosure");
  if (closure == nullptr || !closure->is_array()) return hashes;
  for (const json::Value& entry : closure->as_array()) {
    if (const std::string* sha = string_member(entry, "sha256")) hashes.insert(*sha);
  }
  return hashes;
}

const std::string* request_id_of(const json::Value& result) {
  if (const std::string* id = string_member(result, "requestId")) return id;
  const json::Value* provenance = result.find("provenance");
  return provenance != nullptr ? string_member(*provenance, "requestId") : nullptr;
}

// The assets an input expects from a request or an imported result.
struct ExpectedAssets {
  json::Array expected;
  json::Array issues;
  std::vector<AssetRef> verified;
};

Result<void> verify_one(const store::Store& store, const AssetRef& ref, analysis::VerifiedDigests* digests) {
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  return store::verify_typed_asset_closure(store, std::span<const AssetRef>(&ref, 1), digests);
}

void expect(const store::Store& store, const std::vector<AssetRef>& refs, ExpectedAssets& out,
            analysis::VerifiedDigests* digests) {
  for (const AssetRef& ref : refs) {
    out.expected.push_back(asset_ref_json(ref));
    Result<void> verified = verify_one(store, ref, digests);
    if (verified) {
      out.verified.push_back(ref);
    } else {
      out.issues.push_back(json::make_object({{"reference", asset_ref_json(ref)},
                                              {"error", error_to_json(verified.error())}}));
    }
  }
}

json::Value metadata_json(const store::RecipeManifest& manifest) {
  json::Object metadata;
  for (const auto& [key, value] : manifest.recipe.metadata) metadata.set(key, value);
  return json::Value(std::move(metadata));
}

}  // namespace

std::optional<AssetRef> next_asset_ref_in_set(const std::vector<AssetRef>& refs, std::size_t& position,
                                              const std::set<std::string, std::less<>>& hashes,
                                              const json::Value& module_entry) {
  const std::string* module_sha = string_member(module_entry, "sha256");
  while (position < refs.size()) {
    const AssetRef& ref = refs[position++];
    if (hashes.contains(ref.sha256) || (module_sha != nullptr && *module_sha == ref.sha256)) return ref;
  }
  return std::nullopt;
}

bool json_value_is_present(const json::Value& value) {
  if (value.is_string()) return !is_blank_text(value.as_string());
  if (value.is_array()) return !value.as_array().empty();
  if (value.is_object()) return !value.as_object().empty();
  return false;
}

void record_target_resolution_input(const store::Store& store, const store::PersistentOperation& operation,
                                    const store::RecipeManifest& manifest, const ResolvedMethod& resolved,
                                    std::vector<recipes::LocationHistoryItem>& inputs,
                                    analysis::VerifiedDigests* digests) {
  const json::Value& result = resolved.result;
  const json::Value* attempted = result.find("targetAnalysisAttempted");
  if (attempted != nullptr && attempted->is_bool() && !attempted->as_bool()) return;

  const auto hashes = closure_hashes(result);
  std::vector<AssetRef> assets;
  std::size_t position = 0;
  while (auto ref = next_asset_ref_in_set(operation.assets, position, hashes, resolved.module_entry)) {
    assets.push_back(std::move(*ref));
  }

  json::Value external_request;
  ExpectedAssets expected;
  if (const std::string* request_id = request_id_of(result)) {
    // An unreadable request contributes nothing.
    if (auto request = store::read_operation(store, *request_id)) {
      external_request = request->data;
      expect(store, request->assets, expected, digests);
    }
  }
  if (const std::string* record_id = string_member(result, "externalResult")) {
    if (auto record = store::read_record(store, external_result_kind, *record_id)) {
      expect(store, record->assets, expected, digests);
    }
  }
  assets.insert(assets.end(), expected.verified.begin(), expected.verified.end());

  json::Object context;
  context.set("build", json::build_identity_to_json(resolved.target));
  context.set("module", json::make_object({{"name", member_or_null(resolved.module_entry, "name")},
                                           {"sha256", member_or_null(resolved.module_entry, "sha256")}}));
  context.set("parameters", resolved.bound_parameters);
  context.set("operationId", json::Value(operation.id));
  context.set("fingerprint", json::Value(resolved.fingerprint));
  context.set("inputKey", json::Value(resolved.input_key));
  context.set("provenance", metadata_json(manifest));
  context.set("recipeAssets", json::write(json::codec::list(json::asset_ref_record()), manifest.assets));
  context.set("externalRequest", std::move(external_request));
  context.set("expectedInputs", json::Value(std::move(expected.expected)));
  context.set("inputIssues", json::Value(std::move(expected.issues)));

  json::Object input;
  input.set("stage", json::Value(recipes::stage::target_resolution));
  input.set("method", resolved.method);
  input.set("evaluatedMethod", resolved.evaluated_method);
  input.set("result", result);
  input.set("context", json::Value(std::move(context)));
  inputs.push_back(recipes::LocationHistoryItem{json::Value(std::move(input)), std::move(assets)});
}

}  // namespace kelbrin::migration
