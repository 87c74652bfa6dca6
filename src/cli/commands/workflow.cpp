// The workflow dispatcher, the identifier rule and the capability commands.
#include "cli/commands/workflow.h"

#include <algorithm>
#include <string_view>

#include "cli/commands/store_commands.h"
#include "cli/dispatch.h"
#include "store/revisions.h"
#include "store/store_values.h"
#include "workflow/capability_search.h"
#include "workflow/workflow_errors.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view workspace_prefix = "workspace ";
constexpr std::string_view capabilities_prefix = "capabilities ";
constexpr std::string_view bundles_prefix = "bundles ";

// Options that name the workflow identifier, in the order they are asked.
constexpr std::string_view identifier_options[] = {"id", "investigation", "capability", "bundle"};

bool has_prefix(const std::string& path, std::string_view prefix) {
  return path.size() >= prefix.size() && path.starts_with(prefix);
}

struct CapabilityRow {
  std::string_view path;
  std::string_view forwarded;  // empty: answered here
  bool capability_is_id;
};

const CapabilityRow capability_rows[] = {
    {"capabilities list", "recipes list", false},
    {"capabilities show", "recipes show", true},
    {"capabilities status", "recipes show", true},
    {"capabilities save", "recipes save", true},
    {"capabilities confirm", "recipes confirm", true},
    {"capabilities revoke", "recipes negative", true},
    {"capabilities search", "", false},
};

Result<json::Value> run_capabilities_search(const CommandInvocation& invocation) {
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  std::string query;
  if (auto text = option_value(invocation.options, "text")) {
    query = *text;
  } else if (!invocation.items.empty()) {
    query = invocation.items.front();
  }
  KELBRIN_TRY(std::vector<store::RevisionSummary> rows, store::list_recipe_revisions(store, false));
  std::vector<store::RevisionSummary> kept = workflow::filter_capabilities(rows, query);
  json::Object result;
  result.set("recipes", store::revision_summaries_to_json(kept));
  return json::Value(std::move(result));
}

Result<json::Value> run_capability_command(const CommandInvocation& invocation) {
  const CapabilityRow* row = std::find_if(std::begin(capability_rows), std::end(capability_rows),
                                          [&](const CapabilityRow& r) { return r.path == invocation.path; });
  if (row == std::end(capability_rows)) return fail(command_unknown(invocation.path));
  if (row->forwarded.empty()) return run_capabilities_search(invocation);
  CommandInvocation forwarded = clone_command_invocation(invocation);
  forwarded.path = std::string(row->forwarded);
  if (row->capability_is_id) {
    if (auto capability = option_value(invocation.options, "capability")) {
      forwarded.options["id"] = {*capability};
    }
  }
  return dispatch_command(forwarded);
}

}  // namespace

Result<std::string> resolve_workflow_identifier(const CommandInvocation& invocation) {
  for (std::string_view id : identifier_options) {
    if (auto value = option_value(invocation.options, id)) return *value;
  }
  if (!invocation.items.empty()) return invocation.items.front();
  return fail(workflow::error_code::id_required, std::string(workflow::message::id_required));
}

Result<json::Value> dispatch_workflow_command(const CommandInvocation& invocation) {
  if (has_prefix(invocation.path, workspace_prefix)) return run_workspace_command(invocation);
  if (has_prefix(invocation.path, capabilities_prefix)) return run_capability_command(invocation);
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  if (has_prefix(invocation.path, bundles_prefix)) {
    KELBRIN_TRY(std::string id, resolve_workflow_identifier(invocation));
    if (invocation.path == "bundles save" || invocation.path == "bundles bind") {
      return run_bundles_save(invocation, store, id);
    }
    return run_bundle_record_command(invocation, store, id);
  }
  KELBRIN_TRY(std::string id, resolve_workflow_identifier(invocation));
  return run_investigation_command(invocation, store, id);
}

}  // namespace kelbrin::cli
