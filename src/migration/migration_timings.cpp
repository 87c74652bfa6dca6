#include "migration/migration_timings.h"

#include <array>
#include <cmath>

#include "platform/clock.h"

namespace kelbrin::migration {
namespace {

constexpr std::array<std::string_view, 7> reported_stages = {
    stage::source_load,   stage::target_load,   stage::hash_verification, stage::source_verify,
    stage::target_resolve, stage::serialization, stage::store_io};

constexpr std::string_view checkpoint_policy =
    "completed steps and external handoffs persist immediately; native failure diagnostics persist at final "
    "commit or after a 10-second analysis budget and are recomputed after interruption";

constexpr std::string_view timing_rules =
    "Stage elapsed times are disjoint. Hash counters measure AnalysisImage hashing only, not Store internal "
    "hashing. hashVerificationMs is nested in each stage and must not be added again. sourceVerify includes "
    "internal error construction; serialization measures returned resolution conversion. storeIO includes the "
    "store's internal serialization and hash validation. Final commit and stdout rendering are excluded from "
    "this persisted measurement.";

std::uint64_t since(std::uint64_t start, std::uint64_t now) { return now >= start ? now - start : 0; }

json::Value millis(std::uint64_t nanos) {
  const double ms = static_cast<double>(nanos) / 1000000.0;
  return std::isfinite(ms) ? json::Value(ms) : json::Value();
}

json::Value stage_object(const store::StageTiming& t) {
  return json::make_object({
      {"elapsedMs", millis(t.elapsedNanos)},
      {"calls", json::Value(t.calls)},
      {"hashVerificationMs", millis(t.hashVerificationNanos)},
      {"exclusiveNonHashMs", millis(since(t.hashVerificationNanos, t.elapsedNanos))},
      {"hashCalls", json::Value(t.hashCalls)},
      {"hashedBytes", json::Value(std::to_string(t.hashedBytes))},
  });
}

bool has_member(const json::Value& value, std::string_view name) {
  return value.is_object() && value.as_object().contains(name);
}

}  // namespace

StageStart begin_stage() { return {analysis::hash_counters_snapshot(), platform::monotonic_nanos()}; }

void end_stage(MigrationTimings& timings, std::string_view name, const StageStart& start) {
  const std::uint64_t now = platform::monotonic_nanos();
  const analysis::HashCounters hashing = analysis::hash_counters_snapshot();
  auto found = timings.stages.find(name);
  if (found == timings.stages.end()) found = timings.stages.emplace(std::string(name), store::StageTiming{}).first;
  store::StageTiming& t = found->second;
  t.elapsedNanos += since(start.clock, now);
  t.calls += 1;
  t.hashVerificationNanos += since(start.hashing.hash_nanos, hashing.hash_nanos);
  t.hashCalls += since(start.hashing.hash_calls, hashing.hash_calls);
  t.hashedBytes += since(start.hashing.hashed_bytes, hashing.hashed_bytes);
}

std::string_view checkpoint_reason_of(const json::Value& step_result) {
  const json::Value* complete = step_result.is_object() ? step_result.as_object().find("complete") : nullptr;
  if (complete && complete->is_bool() && complete->as_bool()) return checkpoint_reason::completed_method;
  if (has_member(step_result, "requestId") || has_member(step_result, "externalResult")) {
    return checkpoint_reason::external_handoff;
  }
  return checkpoint_reason::failure_time_budget;
}

bool checkpoint_now(MigrationTimings& timings, std::string_view reason, std::uint64_t now_nanos,
                    std::uint64_t& last_write_nanos) {
  const bool deferrable = reason == checkpoint_reason::failure_time_budget;
  // Whole seconds: 9.9 s since the last write still defers.
  const std::uint64_t whole_seconds = since(last_write_nanos, now_nanos) / 1000000000;
  if (deferrable && whole_seconds * 1000000000 < failure_checkpoint_interval_nanos) {
    ++timings.deferredNativeFailures;
    return false;
  }
  ++timings.immediateByReason[std::string(reason)];
  last_write_nanos = now_nanos;
  return true;
}

json::Value build_migration_timings(const MigrationTimings& timings, std::uint64_t start_nanos) {
  const std::uint64_t elapsed = since(start_nanos, platform::monotonic_nanos());
  std::uint64_t attributed = 0;
  for (const auto& [name, t] : timings.stages) attributed += t.elapsedNanos;
  const std::uint64_t unattributed = since(attributed, elapsed);

  json::Object stages;
  for (std::string_view name : reported_stages) {
    auto found = timings.stages.find(name);
    stages.set(std::string(name), stage_object(found == timings.stages.end() ? store::StageTiming{} : found->second));
  }
  json::Object by_reason;
  for (const auto& [reason, count] : timings.immediateByReason) by_reason.set(reason, json::Value(count));
  const std::uint64_t wall = since(start_nanos, platform::monotonic_nanos());
  return json::make_object({
      {"scope", json::Value("this-resume-invocation")},
      {"wallMs", millis(wall)},
      {"unattributedMs", millis(unattributed)},
      {"stages", json::Value(std::move(stages))},
      {"matchings", json::make_object({{"built", json::Value(timings.matchings.built)},
                                       {"read", json::Value(timings.matchings.read)},
                                       {"refused", json::Value(timings.matchings.refused)},
                                       {"unkept", json::Value(timings.matchings.unkept)},
                                       {"scope", json::Value("whole-build-matchings-kept-with-the-operation")}})},
      {"imageCache", json::make_object({{"hits", json::Value(timings.hits)},
                                        {"misses", json::Value(timings.misses)},
                                        {"scope", json::Value("immutable-snapshots-within-this-invocation")}})},
      {"checkpoints", json::make_object({{"deferredNativeFailures", json::Value(timings.deferredNativeFailures)},
                                         {"immediateByReason", json::Value(std::move(by_reason))},
                                         {"policy", json::Value(checkpoint_policy)}})},
      {"timingRules", json::Value(timing_rules)},
  });
}

}  // namespace kelbrin::migration
