/*
 * Keeps hashing counters per thread and charges a stage with the difference between two readings
 * of them and of the monotonic clock. The counters only accumulate, so a stage must begin and end
 * on the same thread.
 */
#include "store/stage_timing.h"

#include "platform/clock.h"

namespace kelbrin::store {
namespace {

thread_local ImageHashCounters thread_hashing;

}  // namespace

ImageHashCounters image_hash_counters() { return thread_hashing; }

void count_image_hashing(std::uint64_t nanos, std::uint64_t bytes) {
  thread_hashing.nanos += nanos;
  thread_hashing.calls += 1;
  thread_hashing.bytes += bytes;
}

TimedStageStart begin_timed_stage() { return {image_hash_counters(), platform::monotonic_nanos()}; }

void end_timed_stage(StageTimings& timings, std::string_view stage, const TimedStageStart& start) {
  const ImageHashCounters hashing = image_hash_counters();
  auto found = timings.find(stage);
  if (found == timings.end()) found = timings.emplace(std::string(stage), StageTiming{}).first;
  const std::uint64_t now = platform::monotonic_nanos();
  StageTiming& timing = found->second;
  // A clock reading below the start adds 0, since the unsigned subtraction would otherwise wrap to
  // a huge time.
  timing.elapsedNanos += now >= start.clock ? now - start.clock : 0;
  timing.calls += 1;
  timing.hashVerificationNanos += hashing.nanos - start.hashing.nanos;
  timing.hashCalls += hashing.calls - start.hashing.calls;
  timing.hashedBytes += hashing.bytes - start.hashing.bytes;
}

}  // namespace kelbrin::store
