// The `regressions` group: add, list, run and delete over the home store,
// which is opened before the subcommand is looked at.
#pragma once

#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"
#include "regressions/regression_run.h"

namespace kelbrin::cli {

inline constexpr std::string_view regression_replay_unavailable =
    "the regression replay of recipe readers is not part of this build";

/// How `regressions run` re-executes a case's recording: the replay of
/// recipe readers, once it is built; until then every case ends with
/// COMMAND_UNKNOWN and the report says so.
regressions::ReplayRecordedRun regression_replay(const CommandInvocation& invocation);

/// The handler of every path beginning with "regressions ".
Result<json::Value> run_regressions_command(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
