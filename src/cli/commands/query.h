// The profile commands that read memory: `query`, `profiles test` and
// `profiles replay` evaluate a profile once; `observe` evaluates it up to
// `--count` times, `--interval-ms` apart, and collects every outcome. All
// four share one body and set the run context to the exact profile,
// parameters and field selection the answer depends on.
#pragma once

#include <cstdint>
#include <string_view>

#include "cli/runtime/runtime_context.h"
#include "runtime/profile/profile_loader.h"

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

/// The one profile reader run behind every profile command and a recipe's
/// profile reader: loads and validates the profile, picks the module
/// (`--module`, the profile's `module`, else the client module), binds the
/// `--param` values, selects the fields from the options and evaluates
/// them in the session (`--count` times for `observe`). The run context is
/// the caller's; the profile commands fill it before calling.
Result<json::Value> run_profile_reader(RuntimeCommandContext& context,
                                       const runtime::profile::CompiledProfile& compiled);

}  // namespace kelbrin::cli
