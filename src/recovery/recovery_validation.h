// Consistency rules of a recovery report, applied in a fixed order; the
// first broken rule is the error.
#pragma once

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::recovery {

Result<void> validate_recovery_report(const json::Value& report);

}  // namespace kelbrin::recovery
