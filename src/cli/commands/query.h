// The profile commands that read memory: `query`, `profiles test` and
// `profiles replay` evaluate a profile once; `observe` evaluates it up to
// `--count` times, `--interval-ms` apart, and collects every outcome. All
// four share one body and set the run context to the exact profile,
// parameters and field selection the answer depends on.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/runtime/runtime_context.h"

namespace kelbrin::cli {

/// Observations of `observe` when `--count` is not given.
inline constexpr std::uint64_t default_observe_count = 10;
/// Most observations one `observe` takes: bounds the answer and the run time.
inline constexpr std::uint64_t max_observe_count = 100000;
/// Consecutive failed observations after which `observe` stops by default.
inline constexpr std::uint64_t default_max_consecutive_failures = 3;

namespace error_code {
inline constexpr std::string_view observe_limit = "OBSERVE_LIMIT";
inline constexpr std::string_view replay_profile_changed = "REPLAY_PROFILE_CHANGED";
}  // namespace error_code

namespace profile_command_message {
inline constexpr std::string_view count_range = "count must be 1..100000";
inline constexpr std::string_view profile_changed = "profile content differs from recording";
}  // namespace profile_command_message

/// One evaluation's profile query result (count 1), or for `observe` with
/// a count above 1 {observations, requested, completed}.
Result<json::Value> run_profile_command(RuntimeCommandContext& context);

}  // namespace kelbrin::cli
