// `bridge`: serves the script bridge protocol on the program's own standard
// input and output to a JS host the program did not start.
#pragma once

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// Null when the input ended in order or a `finish` frame was answered,
/// else the error that ended the command. Standard output carries response
/// frames only. With `--record` the run recording is written at the end,
/// on success and failure alike; a recording that cannot be written fails
/// the command.
Result<json::Value> serve_script_bridge(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
