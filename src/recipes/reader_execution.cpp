#include "recipes/reader_execution.h"

#include <algorithm>
#include <map>
#include <set>

#include "analysis/locator/method_parameters.h"
#include "core/unsigned_integer.h"
#include "json/identity_records.h"
#include "recipes/binary_receipt.h"
#include "recipes/execution_admission.h"
#include "recipes/native_method_binding.h"
#include "recipes/parameter_sources.h"
#include "recipes/reader_errors.h"
#include "recipes/reader_binding_classification.h"
#include "recipes/reader_inputs.h"
#include "recipes/reader_readiness.h"
#include "runtime/profile/profile_subset.h"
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

// The method that gives the parameter `name`: its declared `method`, else
// the method of that id.
std::string method_of_parameter(const json::Value& parameters, const std::string& name) {
  const json::Value* declared = parameters.is_object() ? parameters.find(name) : nullptr;
  const json::Value* method = declared != nullptr && declared->is_object() ? declared->find("method") : nullptr;
  return method != nullptr && method->is_string() ? method->as_string() : name;
}

// A parameter a reader needs whose method the migration of the binding left
// unresolved: the refusal names the method, the operation and request that
// resolve it, and what to run next. Other errors are returned as they are.
Error with_unresolved_method(Error error, const store::RecipeManifest& manifest, const json::Value& binding) {
  if (error.code != analysis::parameter_error::unresolved || !error.details.is_null()) return error;
  const json::Value* operation = binding.is_object() ? binding.find("operationId") : nullptr;
  const json::Value* methods = binding.is_object() ? binding.find("methods") : nullptr;
  if (operation == nullptr || !operation->is_string() || methods == nullptr || !methods->is_object()) return error;
  const std::string method = method_of_parameter(manifest.recipe.parameters, error.message);
  json::Object details;
  details.set("parameter", json::Value(error.message));
  details.set("method", json::Value(method));
  details.set("operationId", *operation);
  std::string next = std::string(reader_message::unresolved_method_next) + operation->as_string() +
                     std::string(reader_message::unresolved_method_recovery);
  if (const json::Value* result = methods->find(method); result != nullptr && result->is_object()) {
    if (const json::Value* code = result->find("code"); code != nullptr && code->is_string()) {
      details.set("methodCode", *code);
    }
    if (const json::Value* request = result->find("requestId"); request != nullptr && request->is_string()) {
      details.set("requestId", *request);
      next = std::string(reader_message::unresolved_request_next) + request->as_string() +
             std::string(reader_message::unresolved_request_import) + operation->as_string();
    }
  }
  details.set("nextAction", json::Value(std::move(next)));
  error.details = json::Value(std::move(details));
  return error;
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

// The fields of a profile reader that read through an answer withdrawn on
// the binding's build, and the fields derived from them; each with the
// withdrawal's reason. The plan's fields become the rest of the selection.
Result<void> withhold_withdrawn_fields(const store::RecipeManifest& manifest, const std::vector<std::string>& selected,
                                       ReaderRunPlan& plan) {
  plan.fields = selected;
  const json::Value* methods = plan.binding.find("methods");
  if (!is_profile_reader(manifest.recipe.reader) || methods == nullptr || !methods->is_object()) return {};
  std::set<std::string, std::less<>> withdrawn;
  for (const json::Member& method : methods->as_object()) {
    if (is_withdrawn_answer(method.value)) withdrawn.insert(method.key);
  }
  if (withdrawn.empty()) return {};
  store::RecipeDocument recipe = manifest.recipe;
  KELBRIN_TRY(recipe.reader, reader_with_field_subset(manifest.recipe.reader, selected));
  const json::Value readiness = check_reader_readiness(recipe, manifest.build, plan.target, withdrawn);
  std::map<std::string, std::set<std::string>> reasons;  // field -> withdrawn methods it reads through
  for (const json::Value& input : readiness.find("blockedInputs")->as_array()) {
    const json::Value* field = input.find("field");
    const json::Value* reason = input.find("reason");
    const json::Value* binding = input.find("binding");
    const json::Value* method = binding != nullptr && binding->is_object() ? binding->find("methodId") : nullptr;
    if (field == nullptr || !field->is_string() || reason == nullptr ||
        *reason != json::Value(binding_reason::answer_unverified) || method == nullptr || !method->is_string()) {
      continue;
    }
    reasons[field->as_string()].insert(method->as_string());
  }
  if (reasons.empty()) return {};
  const json::Value* operation = plan.binding.find("operationId");
  auto entry = [&](const std::set<std::string>& names, const json::Value* derived_from) {
    const json::Value& first = *methods->find(*names.begin());
    const json::Value* issues = first.find("issues");
    const json::Value* issue = issues != nullptr && issues->is_array() && !issues->as_array().empty()
                                   ? &issues->as_array()[0]
                                   : nullptr;
    auto issue_member = [&](std::string_view key) {
      const json::Value* member = issue != nullptr && issue->is_object() ? issue->find(key) : nullptr;
      return member != nullptr ? *member : json::Value();
    };
    json::Array listed;
    for (const std::string& name : names) listed.emplace_back(name);
    json::Object out;
    out.set("code", json::Value(binding_reason::answer_unverified));
    out.set("message", json::Value(std::string(reader_message::answer_withdrawn)));
    out.set("methods", json::Value(std::move(listed)));
    out.set("methodCode", first.find("code") != nullptr ? *first.find("code") : json::Value());
    out.set("reason", issue_member("message"));
    if (derived_from != nullptr) out.set("derivedFrom", *derived_from);
    out.set("operationId", operation != nullptr ? *operation : json::Value());
    out.set("nextAction", issue_member("nextAction"));
    return json::Value(std::move(out));
  };

  // What the selection reads: the named fields, or every field.
  std::vector<std::string> candidates = selected;
  const json::Value* profile = recipe.reader.find("profile");
  if (candidates.empty()) {
    const json::Value* fields = profile != nullptr && profile->is_object() ? profile->find("fields") : nullptr;
    if (fields != nullptr && fields->is_object()) {
      for (const json::Member& field : fields->as_object()) candidates.push_back(field.key);
    }
  }
  // A field that reads through a withdrawn answer is withheld, and so is a
  // field derived from one.
  plan.fields.clear();
  for (const std::string& name : candidates) {
    if (const auto direct = reasons.find(name); direct != reasons.end()) {
      plan.withheld.set(name, entry(direct->second, nullptr));
      continue;
    }
    KELBRIN_TRY(json::Value closure, runtime::profile::select_profile_subset(*profile, {name}));
    const json::Value* reached = closure.find("fields");
    const json::Value* source = nullptr;
    std::string source_name;
    if (reached != nullptr && reached->is_object()) {
      for (const json::Member& other : reached->as_object()) {
        if (reasons.contains(other.key)) {
          source_name = other.key;
          source = &other.value;
          break;
        }
      }
    }
    if (source == nullptr) {
      plan.fields.push_back(name);
      continue;
    }
    const json::Value origin(source_name);
    plan.withheld.set(name, entry(reasons.at(source_name), &origin));
  }
  plan.runs = !plan.fields.empty();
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
  KELBRIN_CHECK(withhold_withdrawn_fields(manifest, request.fields, plan));
  if (!plan.runs) return plan;
  KELBRIN_CHECK(check_reader_bindings(manifest.recipe, manifest.build, plan.target, plan.fields));
  KELBRIN_CHECK(check_caller_parameters(request, plan.binding));
  KELBRIN_CHECK(check_declared_conditions(plan.binding, plan.fields));
  const json::Value* values = plan.binding.find("values");
  Result<json::Value> bound =
      bind_reader_parameters(manifest.recipe.reader, values != nullptr ? *values : json::Value(), plan.fields);
  if (!bound) return fail(with_unresolved_method(std::move(bound).error(), manifest, plan.binding));
  plan.bound_reader = std::move(*bound);
  return plan;
}

}  // namespace kelbrin::recipes
