// The choice of runtime command by its whole path, inside an open session.
#pragma once

#include "cli/runtime/runtime_context.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// Runs the command of the context's path; a path without a runtime
/// command is COMMAND_UNKNOWN (message: the path) before any memory call.
/// Never closes the session.
Result<json::Value> execute_runtime_command(RuntimeCommandContext& context);

}  // namespace kelbrin::cli
