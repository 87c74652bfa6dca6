// Consistency rules of a recovery report, applied in a fixed order; the
// first broken rule is the error.
//
// The report repeats its facts: counts beside the lists they count, group
// references beside the groups, compact range summaries beside the exact
// ranges, engine-change metadata beside the recorded operation. After the
// catalog check of the kind "recovery-report", the rules prove that these
// copies agree, reading nothing but the report and repairing nothing:
//   engine change, group identities and selected counts, method references
//   and stages, the complete group list, per-group method counts (not in
//   mode "summary"), then per group its evidence pointers, detail
//   declaration, exact ranges and compact-against-exact statistics.
// Every error of these rules has null details. Counts are exact unsigned
// 64-bit JSON integers; anything else (2.0, -1, "2") equals no length and
// fails the rule that reads it.
#pragma once

#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::recovery {

namespace recovery_error {
inline constexpr std::string_view engine_mismatch = "RECOVERY_ENGINE_MISMATCH";
inline constexpr std::string_view counts_invalid = "RECOVERY_REPORT_COUNTS_INVALID";
inline constexpr std::string_view reference_invalid = "RECOVERY_REPORT_REFERENCE_INVALID";
inline constexpr std::string_view stage_invalid = "RECOVERY_REPORT_STAGE_INVALID";
inline constexpr std::string_view detail_invalid = "RECOVERY_REPORT_DETAIL_INVALID";
inline constexpr std::string_view range_invalid = "RECOVERY_REPORT_RANGE_INVALID";
}  // namespace recovery_error

namespace recovery_message {
inline constexpr std::string_view engine_mismatch =
    "engine change metadata disagrees with the recorded operation";
inline constexpr std::string_view selected_counts =
    "group identities and selected counts must agree";
inline constexpr std::string_view absent_group = "method references an absent recovery group";
inline constexpr std::string_view source_stage =
    "a source failure cannot claim target analysis was attempted";
inline constexpr std::string_view complete_list =
    "complete group list must account for every recovery method";
inline constexpr std::string_view group_method_count = "per-group method count differs";
inline constexpr std::string_view evidence_count =
    "evidence pointer count differs from grouped methods";
inline constexpr std::string_view detail_declaration =
    "range expansion must match detail declaration";
inline constexpr std::string_view empty_range = "empty or reversed recovery range";
inline constexpr std::string_view compact_coverage =
    "expanded coverage differs from compact range statistics";
}  // namespace recovery_message

/// The catalog error of "recovery-report" unchanged, then the first broken
/// consistency rule; INTEGER_INVALID from an exact range bound that does
/// not read as an unsigned 64-bit integer. The report is only read.
Result<void> validate_recovery_report(const json::Value& report);

}  // namespace kelbrin::recovery
