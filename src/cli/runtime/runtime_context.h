// What the executor of a runtime command receives: the parsed command line
// (read only), the command's open memory session (owned by the command
// entry), the run context slot that ends up as the run recording's
// `context`, and the `--replay` document the session was opened on.
#pragma once

#include <optional>

#include "cli/command_invocation.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::cli {

struct RuntimeCommandContext {
  const CommandInvocation& invocation;
  runtime::MemorySession& session;
  json::Value& run_context;                           // null until a command sets it
  const std::optional<json::Value>& replay_document;  // read once, when the session opened
};

/// One runtime command run inside its session.
using RuntimeHandler = Result<json::Value> (*)(RuntimeCommandContext& context);

}  // namespace kelbrin::cli
