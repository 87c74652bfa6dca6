// The recovery report "kelbrin.recovery-report.v2" of a stored migration
// operation: one method record per remaining entry, placed in groups that
// stopped for the same reason on the same inputs, each with its required
// inputs, observed coverage and next commands; validated before it is
// returned. Without any mode it is the stored operation document itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::store {
struct PersistentOperation;
}

namespace kelbrin::recovery {

namespace error_code {
/// A --group id that names no group of the operation (message: the id).
inline constexpr std::string_view recovery_group_unknown = "RECOVERY_GROUP_UNKNOWN";
}  // namespace error_code

struct RecoveryModes {
  bool summary = false;
  bool recovery = false;
  bool detail = false;
  std::optional<std::string> group;
};

/// The report (its `home` null), or the operation document when no mode is
/// on; RECOVERY_GROUP_UNKNOWN and the validation errors.
Result<json::Value> build_recovery_report(const store::PersistentOperation& operation,
                                          const RecoveryModes& modes);

}  // namespace kelbrin::recovery
