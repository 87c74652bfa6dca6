/*
 * Picks the handler for a command path from a constant table and calls it with the context it was
 * given, returning its result unchanged. The table is searched from the top by exact text
 * equality. Several paths share the profile handler, and `memory scan` goes through a small
 * chooser that looks at the options.
 */
#include "cli/runtime/runtime_executor.h"

#include <string_view>

#include "cli/commands/memory.h"
#include "cli/commands/memory_exec.h"
#include "cli/commands/memory_scans.h"
#include "cli/commands/query.h"
#include "cli/commands/target.h"
#include "cli/dispatch.h"

namespace kelbrin::cli {
namespace {

// `memory scan` searches when a pattern, a text or a value is given, and
// otherwise starts a value scan.
Result<json::Value> run_memory_scan(RuntimeCommandContext& context) {
  const OptionMap& options = context.invocation.options;
  // The test is on whether the option is there, not on its text, so `--value 0` selects the
  // search.
  const bool search = option_value(options, "pattern") || option_value(options, "text") ||
                      option_value(options, "value");
  return search ? run_memory_find(context) : run_memory_value_scan(context);
}

// `path` views a string literal from the table, so it stays valid for the whole program.
struct RuntimeRoute {
  std::string_view path;
  RuntimeHandler handler;
};

// Paths without a row answer COMMAND_UNKNOWN.
constexpr RuntimeRoute routes[] = {
    {"target", run_target_command},           {"memory read", run_memory_read},
    {"memory regions", run_memory_regions},   {"memory find", run_memory_find},
    {"memory scan", run_memory_scan},         {"memory chain", run_memory_chain},
    {"memory refine", run_memory_refine},     {"memory pointers", run_memory_pointers},
    {"memory snapshot", run_memory_snapshot}, {"memory sample", run_memory_sample},
    {"query", run_profile_command},           {"observe", run_profile_command},
    {"profiles test", run_profile_command},   {"profiles replay", run_profile_command},
    {"memory exec", run_script_command},
};

}  // namespace

Result<json::Value> execute_runtime_command(RuntimeCommandContext& context) {
  for (const RuntimeRoute& route : routes) {
    // The context is passed on whole, so a handler with several rows can still tell from
    // `invocation.path` which command was asked for.
    if (route.path == context.invocation.path) return route.handler(context);
  }
  return fail(command_unknown(context.invocation.path));
}

}  // namespace kelbrin::cli
