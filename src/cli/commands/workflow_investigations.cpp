// The nine investigation commands: options read here, the work done by the
// workflow library under the store's mutation lock.
#include <algorithm>
#include <string_view>

#include "cli/cli_files.h"
#include "cli/commands/workflow.h"
#include "cli/dispatch.h"
#include "analysis/verified_digests.h"
#include "migration/external_result_import.h"
#include "store/operations.h"
#include "workflow/investigations.h"
#include "workflow/workflow_errors.h"

namespace kelbrin::cli {
namespace {

using Body = Result<json::Value> (*)(const CommandInvocation&, const store::Store&, const std::string&);

Result<json::Value> operation_result(Result<store::PersistentOperation> operation) {
  if (!operation) return fail(operation.error());
  return store::operation_to_json(*operation);
}

std::optional<std::string> either_option(const OptionMap& options, std::string_view a, std::string_view b) {
  if (auto value = option_value(options, a)) return value;
  return option_value(options, b);
}

Result<json::Value> start(const CommandInvocation& invocation, const store::Store& store, const std::string& id) {
  std::string goal = either_option(invocation.options, "goal", "question").value_or("");
  return operation_result(
      workflow::start_investigation(store, id, std::move(goal), option_value(invocation.options, "build")));
}

Result<json::Value> investigation_status(const CommandInvocation&, const store::Store& store, const std::string& id) {
  return operation_result(store::read_named_operation(store, id));
}

Result<json::Value> request_state(const CommandInvocation& invocation, const store::Store& store,
                                  const std::string& id) {
  return operation_result(
      store::read_named_operation(store, option_value(invocation.options, "request").value_or(id)));
}

Result<json::Value> attach(const CommandInvocation& invocation, const store::Store& store, const std::string& id) {
  return operation_result(workflow::attach_evidence(store, id, either_option(invocation.options, "evidence", "input"),
                                                    option_value(invocation.options, "reason")));
}

Result<json::Value> request(const CommandInvocation& invocation, const store::Store& store,
                            const std::string& id) {
  auto read_document = [&]() -> Result<json::Value> {
    KELBRIN_TRY(std::string input, required_option(invocation.options, "input"));
    return read_json_input(input);
  };
  KELBRIN_TRY(std::string request_id, workflow::request_analysis(store, id, read_document));
  json::Object result;
  result.set("requestId", std::move(request_id));
  result.set("nextAction", workflow::message::request_next_action);
  return json::Value(std::move(result));
}

Result<json::Value> import(const CommandInvocation& invocation, const store::Store& store, const std::string&) {
  KELBRIN_TRY(std::string input, required_option(invocation.options, "input"));
  KELBRIN_TRY(json::Value document, read_json_input(input));
  analysis::VerifiedDigests digests;
  return migration::import_external_result(store, document, &digests);
}

Result<json::Value> select(const CommandInvocation& invocation, const store::Store& store, const std::string& id) {
  return operation_result(workflow::select_result(store, id, required_option(invocation.options, "request"),
                                                  required_option(invocation.options, "reason")));
}

Result<json::Value> complete(const CommandInvocation& invocation, const store::Store& store,
                             const std::string& id) {
  return operation_result(
      workflow::complete_investigation(store, id, required_option(invocation.options, "reason")));
}

struct InvestigationPath {
  std::string_view path;
  Body body;
};

const InvestigationPath investigation_paths[] = {
    {"investigations start", start},
    {"investigations status", investigation_status},
    {"investigations import", import},
    {"investigations attach", attach},
    {"investigations verify", attach},
    {"investigations select", select},
    {"investigations request", request},
    {"investigations complete", complete},
    {"investigations request-state", request_state},
};

}  // namespace

Result<json::Value> run_investigation_command(const CommandInvocation& invocation, const store::Store& store,
                                              const std::string& id) {
  for (const InvestigationPath& row : investigation_paths) {
    if (row.path == invocation.path) return row.body(invocation, store, id);
  }
  return fail(command_unknown(invocation.path));
}

}  // namespace kelbrin::cli
