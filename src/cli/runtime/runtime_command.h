// The one entry of the runtime commands (`target`, `query` with a profile,
// `observe`, `profiles test|replay` and the `memory` paths other than
// `memory structured` and `memory diff --plan`): opens the session, runs
// the command, writes the run recording and the replay end check, and
// closes the session. `memory diff` compares two snapshot files and opens
// no session at all. Prints nothing.
#pragma once

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

Result<json::Value> run_runtime_command(const CommandInvocation& invocation);

/// `memory diff` without `--plan`: the differing byte runs of the snapshot
/// files of `--from` (or `--snapshot`) and `--to` (or `--compare`).
Result<json::Value> run_snapshot_difference(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
