// `target`: the held process's identity and its loaded modules.
#pragma once

#include "cli/runtime/runtime_context.h"

namespace kelbrin::cli {

/// {identity, modules}; the identity is always taken first, so a replay
/// consumes an "identity" event and then a "modules" event.
Result<json::Value> run_target_command(RuntimeCommandContext& context);

}  // namespace kelbrin::cli
