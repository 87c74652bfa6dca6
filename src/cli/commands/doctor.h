// `doctor`: a self-description of the runtime plus the package root and
// the installed skill's state.
#pragma once

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

Result<json::Value> run_doctor_command(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
