// The four `templates` commands: list, show, write and schema.
#pragma once

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

Result<json::Value> run_templates_command(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
