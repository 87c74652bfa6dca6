// The memory commands that call the scan and snapshot services, or the
// session's read, directly: the value-scan form of `memory scan`, `memory
// refine`, `memory pointers`, `memory snapshot` and `memory sample`.
// Options are read in the order listed by each command; the first error
// ends it.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/runtime/runtime_context.h"

namespace kelbrin::cli {

/// Candidates of a first value-scan round and hits of a pointer search
/// when `--max-results` is not given.
inline constexpr std::uint64_t default_scan_results = 1024;
/// Largest single read of a snapshot when `--size` is not given (64 KiB).
inline constexpr std::uint64_t default_snapshot_chunk = 65536;
/// Samples of `memory sample` when `--count` is not given.
inline constexpr std::uint64_t default_sample_count = 10;
/// Most samples one `memory sample` takes: bounds the answer and the run time.
inline constexpr std::uint64_t max_sample_count = 100000;
/// Bytes read per sample when `--size` is not given.
inline constexpr std::uint64_t default_sample_size = 8;
/// Milliseconds between samples (and observations) when `--interval-ms` is not given.
inline constexpr std::uint64_t default_interval_ms = 1000;

namespace error_code {
inline constexpr std::string_view filter_invalid = "FILTER_INVALID";
inline constexpr std::string_view sample_limit = "SAMPLE_LIMIT";
inline constexpr std::string_view scan_not_refinable = "SCAN_NOT_REFINABLE";
}  // namespace error_code

namespace memory_scan_message {
inline constexpr std::string_view filter_invalid =
    "changed, unchanged, increased, decreased or equal required";
inline constexpr std::string_view count_range = "count must be 1..100000";
inline constexpr std::string_view search_not_refinable =
    "memory refine needs a value scan (kelbrin.value-scan.v2); a search made with --value, --pattern or "
    "--text is final: it keeps no process identity or scan type to refine against";
inline constexpr std::string_view refine_next_action =
    "memory scan --type <type> --start <address> --end <address> --out scan.json (without --value, --pattern "
    "or --text), then memory refine --input scan.json --filter equal --value <value>";
}  // namespace memory_scan_message

Result<json::Value> run_memory_value_scan(RuntimeCommandContext& context);
Result<json::Value> run_memory_refine(RuntimeCommandContext& context);
Result<json::Value> run_memory_pointers(RuntimeCommandContext& context);
Result<json::Value> run_memory_snapshot(RuntimeCommandContext& context);
Result<json::Value> run_memory_sample(RuntimeCommandContext& context);

/// Waits `interval_ms` between two repetitions of a live run, but never
/// past the session's time budget: a longer sleep could only end in
/// TIME_BUDGET at the next operation, later.
void wait_between_repetitions(const runtime::MemorySession& session, std::uint64_t interval_ms);

}  // namespace kelbrin::cli
