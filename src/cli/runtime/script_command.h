// What a script run takes from the command line (`memory exec` and the
// other callers of the script runner).
#pragma once

#include "bridge/script_host.h"
#include "cli/command_invocation.h"

namespace kelbrin::cli {

/// The package root, `--pid`, `--build`, `--workspace`, `--param`,
/// `--duration-ms`, `--max-emit` and `--input` of a command. Option errors
/// are kept in the record and reported by the run at the step that needs
/// the value; `--input` is read once, when the script first asks for it.
bridge::ScriptCommand script_command_of(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
