// Where a migration run spends its time: one record of counters per stage
// name, filled by timed calls. Each thread also keeps running counters of
// its own file hashing, which the hashing code advances; a timed call adds
// the change of those counters during the call to its stage, so hashing
// time is nested inside the stage's elapsed time and can be shown apart.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"

namespace kelbrin::store {

struct StageTiming {
  std::uint64_t elapsedNanos = 0;
  std::uint64_t calls = 0;
  std::uint64_t hashVerificationNanos = 0;
  std::uint64_t hashCalls = 0;
  std::uint64_t hashedBytes = 0;
};
/// One record per stage name, created with zero counters on first use.
using StageTimings = std::map<std::string, StageTiming, std::less<>>;

/// The calling thread's file hashing so far.
struct ImageHashCounters {
  std::uint64_t nanos = 0;
  std::uint64_t calls = 0;
  std::uint64_t bytes = 0;
};
ImageHashCounters image_hash_counters();
/// Advances the calling thread's counters by one hashing call.
void count_image_hashing(std::uint64_t nanos, std::uint64_t bytes);

inline constexpr std::string_view store_io_stage = "storeIO";
inline constexpr std::string_view serialization_stage = "serialization";

/// The readings a timed call starts from.
struct TimedStageStart {
  ImageHashCounters hashing;
  std::uint64_t clock = 0;
};
TimedStageStart begin_timed_stage();
/// Adds the time since `start`, one call and the hashing since `start` to
/// `stage` (created with zero counters when missing).
void end_timed_stage(StageTimings& timings, std::string_view stage, const TimedStageStart& start);

/// Runs `call` and accounts it to `stage`, whether it succeeds or fails.
/// Returns what it returns.
template <class Call>
auto timed_stage(StageTimings& timings, std::string_view stage, Call&& call) -> decltype(call()) {
  const TimedStageStart start = begin_timed_stage();
  auto result = std::forward<Call>(call)();
  end_timed_stage(timings, stage, start);
  return result;
}

}  // namespace kelbrin::store
