#include "recovery/recovery_report.h"

namespace kelbrin::recovery {

Result<json::Value> build_recovery_report(const store::PersistentOperation&, const RecoveryModes&) {
  return fail("COMMAND_UNKNOWN", "recovery report not built");
}

}  // namespace kelbrin::recovery
