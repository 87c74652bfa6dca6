#include "recipes/execution_admission.h"

#include <string>
#include <unordered_map>

#include "analysis/analysis_image.h"
#include "json/writer.h"
#include "platform/files.h"
#include "recipes/binary_receipt.h"
#include "store/operations.h"

namespace kelbrin::recipes {
namespace {

Error admission_receipt_error(std::string_view message) {
  return new_error(error_code::binary_receipt_invalid, std::string(message));
}

bool found_text_equals(const json::Value* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->as_string() == text;
}

bool binds_to(const store::PersistentOperation& operation, const store::RecipeManifest& manifest,
              std::size_t native_count) {
  const json::Value& receipt = operation.data;
  const json::Value* build = receipt.find("build");
  const json::Value* methods = receipt.find("methods");
  return operation.kind == store::binary_receipt_kind &&
         operation.fingerprint == binary_proof_fingerprint(manifest) &&
         found_text_equals(receipt.find("policy"), receipt_policy) &&
         found_text_equals(receipt.find("recipeRevision"), manifest.revision) && build != nullptr &&
         *build == analysis::build_identity_to_value(manifest.build) &&
         found_text_equals(receipt.find("moduleSetSha256"), manifest.moduleSetSha256) && methods != nullptr &&
         methods->is_array() && methods->as_array().size() == native_count;
}

}  // namespace

const json::Value* find_method_proof(const json::Value& proofs, const json::Value& method) {
  if (!proofs.is_array()) return nullptr;
  const json::Value none;
  const json::Value* id = method.find("id");
  const std::string hash = method_sha256(method);
  for (const json::Value& proof : proofs.as_array()) {
    const json::Value* proof_id = proof.find("methodId");
    if ((proof_id != nullptr ? *proof_id : none) == (id != nullptr ? *id : none) &&
        found_text_equals(proof.find("methodSha256"), hash)) {
      return &proof;
    }
  }
  return nullptr;
}

bool module_matches_value_module(const store::RecipeManifest& manifest, const json::Value& proof) {
  const json::Value* module = proof.find("module");
  if (module == nullptr || !module->is_object()) return false;
  const json::Value* name = module->find("name");
  const json::Value* sha = module->find("sha256");
  const json::Value* bytes = module->find("bytes");
  if (name == nullptr || !name->is_string() || sha == nullptr || !sha->is_string() || bytes == nullptr ||
      !bytes->is_u64()) {
    return false;
  }
  for (const ModuleIdentity& m : manifest.modules) {
    if (m.name == name->as_string() && m.sha256 == sha->as_string() && m.bytes == bytes->as_u64()) return true;
  }
  return false;
}

Result<json::Value> check_binary_recipe_admission(const store::Store& store, const store::RecipeManifest& manifest) {
  std::vector<const json::Value*> native;
  for (const json::Value& method : manifest.recipe.methods) {
    if (is_native_binary_method(method)) native.push_back(&method);
  }
  if (native.empty()) {
    return draft_binary_receipt(manifest,
                                binary_receipt_issue(error_code::binary_methods_absent, admission_message::methods_absent));
  }
  KELBRIN_CHECK(store::verify_manifest_revision(manifest));
  const std::string path = store::operation_path(store, binary_proof_operation_id(manifest.revision));
  auto attributes = platform::file_attributes(path, platform::LinkMode::no_follow);
  if (!attributes || !attributes->has_value()) {
    return draft_binary_receipt(
        manifest, binary_receipt_issue(error_code::binary_recipe_not_finalized, admission_message::not_finalized));
  }
  KELBRIN_TRY(store::PersistentOperation operation,
              store::read_operation(store, binary_proof_operation_id(manifest.revision)));
  KELBRIN_CHECK(validate_binary_receipt(operation.data));
  if (!binds_to(operation, manifest, native.size())) return fail(admission_receipt_error(admission_message::other_binding));
  const json::Value& proofs = *operation.data.find("methods");
  // The proofs by method id (the receipt holds each id once), so that a
  // recipe of many methods finds each proof without a pass over all.
  std::unordered_map<std::string, const json::Value*> by_id;
  if (proofs.is_array()) {
    by_id.reserve(proofs.as_array().size());
    for (const json::Value& proof : proofs.as_array()) {
      const json::Value* id = proof.find("methodId");
      by_id.emplace(json::canonical_json(id != nullptr ? *id : json::Value()), &proof);
    }
  }
  for (const json::Value* method : native) {
    const json::Value* id = method->find("id");
    const auto candidate = by_id.find(json::canonical_json(id != nullptr ? *id : json::Value()));
    const json::Value* proof =
        candidate != by_id.end() && found_text_equals(candidate->second->find("methodSha256"), method_sha256(*method))
            ? candidate->second
            : nullptr;
    if (proof == nullptr) return fail(admission_receipt_error(admission_message::method_changed));
    const json::Value* complete = proof->find("complete");
    if (complete == nullptr || !complete->is_bool() || !complete->as_bool()) continue;
    const json::Value* output = proof->find("output");
    const json::Value* value = output != nullptr ? output->find("value") : nullptr;
    if (!found_text_equals(proof->find("sourceInputKind"), "disk") || value == nullptr || value->is_null() ||
        !module_matches_value_module(manifest, *proof)) {
      return fail(admission_receipt_error(admission_message::unbound_proof));
    }
  }
  return std::move(operation.data);
}

}  // namespace kelbrin::recipes
