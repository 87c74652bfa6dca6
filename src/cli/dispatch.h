// The one place where a parsed command line becomes work: the command path
// is matched against a fixed list of exact paths and path prefixes, in
// order, and exactly one handler runs.
#pragma once

#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view command_unknown = "COMMAND_UNKNOWN";
}  // namespace error_code

/// COMMAND_UNKNOWN whose message is the path itself.
Error command_unknown(std::string_view path);

/// Runs the handler of the invocation's path and returns its outcome unchanged.
Result<json::Value> dispatch_command(const CommandInvocation& invocation);

/// The name of the handler that `dispatch_command` would call for this
/// invocation ("" when none: COMMAND_UNKNOWN). For tests and diagnostics.
std::string_view dispatch_target(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
