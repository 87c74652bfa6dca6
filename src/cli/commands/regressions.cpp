#include "cli/commands/regressions.h"

#include "cli/commands/recipes_run.h"

#include "cli/cli_files.h"
#include "cli/commands/store_commands.h"
#include "cli/dispatch.h"
#include "json/reader.h"
#include "regressions/case_addition.h"
#include "regressions/regression_records.h"

namespace kelbrin::cli {
namespace {

Result<json::Value> add_case(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(std::string input, required_option(invocation.options, "input"));
  KELBRIN_TRY(std::string bytes, read_input_bytes(input));
  KELBRIN_TRY(json::Value document, parse_json_input(bytes));
  regressions::AddCaseRequest request{input, std::move(bytes), std::move(document),
                                      option_value(invocation.options, "recipe"), invocation.items};
  return regressions::add_regression_case(store, request);
}

Result<json::Value> list_cases(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(std::string recipe, regressions::require_regression_recipe(option_value(invocation.options, "recipe"),
                                                                         invocation.items));
  return regressions::list_regression_case_answer(store, recipe);
}

Result<json::Value> delete_records(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(std::string recipe, regressions::require_regression_recipe(option_value(invocation.options, "recipe"),
                                                                         invocation.items));
  const std::optional<std::string> kind = option_value(invocation.options, "kind");
  KELBRIN_CHECK(regressions::regression_record_kind(kind));
  KELBRIN_TRY(std::string id, required_option(invocation.options, "id"));
  return regressions::delete_regression_records(
      store, regressions::DeleteRequest{recipe, kind, id, has_flag(invocation.flags, "execute")});
}

Result<json::Value> run_cases(const CommandInvocation& invocation, const store::Store& store) {
  regressions::RunRequest request;
  request.options = invocation.options;
  request.items = invocation.items;
  if (std::optional<std::string> input = option_value(invocation.options, "input")) {
    request.candidate.read_input = [path = *input] { return read_json_input(path); };
  }
  request.candidate.script = option_value(invocation.options, "script");
  request.candidate.dependencies = option_values(invocation.options, "dependency");
  return regressions::run_regressions(store, request, regression_replay(invocation));
}

}  // namespace

regressions::ReplayRecordedRun regression_replay(const CommandInvocation& invocation) {
  return [invocation](const regressions::RegressionOptions& options, const store::Store& store,
                      const store::RecipeManifest& manifest, const json::Value& recording) -> Result<json::Value> {
    CommandInvocation replay = invocation;
    replay.options = options;
    return replay_recorded_run(replay, store, manifest, recording);
  };
}

Result<json::Value> run_regressions_command(const CommandInvocation& invocation) {
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  if (invocation.path == "regressions add") return add_case(invocation, store);
  if (invocation.path == "regressions list") return list_cases(invocation, store);
  if (invocation.path == "regressions run") return run_cases(invocation, store);
  if (invocation.path == "regressions delete") return delete_records(invocation, store);
  return fail(command_unknown(invocation.path));
}

}  // namespace kelbrin::cli
