// `targets`: the running game clients that could be attached to.
#pragma once

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

Result<json::Value> run_targets_command(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
