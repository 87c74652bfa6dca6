#include "recipes/reader_execution.h"

#include <algorithm>
#include <set>

#include "core/unsigned_integer.h"
#include "json/identity_records.h"
#include "recipes/binary_receipt.h"
#include "recipes/execution_admission.h"
#include "recipes/native_method_binding.h"
#include "recipes/parameter_sources.h"
#include "recipes/reader_errors.h"
#include "recipes/reader_inputs.h"
#include "store/revisions.h"

namespace kelbrin::recipes {
namespace {

Error receipt_changed() {
  return new_error(error_code::binary_receipt_invalid, std::string(reader_message::regression_receipt_invalid));
}

// A regression candidate keeps the base's build, modules, methods and parameters.
Result<void> check_same_binary_rules(const store::RecipeManifest& candidate, const store::RecipeManifest& base) {
  if (candidate.build != base.build || candidate.modules != base.modules ||
      candidate.moduleSetSha256 != base.moduleSetSha256 || candidate.recipe.methods != base.recipe.methods ||
      candidate.recipe.parameters != base.recipe.parameters) {
    return fail(receipt_changed());
  }
  return {};
}

Result<json::Value> admission_summary(const ReaderCheckRequest& request) {
  const store::RecipeManifest& manifest = request.manifest;
  if (!request.regression_replay || !has_native_binary_method(manifest)) {
    return check_binary_recipe_admission(request.store, manifest);
  }
  const json::Value* context = request.recording != nullptr ? request.recording->find("context") : nullptr;
  const json::Value* base = context != nullptr && context->is_object() ? context->find("recipeRevision") : nullptr;
  if (base == nullptr || !base->is_string()) {
    return fail(error_code::binary_regression_base_required, std::string(reader_message::regression_base_required));
  }
  KELBRIN_TRY(store::RecipeManifest base_manifest,
              store::resolve_recipe_manifest(request.store, manifest.recipe.id, base->as_string()));
  KELBRIN_CHECK(check_same_binary_rules(manifest, base_manifest));
  return check_binary_recipe_admission(request.store, base_manifest);
}

// The native method that feeds the parameter, if any.
std::optional<std::string> native_feed(const store::RecipeDocument& recipe, const std::string& name) {
  const json::Value* declared = recipe.parameters.is_object() ? recipe.parameters.find(name) : nullptr;
  const json::Value* method = declared != nullptr && declared->is_object() ? declared->find("method") : nullptr;
  if (method == nullptr || !method->is_string()) return std::nullopt;
  for (const json::Value& candidate : recipe.methods) {
    const json::Value* id = candidate.is_object() ? candidate.find("id") : nullptr;
    if (id != nullptr && id->is_string() && id->as_string() == method->as_string() &&
        is_native_binary_method(candidate)) {
      return method->as_string();
    }
  }
  return std::nullopt;
}

bool proven_complete(const json::Value& summary, const std::string& method) {
  const json::Value* proofs = summary.is_object() ? summary.find("methods") : nullptr;
  if (proofs == nullptr || !proofs->is_array()) return false;
  return std::any_of(proofs->as_array().begin(), proofs->as_array().end(), [&](const json::Value& proof) {
    const json::Value* id = proof.is_object() ? proof.find("methodId") : nullptr;
    const json::Value* complete = proof.is_object() ? proof.find("complete") : nullptr;
    return id != nullptr && id->is_string() && id->as_string() == method && complete != nullptr &&
           complete->is_bool() && complete->as_bool();
  });
}

Result<void> check_native_finalization(const ReaderCheckRequest& request, const json::Value& summary,
                                       const json::Value& subset_reader) {
  const store::RecipeManifest& manifest = request.manifest;
  std::set<std::string> referenced;
  collect_parameter_references(subset_reader, referenced);
  const json::Value* kind = subset_reader.is_object() ? subset_reader.find("kind") : nullptr;
  if (kind != nullptr && kind->is_string() && kind->as_string() == "script" && manifest.recipe.parameters.is_object()) {
    for (const json::Member& member : manifest.recipe.parameters.as_object()) referenced.insert(member.key);
  }
  for (const std::string& name : referenced) {
    std::optional<std::string> method = native_feed(manifest.recipe, name);
    if (!method || proven_complete(summary, *method)) continue;
    return fail(error_with_details(
        new_error(error_code::binary_recipe_not_finalized, std::string(reader_message::native_not_finalized)),
        json::make_object({{"parameter", json::Value(name)},
                           {"method", json::Value(*method)},
                           {"verification", summary},
                           {"nextAction", json::Value("recipes finalize " + manifest.recipe.id + " --revision " +
                                                      manifest.revision)}})));
  }
  return {};
}

bool same_number_or_value(const json::Value& given, const json::Value& bound) {
  if (given == bound) return true;
  Result<std::uint64_t> a = parse_unsigned(given);
  Result<std::uint64_t> b = parse_unsigned(bound);
  return a && b && *a == *b;
}

Result<void> check_caller_parameters(const ReaderCheckRequest& request, const json::Value& binding) {
  KELBRIN_TRY(json::Value given, request.caller_parameters);
  if (!given.is_object()) return {};
  const json::Value* values = binding.find("values");
  for (const json::Member& member : given.as_object()) {
    std::optional<std::string> method = native_feed(request.manifest.recipe, member.key);
    if (!method) continue;
    const json::Value* bound = values != nullptr && values->is_object() ? values->find(member.key) : nullptr;
    if (same_number_or_value(member.value, bound != nullptr ? *bound : json::Value())) continue;
    return fail(error_with_details(
        new_error(error_code::parameter_binding_conflict, std::string(reader_message::caller_parameter_conflict)),
        json::make_object({{"parameter", json::Value(member.key)}, {"method", json::Value(*method)}})));
  }
  return {};
}

Result<void> check_declared_conditions(const json::Value& binding, const std::vector<std::string>& fields) {
  const json::Value* applicability = binding.find("applicability");
  const json::Value* checks =
      applicability != nullptr && applicability->is_object() ? applicability->find("checks") : nullptr;
  if (checks == nullptr || !checks->is_array()) return {};
  for (const json::Value& check : checks->as_array()) {
    const json::Value* passed = check.is_object() ? check.find("passed") : nullptr;
    if (passed == nullptr || !passed->is_bool() || passed->as_bool()) continue;
    const json::Value* affected = check.find("affectedOutputs");
    if (affected != nullptr && affected->is_array() && !selected_fields_affected(*affected, fields)) continue;
    return fail(error_with_details(
        new_error(error_code::algorithm_condition_changed, std::string(reader_message::condition_changed)), check));
  }
  return {};
}

}  // namespace

bool selected_fields_affected(const json::Value& affected_outputs, const std::vector<std::string>& fields) {
  if (fields.empty() || !affected_outputs.is_array()) return true;
  for (const json::Value& output : affected_outputs.as_array()) {
    if (output.is_string() && std::find(fields.begin(), fields.end(), output.as_string()) != fields.end()) return true;
  }
  return false;
}

Result<ReaderRunPlan> prepare_recipe_reader(const ReaderCheckRequest& request) {
  const store::RecipeManifest& manifest = request.manifest;
  ReaderRunPlan plan;
  KELBRIN_TRY(plan.admission, admission_summary(request));
  KELBRIN_TRY(json::Value subset, reader_with_field_subset(manifest.recipe.reader, request.fields));
  KELBRIN_CHECK(check_native_finalization(request, plan.admission, subset));
  KELBRIN_TRY(plan.binding, bind_native_methods(request.store, manifest, request.session, plan.admission));
  const json::Value* target = plan.binding.find("target");
  json::ReadResult<BuildIdentity> identity = json::cli_build_identity_from_value(target != nullptr ? *target : json::Value());
  if (!identity) return fail(json::error_from_json(identity.error()));
  plan.target = std::move(*identity);
  KELBRIN_CHECK(check_reader_bindings(manifest.recipe, manifest.build, plan.target, request.fields));
  KELBRIN_CHECK(check_caller_parameters(request, plan.binding));
  KELBRIN_CHECK(check_declared_conditions(plan.binding, request.fields));
  const json::Value* values = plan.binding.find("values");
  KELBRIN_TRY(plan.bound_reader, bind_reader_parameters(manifest.recipe.reader,
                                                        values != nullptr ? *values : json::Value(), request.fields));
  return plan;
}

}  // namespace kelbrin::recipes
