// `memory exec`: runs a JS reader against the command's session.
#pragma once

#include "cli/runtime/runtime_context.h"

namespace kelbrin::cli {

/// Runs the script named by `--script` (or the first item); when the
/// session replays a run recording whose context holds a script recording,
/// that recording is replayed instead. The script recording of the run
/// goes into the run context (`{"script": ...}`), never into the answer.
Result<json::Value> run_script_command(RuntimeCommandContext& context);

}  // namespace kelbrin::cli
