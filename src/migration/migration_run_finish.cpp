#include "migration/migration_run_finish.h"

#include <set>

#include "analysis/locator/method_parameters.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "migration/answer_conflicts.h"
#include "migration/json_reading_internal.h"
#include "migration/migration_queries.h"
#include "migration/step_diagnostics.h"
#include "recipes/native_method_binding.h"
#include "recipes/reader_readiness.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"
#include "store/records.h"
#include "store/stage_timing.h"

namespace kelbrin::migration {
namespace {

namespace text {
inline constexpr std::string_view resolve_dependencies = "resolve the named dependencies, then resume this operation";
inline constexpr std::string_view update_condition =
    "inspect and update the declared algorithm condition for the affected outputs";
inline constexpr std::string_view reader_question =
    "Do the listed reader inputs have formal parameters bound to target methods or exact target identity?";
inline constexpr std::string_view reader_action_purpose =
    "inspect the immutable reader and candidate legacy bindings before authoring formal parameter references";
inline constexpr std::string_view reader_next =
    "Bind the listed reader inputs explicitly; structure.bindings are evidence hints and do not rewrite a reader.";
}  // namespace text



json::Value& data_member_object(store::PersistentOperation& operation, std::string_view key) {
  if (!operation.data.is_object()) operation.data = json::Value(json::Object());
  json::Object& data = operation.data.as_object();
  json::Value* found = data.find(key);
  if (found == nullptr || !found->is_object()) found = &data.set(std::string(key), json::Value(json::Object()));
  return *found;
}

Result<void> add_dependency_entries(const std::string& recipe_id, RecipeRunState& recipe, json::Array& remaining) {
  for (const auto& [method_id, method] : recipe.pending) {
    KELBRIN_TRY(std::vector<std::string> references, analysis::method_references(method));
    json::Array missing;
    for (const std::string& name : references) {
      if (!recipe.bound.is_object() || !recipe.bound.as_object().contains(name)) missing.push_back(json::Value(name));
    }
    json::Value details = json::make_object({{"complete", json::Value(false)},
                                             {"code", json::Value(remaining_code::dependency_missing)},
                                             {"missing", json::Value(std::move(missing))},
                                             {"nextAction", json::Value(text::resolve_dependencies)}});
    remaining.push_back(json::make_object(
        {{"recipe", json::Value(recipe_id)}, {"method", json::Value(method_id)}, {"details", details}}));
    recipe.methods.set(method_id, std::move(details));
  }
  return {};
}

Result<json::Value> condition_report(const store::RecipeManifest& manifest, const json::Value& bound) {
  const json::Value* declared = manifest.recipe.reader.find("applicability");
  auto conditions =
      json::cli_applicability_condition_list_from_value(declared ? *declared : json::Value(json::Array()));
  if (!conditions) return fail(json::error_from_json(conditions.error()));
  return analysis::parameter_condition_report(*conditions, bound);
}

void add_condition_entries(const std::string& recipe_id, const json::Value& report, json::Array& remaining) {
  const json::Value* checks = report.find("checks");
  if (checks == nullptr || !checks->is_array()) return;
  for (const json::Value& check : checks->as_array()) {
    const json::Value* passed = check.find("passed");
    if (passed == nullptr || !passed->is_bool() || passed->as_bool()) continue;
    remaining.push_back(json::make_object({{"recipe", json::Value(recipe_id)},
                                           {"condition", member_or_null(check, "id")},
                                           {"code", json::Value(remaining_code::condition_changed)},
                                           {"affectedOutputs", member_or_null(check, "affectedOutputs")},
                                           {"details", check},
                                           {"nextAction", json::Value(text::update_condition)}}));
  }
}

json::Value reader_recovery(const store::RecipeManifest& manifest, const json::Value& readiness) {
  const std::string& recipe_id = manifest.recipe.id;
  json::Array argv{json::Value("recipes"), json::Value("show"), json::Value(recipe_id), json::Value("--revision"),
                   json::Value(manifest.revision)};
  json::Value action = json::make_object({{"command", json::Value("recipes show")},
                                          {"argv", json::Value(std::move(argv))},
                                          {"purpose", json::Value(text::reader_action_purpose)}});
  return json::make_object({{"stage", json::Value("reader")},
                            {"code", json::Value(remaining_code::reader_bindings_required)},
                            {"recipeId", json::Value(recipe_id)},
                            {"affectedFields", member_or_null(readiness, "affectedFields")},
                            {"verificationQuestion", json::Value(text::reader_question)},
                            {"actions", json::Value(json::Array{std::move(action)})},
                            {"nextAction", json::Value(text::reader_next)}});
}

void add_reader_entry(const store::RecipeManifest& manifest, const json::Value& readiness, json::Array& remaining) {
  const json::Value* blocked = readiness.find("blockedInputs");
  if (blocked == nullptr || !blocked->is_array() || blocked->as_array().empty()) return;
  json::Value details = json::make_object({{"complete", json::Value(false)},
                                           {"stage", json::Value("reader")},
                                           {"code", json::Value(remaining_code::reader_bindings_required)},
                                           {"readerReadiness", readiness},
                                           {"recovery", reader_recovery(manifest, readiness)}});
  remaining.push_back(
      json::make_object({{"recipe", json::Value(manifest.recipe.id)}, {"details", std::move(details)}}));
}

// Methods whose answers the run withdrew as unverified.
std::set<std::string, std::less<>> withdrawn_methods(const RecipeRunState& recipe) {
  std::set<std::string, std::less<>> out;
  for (const json::Member& m : recipe.methods) {
    const std::string* code = string_member(m.value, "code");
    if (code != nullptr && (*code == answer_conflict_code || *code == answer_dependency_code)) out.insert(m.key);
  }
  return out;
}

json::Value asset_refs_json(const std::vector<AssetRef>& refs) {
  return json::write(json::codec::list(json::asset_ref_record()), refs);
}

}  // namespace

json::Value build_binding_record(const store::PersistentOperation& operation, const store::RecipeManifest& manifest,
                                 const BuildIdentity& target, const RecipeRunState& recipe,
                                 const json::Value& applicability, const json::Value& readiness) {
  const json::Value target_json = json::build_identity_to_json(target);
  const json::Value module_set = member_or_null(operation.data, "moduleSetSha256");
  const json::Value key = json::make_object(
      {{"recipe", json::Value(manifest.revision)}, {"target", target_json}, {"modules", module_set}});
  return json::make_object({{"bindingKey", json::Value(sha256_hex(json::canonical_json(key)))},
                            {"recipeId", json::Value(manifest.recipe.id)},
                            {"recipeRevision", json::Value(manifest.revision)},
                            {"target", target_json},
                            {"moduleSetSha256", module_set},
                            {"modules", member_or_null(operation.data, "modules")},
                            {"values", recipe.bound},
                            {"methods", json::Value(recipe.methods)},
                            {"applicability", applicability},
                            {"readerReadiness", readiness},
                            {"operationId", json::Value(operation.id)}});
}

std::string binding_record_id(const json::Value& record, const std::vector<AssetRef>& assets) {
  return sha256_hex(json::canonical_json(json::make_object({{"data", record}, {"assets", asset_refs_json(assets)}})));
}

Result<void> finish_recipe_migration(const store::Store& store, store::PersistentOperation& operation,
                                     const store::RecipeManifest& manifest, const BuildIdentity& target,
                                     RecipeRunState& recipe, MigrationRunState& run,
                                     analysis::VerifiedDigests* digests) {
  const std::string& recipe_id = manifest.recipe.id;
  KELBRIN_CHECK(add_dependency_entries(recipe_id, recipe, run.remaining));

  KELBRIN_TRY(json::Value applicability, condition_report(manifest, recipe.bound));
  add_condition_entries(recipe_id, applicability, run.remaining);

  json::Value readiness =
      recipes::check_reader_readiness(manifest.recipe, manifest.build, target, withdrawn_methods(recipe));
  add_reader_entry(manifest, readiness, run.remaining);

  json::Value record = build_binding_record(operation, manifest, target, recipe, applicability, readiness);

  KELBRIN_CHECK(time_stage(run.timings, stage::store_io, [&] {
    return recipes::record_location_histories_locked(store, manifest, std::move(recipe.inputs), digests);
  }));
  recipe.inputs.clear();

  const std::string id = binding_record_id(record, operation.assets);
  KELBRIN_CHECK(time_stage(run.timings, stage::store_io, [&] {
    return store::put_record(store, recipes::binding_record_kind, id, record, operation.assets, digests);
  }));

  data_member_object(operation, "bindings").as_object().set(recipe_id, std::move(record));
  return {};
}

Result<json::Value> finish_migration_run(store::PersistentOperation& operation, MigrationRunState& run,
                                         OperationSaver& saver) {
  operation.state = std::string(run.remaining.empty() ? store::state_complete : state_needs_input);
  if (!operation.data.is_object()) operation.data = json::Value(json::Object());
  json::Object& data = operation.data.as_object();
  data.set("completedMethods", json::Value(run.completed));
  data.set("remaining", json::Value(std::move(run.remaining)));
  data.set("requests", json::Value(std::move(run.requests)));
  data.set("recovery", json::Value(collect_issue_recovery_details(*data.find("remaining"))));
  data.set("summary", summarize_migration_result(operation.data));
  data.set("performance", build_migration_timings(run.timings, run.start_nanos));
  KELBRIN_CHECK(saver.save(operation, run.timings));
  return store::operation_to_json(operation);
}

}  // namespace kelbrin::migration
