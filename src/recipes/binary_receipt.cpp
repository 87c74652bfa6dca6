#include "recipes/binary_receipt.h"

#include <string>
#include <unordered_set>

#include "analysis/analysis_image.h"
#include "core/sha256.h"
#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "schema/document_validation.h"

namespace kelbrin::recipes {
namespace {

const json::Value* find_member(const json::Value& value, std::string_view key) { return value.find(key); }

bool found_true(const json::Value* value) { return value != nullptr && value->is_bool() && value->as_bool(); }

bool scope_complete(const json::Value* scope) {
  if (scope == nullptr || !scope->is_array()) return false;
  for (const json::Value& entry : scope->as_array()) {
    const json::Value* coverage = entry.find("coverage");
    if (!entry.is_object() || coverage == nullptr || !coverage->is_object()) return false;
    if (!found_true(coverage->find("scopeComplete"))) return false;
  }
  return true;
}

bool outputs_agree(const json::Value& proof) {
  const json::Value* expected = proof.find("expectedOutput");
  const json::Value* output = proof.find("output");
  if (expected == nullptr || output == nullptr) return false;
  const json::Value* value = output->find("value");
  if (value == nullptr) return false;
  auto a = exact_signed_integer(*expected);
  auto b = exact_signed_integer(*value);
  return a && b && *a == *b;
}

Error receipt_error(std::string_view message) {
  return new_error(error_code::binary_receipt_invalid, std::string(message));
}

}  // namespace

bool is_native_binary_method(const json::Value& method) {
  const json::Value* steps = method.is_object() ? method.find("steps") : nullptr;
  if (steps == nullptr || !steps->is_array()) return false;
  for (const json::Value& step : steps->as_array()) {
    const json::Value* kind = step.find("kind");
    if (kind != nullptr && kind->is_string() &&
        (kind->as_string() == "runtimeFind" || kind->as_string() == "external")) {
      return false;
    }
  }
  return true;
}

bool has_native_binary_method(const store::RecipeManifest& manifest) {
  for (const json::Value& method : manifest.recipe.methods) {
    if (is_native_binary_method(method)) return true;
  }
  return false;
}

json::Value binary_receipt_issue(std::string_view code, std::string_view message) {
  return json::make_object({{"code", json::Value(code)}, {"message", json::Value(message)}});
}

std::string method_sha256(const json::Value& method) { return sha256_hex(json::canonical_json(method)); }

json::Value draft_binary_receipt(const store::RecipeManifest& manifest, const json::Value& issue) {
  json::Array proofs;
  for (const json::Value& method : manifest.recipe.methods) {
    if (!is_native_binary_method(method)) continue;
    const json::Value* id = method.find("id");
    proofs.push_back(json::make_object({{"methodId", id != nullptr ? *id : json::Value()},
                                        {"methodSha256", json::Value(method_sha256(method))},
                                        {"complete", json::Value(false)},
                                        {"sourceInputKind", json::Value("disk")},
                                        {"issues", json::Value(json::Array{issue})}}));
  }
  const bool empty = proofs.empty();
  const std::uint64_t count = proofs.size();
  return json::make_object({
      {"schema", json::Value(receipt_schema)},
      {"policy", json::Value(receipt_policy)},
      {"recipeId", json::Value(manifest.recipe.id)},
      {"recipeRevision", json::Value(manifest.revision)},
      {"build", analysis::build_identity_to_value(manifest.build)},
      {"moduleSetSha256", json::Value(manifest.moduleSetSha256)},
      {"nativeCount", json::Value(count)},
      {"state", json::Value(empty ? receipt_state::not_applicable : receipt_state::draft)},
      {"complete", json::Value(empty)},
      {"methods", json::Value(std::move(proofs))},
      {"semanticProof", json::Value(false)},
      {"nextAction", json::Value(empty ? receipt_done_next_action : receipt_next_action)},
  });
}

Result<void> validate_binary_receipt(const json::Value& receipt) {
  KELBRIN_CHECK(schema::validate_document(receipt, receipt_kind));
  const json::Array& methods = find_member(receipt, "methods")->as_array();
  bool all_complete = true;
  for (const json::Value& proof : methods) all_complete = all_complete && found_true(proof.find("complete"));
  const bool expected_complete = methods.empty() || all_complete;
  const std::string_view expected_state = methods.empty() ? receipt_state::not_applicable
                                          : all_complete  ? receipt_state::finalized
                                                          : receipt_state::draft;
  const json::Value* count = find_member(receipt, "nativeCount");
  const json::Value* complete = find_member(receipt, "complete");
  const json::Value* state = find_member(receipt, "state");
  if (!count->is_u64() || count->as_u64() != methods.size() || !complete->is_bool() ||
      complete->as_bool() != expected_complete || !state->is_string() || state->as_string() != expected_state) {
    return fail(receipt_error(receipt_message::summary));
  }
  std::unordered_set<std::string> ids;  // each proof's methodId, as canonical text
  ids.reserve(methods.size());
  for (std::size_t i = 0; i < methods.size(); ++i) {
    const json::Value* id = methods[i].find("methodId");
    if (!ids.insert(json::canonical_json(id != nullptr ? *id : json::Value())).second) {
      return fail(receipt_error(receipt_message::duplicate));
    }
    if (found_true(methods[i].find("complete")) &&
        (!outputs_agree(methods[i]) || !scope_complete(methods[i].find("scope")))) {
      return fail(receipt_error(receipt_message::incomplete_proof));
    }
  }
  return {};
}

std::string binary_proof_fingerprint(const store::RecipeManifest& manifest) {
  json::Value binding = json::make_object({{"policy", json::Value(receipt_policy)},
                                           {"revision", json::Value(manifest.revision)},
                                           {"build", analysis::build_identity_to_value(manifest.build)},
                                           {"modules", json::Value(manifest.moduleSetSha256)}});
  return sha256_hex(json::canonical_json(binding));
}

std::string binary_proof_operation_id(std::string_view revision) {
  return std::string(receipt_operation_prefix) + std::string(revision);
}

std::optional<__int128> exact_signed_integer(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.as_string();
  bool negative = false;
  if (text.starts_with('-')) {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  auto parsed = parse_unsigned_text(text);
  if (!parsed) return std::nullopt;
  const auto magnitude = static_cast<__int128>(*parsed);
  return negative ? -magnitude : magnitude;
}

}  // namespace kelbrin::recipes
