/*
 * Reads the identity and then the module list through the one session and returns both in a single
 * object; if the identity cannot be read, the modules are not asked for.
 */
#include "cli/commands/target.h"

#include "runtime/memory/session_operations.h"
#include "runtime/operation_results.h"

namespace kelbrin::cli {

Result<json::Value> run_target_command(RuntimeCommandContext& context) {
  KELBRIN_TRY(runtime::ProcessIdentity identity,
              runtime::observe_process_identity(context.session));
  KELBRIN_TRY(std::vector<runtime::Module> modules, runtime::session_modules(context.session));
  return json::make_object({
      {"identity", runtime::process_identity_into_json(std::move(identity))},
      {"modules", runtime::modules_into_json(std::move(modules))},
  });
}

}  // namespace kelbrin::cli
