// The workflow commands: the `capabilities`, `investigations`, `bundles`
// and `workspace` groups behind one dispatcher. Capability commands are
// recipe commands under other names; investigations and bundles run on the
// home store with the workflow identifier.
#pragma once

#include <string>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"
#include "store/store.h"

namespace kelbrin::cli {

/// Routes one workflow path; COMMAND_UNKNOWN for a path of none of them.
Result<json::Value> dispatch_workflow_command(const CommandInvocation& invocation);

/// `--id`, else `--investigation`, else `--capability`, else `--bundle`,
/// else item 1, exactly as typed; ID_REQUIRED "identifier required".
Result<std::string> resolve_workflow_identifier(const CommandInvocation& invocation);

/// "workspace init", "workspace status" and "workspace adopt".
Result<json::Value> run_workspace_command(const CommandInvocation& invocation);

/// One of the nine investigation paths, with the open store and identifier;
/// COMMAND_UNKNOWN for another path.
Result<json::Value> run_investigation_command(const CommandInvocation& invocation, const store::Store& store,
                                              const std::string& id);

/// "bundles save" and "bundles bind".
Result<json::Value> run_bundles_save(const CommandInvocation& invocation, const store::Store& store,
                                     const std::string& id);
/// Every other bundle path: the record is read first; "bundles export" and
/// "bundles audit" run on it, any other path is COMMAND_UNKNOWN.
Result<json::Value> run_bundle_record_command(const CommandInvocation& invocation, const store::Store& store,
                                              const std::string& id);

}  // namespace kelbrin::cli
