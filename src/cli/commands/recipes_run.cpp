#include "cli/commands/recipes_run.h"

#include "cli/commands/query.h"
#include "cli/commands/recipes.h"
#include "cli/commands/recipes_run_script.h"
#include "cli/runtime/run_recording.h"
#include "cli/runtime/run_session.h"
#include "cli/runtime/runtime_inputs.h"
#include "cli/runtime/session_limits.h"
#include "recipes/reader_errors.h"
#include "recipes/reader_execution.h"
#include "recipes/run_receipt.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/profile/profile_loader.h"
#include "runtime/recorded_event.h"
#include "schema/document_validation.h"
#include "store/revisions.h"

namespace kelbrin::cli {
namespace {

Result<json::Value> run_profile(ReaderExecutionRequest& request, const json::Value& bound_reader,
                                const std::vector<std::string>& fields) {
  const json::Value* profile_member = bound_reader.find("profile");
  const json::Value profile = profile_member != nullptr ? *profile_member : json::Value();
  json::Object& context = request.run_context.as_object();
  context.set("sourceProfile", profile);
  KELBRIN_TRY(json::Value parameters, named_parameters(request.invocation.options));
  context.set("parameters", std::move(parameters));
  json::Array names;
  for (const std::string& field : fields) names.emplace_back(field);
  context.set("fields", json::Value(std::move(names)));
  KELBRIN_TRY(runtime::profile::CompiledProfile compiled, runtime::profile::load_profile(profile));
  // The reader selects what the plan runs, which leaves out withheld fields.
  CommandInvocation narrowed = request.invocation;
  narrowed.options.erase("fields");
  narrowed.options.erase("field");
  if (!fields.empty()) narrowed.options["field"] = fields;
  RuntimeCommandContext runtime_context{narrowed, request.session, request.run_context, request.replay_document};
  return run_profile_reader(runtime_context, compiled);
}

}  // namespace

Result<json::Value> execute_recipe_reader(ReaderExecutionRequest& request) {
  const store::RecipeManifest& manifest = request.manifest;
  const std::vector<std::string> fields = selected_field_names(request.invocation.options);
  const Result<json::Value> caller_parameters = named_parameters(request.invocation.options);
  recipes::ReaderCheckRequest check{request.store, manifest,          request.session, request.regression_replay,
                                    request.recording, fields, caller_parameters};
  KELBRIN_TRY(recipes::ReaderRunPlan plan, recipes::prepare_recipe_reader(check));
  request.run_context = json::make_object({
      {"recipeId", json::Value(manifest.recipe.id)},
      {"recipeRevision", json::Value(manifest.revision)},
      {"binding", plan.binding},
  });
  const json::Value* kind = plan.bound_reader.is_object() ? plan.bound_reader.find("kind") : nullptr;
  const std::string kind_text = kind != nullptr && kind->is_string() ? kind->as_string() : std::string();
  Result<json::Value> result = [&]() -> Result<json::Value> {
    if (!plan.runs) {
      return json::make_object({{"fields", json::Value::object()}, {"indeterminate", json::Value::object()}});
    }
    if (kind_text == "profile") return run_profile(request, plan.bound_reader, plan.fields);
    if (kind_text == "script") return run_recipe_script(request, plan.bound_reader, plan.binding);
    return fail(recipes::error_code::reader_required, std::string(recipes::reader_message::reader_required));
  }();
  if (!result) return result;
  // A withheld field stands indeterminate, with why and what to do.
  request.fields_withheld = !plan.withheld.empty();
  if (!plan.withheld.empty() && result->is_object()) {
    json::Value* indeterminate = result->find("indeterminate");
    if (indeterminate == nullptr || !indeterminate->is_object()) {
      indeterminate = &result->as_object().set("indeterminate", json::Value::object());
    }
    for (json::Member& field : plan.withheld) indeterminate->as_object().set(field.key, std::move(field.value));
  }
  const json::Value* target = plan.binding.find("target");
  json::Object answer = recipes::run_receipt(manifest, plan.binding, std::move(plan.admission));
  answer.set("recipe", json::Value(manifest.recipe.id));
  answer.set("revision", json::Value(manifest.revision));
  answer.set("build", target != nullptr ? *target : json::Value());
  answer.set("result", std::move(*result));
  return json::Value(std::move(answer));
}

Result<json::Value> run_recipe_with_recording(const CommandInvocation& invocation, const store::Store& store,
                                              const store::RecipeManifest& manifest, runtime::MemorySession& session,
                                              const std::optional<json::Value>& replay_document,
                                              const json::Value* recording, bool regression_replay) {
  json::Value run_context;
  ReaderExecutionRequest request{invocation, regression_replay, manifest,        recording,
                                 store,      session,           replay_document, run_context};
  Result<json::Value> result = execute_recipe_reader(request);
  KELBRIN_CHECK(write_run_recording(invocation, session, result, run_context, !request.fields_withheld));
  return result;
}

Result<json::Value> run_recipes_run(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(std::string recipe, recipe_id_argument(invocation));
  const std::optional<std::string> revision = option_value(invocation.options, "revision");
  KELBRIN_TRY(store::RecipeManifest manifest,
              store::resolve_recipe_manifest(store, recipe,
                                             revision ? std::optional<std::string_view>(*revision) : std::nullopt));
  // The session closes when `opened` goes out of scope, on every road.
  KELBRIN_TRY(RunSession opened, open_run_session(invocation));
  return run_recipe_with_recording(invocation, store, manifest, opened.session, opened.replay_document, nullptr,
                                   false);
}

Result<json::Value> replay_recorded_run(const CommandInvocation& invocation, const store::Store& store,
                                        const store::RecipeManifest& manifest, const json::Value& run_recording) {
  KELBRIN_CHECK(schema::validate_document(run_recording, "run-recording"));
  const json::Value* memory = run_recording.is_object() ? run_recording.find("memory") : nullptr;
  json::ReadResult<runtime::Recording> recording =
      runtime::recording_from_json(memory != nullptr ? *memory : json::Value());
  if (!recording) return fail(json::error_from_json(recording.error()));
  KELBRIN_TRY(std::unique_ptr<runtime::RecordingReplay> source,
              runtime::open_cataloged_recording_replay(std::move(*recording)));
  // The script bridge replays a regression as a candidate, whose emitted
  // values are its output: the memory replay accepts them the same way.
  source->treat_emit_value_as_output();
  KELBRIN_TRY(runtime::SessionLimits limits, read_budget_options(invocation.options));
  runtime::MemorySession session(std::move(source), limits);
  const std::optional<json::Value> no_replay_document;
  return run_recipe_with_recording(invocation, store, manifest, session, no_replay_document, &run_recording, true);
}

}  // namespace kelbrin::cli
