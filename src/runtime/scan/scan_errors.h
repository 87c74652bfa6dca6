// Error codes and fixed messages of the scans, pointer searches, pointer
// chains and memory snapshots. The session's own codes (TYPE_SIZE,
// READ_PAYLOAD_INVALID, PARTIAL_READ, INVALID_RANGE, PROCESS_CHANGED,
// PAGE_UNREADABLE) are the memory session's constants.
#pragma once

#include <string_view>

namespace kelbrin::runtime::scan {

namespace error_code {
inline constexpr std::string_view scan_invalid = "SCAN_INVALID";
inline constexpr std::string_view pattern_invalid = "PATTERN_INVALID";
inline constexpr std::string_view region_gap = "REGION_GAP";
inline constexpr std::string_view pointer_limit = "POINTER_LIMIT";
inline constexpr std::string_view type_invalid = "TYPE_INVALID";
inline constexpr std::string_view value_invalid = "VALUE_INVALID";
inline constexpr std::string_view value_range = "VALUE_RANGE";
inline constexpr std::string_view scan_scope = "SCAN_SCOPE";
inline constexpr std::string_view scan_state_invalid = "SCAN_STATE_INVALID";
inline constexpr std::string_view scan_gap_invalid = "SCAN_GAP_INVALID";
inline constexpr std::string_view scan_process_changed = "SCAN_PROCESS_CHANGED";
inline constexpr std::string_view scan_round_limit = "SCAN_ROUND_LIMIT";
inline constexpr std::string_view comparison_invalid = "COMPARISON_INVALID";
inline constexpr std::string_view chain_limit = "CHAIN_LIMIT";
inline constexpr std::string_view pointer_cycle = "POINTER_CYCLE";
inline constexpr std::string_view address_overflow = "ADDRESS_OVERFLOW";
inline constexpr std::string_view pointer_invalid = "POINTER_INVALID";
inline constexpr std::string_view snapshot_scope = "SNAPSHOT_SCOPE";
inline constexpr std::string_view snapshot_coverage = "SNAPSHOT_COVERAGE";
inline constexpr std::string_view snapshot_process_changed = "SNAPSHOT_PROCESS_CHANGED";
inline constexpr std::string_view snapshot_gaps = "SNAPSHOT_GAPS";
inline constexpr std::string_view difference_limit = "DIFFERENCE_LIMIT";
}  // namespace error_code

namespace message {
inline constexpr std::string_view scan_invalid = "invalid scan range, pattern or bounds";
inline constexpr std::string_view pattern_invalid = "pattern token must be hexadecimal byte or ??";
inline constexpr std::string_view region_gap = "range has no mapped region";
inline constexpr std::string_view unmapped_tail = "unmapped tail";
inline constexpr std::string_view page_unreadable = "region is not readable";
inline constexpr std::string_view bad_matched_bytes = "bad matched bytes";
inline constexpr std::string_view pointer_limit = "pointer offset exceeds 16 MiB";

inline constexpr std::string_view numeric_scan_requires_scalar = "numeric scan requires scalar";
inline constexpr std::string_view unknown_scalar = "unknown scalar";
inline constexpr std::string_view unknown_scan_scalar = "unknown scan scalar";
inline constexpr std::string_view expected_float = "expected float";
inline constexpr std::string_view u128_requires_text = "u128 requires exact string";
inline constexpr std::string_view invalid_u128 = "invalid u128";
inline constexpr std::string_view guid_width = "GUID requires exactly sixteen bytes";
inline constexpr std::string_view invalid_integer = "invalid integer";
inline constexpr std::string_view exceeds_width = "value exceeds scalar width";
inline constexpr std::string_view nonfinite_float = "nonfinite float";
inline constexpr std::string_view invalid_exact_integer = "invalid exact integer";
inline constexpr std::string_view not_integer = "value is not integer";

inline constexpr std::string_view scan_scope = "invalid scan range/progress";
inline constexpr std::string_view candidate_scope =
    "candidate order/address/alignment/width violates scope";
inline constexpr std::string_view candidate_in_gap = "candidate overlaps a recorded gap";
inline constexpr std::string_view gap_scope = "scan gaps overlap or exceed scope";
inline constexpr std::string_view scan_other_process =
    "value scan belongs to another held process instance";
inline constexpr std::string_view scan_process_changed = "process changed during value refinement";
inline constexpr std::string_view scan_round_limit = "value scan reached its last round";
inline constexpr std::string_view unknown_comparison = "unknown refinement comparison";

inline constexpr std::string_view chain_limit = "pointer chain exceeds 64 hops";
inline constexpr std::string_view pointer_cycle = "pointer chain cycle";
inline constexpr std::string_view address_overflow = "pointer chain offset overflow";
inline constexpr std::string_view pointer_invalid = "pointer is null or noncanonical";

inline constexpr std::string_view snapshot_range = "invalid snapshot range";
inline constexpr std::string_view snapshot_process_changed = "process changed during snapshot";
inline constexpr std::string_view snapshot_progress = "invalid snapshot range/progress";
inline constexpr std::string_view read_overflow = "read address overflow";
inline constexpr std::string_view reads_scope = "reads overlap or exceed snapshot scope";
inline constexpr std::string_view coverage_order =
    "coverage must be ordered, contiguous and within scope";
inline constexpr std::string_view coverage_short =
    "coverage does not account for full requested scope";
inline constexpr std::string_view bytes_in_gap = "actual read bytes were classified as a gap";
inline constexpr std::string_view bytes_uncovered = "read bytes lack coverage";
inline constexpr std::string_view coverage_total =
    "complete coverage must equal retained read bytes";
inline constexpr std::string_view snapshots_other_process =
    "snapshots belong to different held process instances";
inline constexpr std::string_view snapshot_ranges_differ = "snapshot ranges differ";
inline constexpr std::string_view snapshot_gaps =
    "cannot claim complete difference when either snapshot has missing bytes";
inline constexpr std::string_view difference_limit = "difference result limit out of range";
}  // namespace message

}  // namespace kelbrin::runtime::scan
