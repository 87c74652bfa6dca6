// The `regressions` group: add, list, run and delete over the home store,
// which is opened before the subcommand is looked at.
#pragma once

#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"
#include "regressions/regression_run.h"

namespace kelbrin::cli {

/// How `regressions run` re-executes a case's recording: the recipe
/// reader's strict replay with the case's options.
regressions::ReplayRecordedRun regression_replay(const CommandInvocation& invocation);

/// The handler of every path beginning with "regressions ".
Result<json::Value> run_regressions_command(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
