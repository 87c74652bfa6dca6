// The script runner of a recipe's reader: the archived script sources
// materialised into a private temporary folder, the bound parameters
// merged under the caller's, a recorded script re-pointed at the retained
// bytes, the run, and its dependencies tied back to their logical paths.
#pragma once

#include "cli/commands/recipes_run.h"

namespace kelbrin::cli {

/// The script run result without its `scriptRecording`; on success the
/// run context's `script` holds that recording with `logicalPath`s.
Result<json::Value> run_recipe_script(ReaderExecutionRequest& request, const json::Value& bound_reader,
                                      const json::Value& binding);

}  // namespace kelbrin::cli
