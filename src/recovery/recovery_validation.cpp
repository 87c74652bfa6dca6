#include "recovery/recovery_validation.h"

namespace kelbrin::recovery {

Result<void> validate_recovery_report(const json::Value&) { return {}; }

}  // namespace kelbrin::recovery
