#include "store/stage_timing.h"

#include "analysis/locator/locator_resolution.h"
#include "platform/clock.h"
#include "store/records.h"

namespace kelbrin::store {
namespace {

thread_local ImageHashCounters thread_hashing;

constexpr std::string_view binding_record_kind = "binding";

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
  timing.elapsedNanos += now >= start.clock ? now - start.clock : 0;
  timing.calls += 1;
  timing.hashVerificationNanos += hashing.nanos - start.hashing.nanos;
  timing.hashCalls += hashing.calls - start.hashing.calls;
  timing.hashedBytes += hashing.bytes - start.hashing.bytes;
}

Result<StoredRecord> put_binding_record_timed(StageTimings& timings, const Store& store, std::string_view id,
                                              const json::Value& data, const std::vector<AssetRef>& assets) {
  return timed_stage(timings, store_io_stage,
                     [&] { return put_record(store, binding_record_kind, id, data, assets); });
}

Result<json::Value> serialize_resolution_timed(StageTimings& timings, const analysis::LocatorResolution& resolution) {
  return timed_stage(timings, serialization_stage, [&] { return analysis::locator_resolution_to_value(resolution); });
}

}  // namespace kelbrin::store
