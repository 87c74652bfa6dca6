#include "migration/migration_run.h"

namespace kelbrin::migration {

Result<json::Value> run_migration_operation(const store::Store&, const std::string&, analysis::VerifiedDigests*) {
  return fail("COMMAND_UNKNOWN", "migration run not built");
}

}  // namespace kelbrin::migration
