// Where one migration run invocation spends its time. The run creates the
// record empty with its start instant, every timed stage adds to it, and
// `build_migration_timings` turns it into the run result's `performance`
// object once, just before the final commit. Stage entries share the
// store's StageTiming record; their hashing counters are the per-thread
// analysis-image counters (analysis/timed_hash.h), so hashing done inside
// the store is not counted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "analysis/timed_hash.h"
#include "json/value.h"
#include "store/stage_timing.h"

namespace kelbrin::migration {

namespace stage {
inline constexpr std::string_view source_load = "sourceLoad";
inline constexpr std::string_view target_load = "targetLoad";
inline constexpr std::string_view hash_verification = "hashVerification";
inline constexpr std::string_view source_verify = "sourceVerify";
inline constexpr std::string_view target_resolve = "targetResolve";
inline constexpr std::string_view serialization = "serialization";
inline constexpr std::string_view store_io = "storeIO";
}  // namespace stage

namespace checkpoint_reason {
inline constexpr std::string_view completed_method = "completed-method";
inline constexpr std::string_view external_handoff = "external-handoff";
inline constexpr std::string_view failure_time_budget = "failure-time-budget";
/// A whole-build matching was kept with the operation: saved at once, so a
/// resume finds it.
inline constexpr std::string_view kept_matching = "kept-matching";
}  // namespace checkpoint_reason

/// Time a failed step's write may be deferred, nanoseconds (10 s): native
/// failures are cheap to recompute after an interruption.
inline constexpr std::uint64_t failure_checkpoint_interval_nanos = 10'000'000'000;

/// What one run did with whole-build matchings (kept_matchings.h).
struct MatchingCounts {
  std::uint64_t built = 0;    // matched anew
  std::uint64_t read = 0;     // read back from the operation
  std::uint64_t refused = 0;  // kept ones found damaged or of other builds
  std::uint64_t unkept = 0;   // built but not kept (the store refused the write)
};

struct MigrationTimings {
  store::StageTimings stages;
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t deferredNativeFailures = 0;
  std::map<std::string, std::uint64_t, std::less<>> immediateByReason;
  MatchingCounts matchings;
};

/// The readings a timed stage starts from.
struct StageStart {
  analysis::HashCounters hashing;
  std::uint64_t clock = 0;
};
StageStart begin_stage();
/// Adds the elapsed time (0 when the clock went back), one call and the
/// growth of the three hashing counters to the entry of `name`.
void end_stage(MigrationTimings& timings, std::string_view name, const StageStart& start);

/// Runs `call`, accounting it to `name` whether it succeeds or fails.
template <class Call>
auto time_stage(MigrationTimings& timings, std::string_view name, Call&& call) -> decltype(call()) {
  const StageStart start = begin_stage();
  auto result = std::forward<Call>(call)();
  end_stage(timings, name, start);
  return result;
}

/// The checkpoint rule after one method step: whether to write now.
/// `last_write_nanos` (monotonic) restarts on every immediate write.
/// Counts the immediate write under its reason, or one deferred failure.
bool checkpoint_now(MigrationTimings& timings, std::string_view reason, std::uint64_t now_nanos,
                    std::uint64_t& last_write_nanos);
/// The reason of a step result: complete, a request or external result, or a failure.
std::string_view checkpoint_reason_of(const json::Value& step_result);

/// The `performance` object of the run; `start_nanos` is the monotonic start.
json::Value build_migration_timings(const MigrationTimings& timings, std::uint64_t start_nanos);

}  // namespace kelbrin::migration
