#include "recovery/recovery_groups.h"

#include "core/sha256.h"
#include "json/writer.h"
#include "migration/method_source_verification.h"
#include "recovery/recovery_actions.h"
#include "recovery/recovery_coverage.h"
#include "recovery/recovery_evidence.h"
#include "recovery/text_member_internal.h"

namespace kelbrin::recovery {
namespace {

const json::Value& member_of(const json::Value* value, std::string_view name) {
  const json::Value* found = value != nullptr ? value->find(name) : nullptr;
  return found != nullptr ? *found : json::Value::null_value();
}

// {name, sha256} of the method's module in `modules`, or null.
json::Value module_identity(const json::Value* modules, const json::Value* declared_method) {
  if (modules == nullptr) return json::Value();
  std::optional<std::string> module_name;
  if (const std::string* name = text_member(declared_method, "moduleName")) module_name = *name;
  auto module = migration::find_method_module_input(*modules, module_name);
  if (!module) return json::Value();
  json::Object identity;
  identity.set("name", member_of(*module, "name"));
  identity.set("sha256", member_of(*module, "sha256"));
  return json::Value(std::move(identity));
}

// A copy of the recovery object's object-valued required inputs.
json::Value stored_required_inputs(const json::Value& recovery) {
  json::Array inputs;
  const json::Value& stored = member_of(&recovery, "requiredInputs");
  if (!stored.is_array()) return json::Value(std::move(inputs));
  for (const json::Value& input : stored.as_array()) {
    if (input.is_object()) inputs.push_back(input);
  }
  return json::Value(std::move(inputs));
}

// The retained source input selected for this method, or null.
const json::Value* selected_source_input(const json::Value& sources,
                                         const RecoveryEntryFacts& facts) {
  if (!sources.is_array()) return nullptr;
  const std::string method_id = facts.method_id.value_or("");
  for (const json::Value& source : sources.as_array()) {
    const std::string* recipe = text_member(&source, "recipeId");
    const std::string* method = text_member(&source, "methodId");
    if (recipe != nullptr && method != nullptr && *recipe == facts.recipe_id &&
        *method == method_id)
      return &source;
  }
  return nullptr;
}

json::Value required_inputs(const json::Value& data, const RecoveryEntryFacts& facts,
                            const json::Value& module) {
  const json::Value& inputs = member_of(&data, "analysisInputs");
  if (facts.stage == "target")
    return build_required_inputs(member_of(&inputs, "target"), "target", module);
  if (facts.stage == "source") {
    if (const json::Value* source = selected_source_input(member_of(&inputs, "source"), facts)) {
      return build_required_inputs(member_of(source, "manifests"), "source", module);
    }
  }
  return stored_required_inputs(facts.recovery);
}

json::Value capture_sources(const json::Value* details, std::string_view stage) {
  const json::Value* target = details != nullptr ? details->find("targetInputs") : nullptr;
  const json::Value* source = details != nullptr ? details->find("sourceInputs") : nullptr;
  if (stage == "target") return target != nullptr ? *target : json::Value();
  if (stage == "source") return source != nullptr ? *source : json::Value();
  if (target != nullptr) return *target;
  return source != nullptr ? *source : json::Value();
}

// The stored source-verification steps of an entry.
const json::Value& source_steps(const json::Value* details) {
  if (details == nullptr || !details->is_object()) return json::Value::null_value();
  if (const json::Value* source = details->find("source")) return member_of(source, "steps");
  return member_of(details, "steps");
}

}  // namespace

const json::Value* find_recipe_manifest(const json::Value& data, std::string_view recipe_id) {
  const json::Value& recipes = member_of(&data, "recipes");
  if (!recipes.is_array()) return nullptr;
  for (const json::Value& manifest : recipes.as_array()) {
    const json::Value& recipe = member_of(&manifest, "recipe");
    const std::string* id = text_member(&recipe, "id");
    if (recipe.is_object() && id != nullptr && *id == recipe_id) return &manifest;
  }
  return nullptr;
}

const json::Value* find_declared_method(const json::Value* manifest,
                                        const std::optional<std::string>& method_id) {
  const json::Value& methods = member_of(&member_of(manifest, "recipe"), "methods");
  if (!methods.is_array()) return nullptr;
  for (const json::Value& method : methods.as_array()) {
    const std::string* id = text_member(&method, "id");
    if (method_id ? id != nullptr && *id == *method_id : id == nullptr) return &method;
  }
  return nullptr;
}

std::string recovery_group_id(const json::Value& key) {
  return std::string(recovery_group_prefix) +
         sha256_hex(json::canonical_json(key)).substr(0, recovery_group_digest_chars);
}

RecoveryEntryFacts place_in_recovery_group(std::string_view operation_id, const json::Value& data,
                                           const json::Value& entry, RecoveryGroupMap& groups) {
  RecoveryEntryFacts facts = derive_entry_identity(entry);
  const json::Value* details = entry.find("details");
  const json::Value* manifest = find_recipe_manifest(data, facts.recipe_id);
  const json::Value* declared = find_declared_method(manifest, facts.method_id);
  if (const json::Value* stored = stored_recovery(entry)) {
    facts.recovery = *stored;
  } else {
    facts.recovery = build_fallback_recovery(operation_id, facts.recipe_id, facts.method_id,
                                             facts.stage, manifest, declared);
  }

  const json::Value* modules = facts.stage == "target" ? data.find("modules")
                               : manifest != nullptr   ? manifest->find("modules")
                                                       : nullptr;
  json::Value module = module_identity(modules, declared);
  json::Value declared_domains = declared != nullptr
                                     ? build_declared_domains(member_of(declared, "steps"))
                                     : json::Value(json::Array{});
  json::Value inputs = required_inputs(data, facts, module);
  json::Value captures = capture_sources(details, facts.stage);
  std::optional<json::Value> observed = observed_coverage(source_steps(details));

  json::Object key_members;
  key_members.set("stage", json::Value(facts.stage));
  key_members.set("code", json::Value(facts.code));
  key_members.set("sourceIdentity", member_of(&facts.recovery, "sourceIdentity"));
  key_members.set("moduleIdentity", std::move(module));
  key_members.set("unobservedDomains",
                  observed ? json::Value() : build_unobserved_domains(declared_domains));
  key_members.set("requiredInputs", std::move(inputs));
  key_members.set("captureSources", std::move(captures));
  key_members.set("coverage",
                  observed ? json::Value(json::Array{*observed}) : json::Value(json::Array{}));
  json::Value key(std::move(key_members));
  facts.group_id = recovery_group_id(key);
  facts.evidence_pointer =
      method_evidence_pointer(facts.recovery, facts.recipe_id, facts.method_id, facts.code);

  auto [slot, created] = groups.try_emplace(facts.group_id);
  json::Value& group = slot->second;
  if (created) {
    // The group shows its key's members, the declared domains and both
    // forms of the observed coverage.
    json::Object& record = key.as_object();
    json::Array coverage;
    json::Array exact;
    if (observed) {
      coverage.push_back(compact_coverage(*observed));
      exact.push_back(exact_coverage(*observed));
    }
    record.erase("unobservedDomains");
    record.set("id", json::Value(facts.group_id));
    record.set("declaredDomains", std::move(declared_domains));
    record.set("coverage", json::Value(std::move(coverage)));
    record.set("exactCoverage", json::Value(std::move(exact)));
    record.set("methodCount", json::Value(0));
    record.set("evidencePointers", json::Value(json::Array{}));
    group = std::move(key);
  }
  json::Value& count = *group.find("methodCount");
  count = json::Value(count.as_u64() + 1);
  group.find("evidencePointers")->as_array().emplace_back(facts.evidence_pointer);
  return facts;
}

}  // namespace kelbrin::recovery
