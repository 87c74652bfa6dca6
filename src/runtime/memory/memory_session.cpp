#include "runtime/memory/memory_session.h"

#include <algorithm>
#include <limits>

#include "core/text.h"
#include "platform/clock.h"

namespace kelbrin::runtime {

namespace {


std::pair<std::string, std::string> observed_key(const Module& module) {
  return {ascii_lower(module.name), ascii_lower(module.executableSha256)};
}

}  // namespace

MonotonicClock system_monotonic_clock() {
  return [] { return platform::monotonic_nanos(); };
}

MemorySession::MemorySession(std::unique_ptr<MemorySource> source, SessionLimits limits,
                             SessionClocks clocks)
    : source_(std::move(source)), limits_(limits), clocks_(std::move(clocks)) {
  limits_.maxReadSize = std::min(limits_.maxReadSize, max_read_size);
  started_at_ = clocks_.monotonic();
}

void MemorySession::set_limits(SessionLimits limits) {
  limits_ = limits;
  limits_.maxReadSize = std::min(limits_.maxReadSize, max_read_size);
}

void MemorySession::start_recording(RecordingLimits limits) {
  if (!events_) events_.emplace(clocks_.wall, limits);
}

void MemorySession::install_evidence_collector(EvidenceHook hook) {
  start_recording();
  events_->set_evidence(std::move(hook));
}

std::uint64_t MemorySession::elapsed_ms() const {
  const std::uint64_t now = clocks_.monotonic();
  if (now < started_at_) return 0;
  // Whole nanoseconds divided once: no product can overflow.
  return (now - started_at_) / platform::nanos_per_milli;
}

Result<void> MemorySession::admit_operation() const {
  if (cancelled_) return fail(error_code::cancelled, std::string(session_message::cancelled));
  if (elapsed_ms() > limits_.durationMs)
    return fail(error_code::time_budget, std::string(session_message::time_budget));
  return {};
}

Result<void> MemorySession::charge_read(std::uint64_t size, std::string_view message) {
  const bool bytes_overflow = size > std::numeric_limits<std::uint64_t>::max() - bytes_;
  if (reads_ >= limits_.maxReads || bytes_overflow || bytes_ + size > limits_.maxBytes)
    return fail(error_code::read_budget, std::string(message));
  reads_ += 1;
  bytes_ += size;
  return {};
}

Result<void> MemorySession::charge_iteration() {
  if (iterations_ >= limits_.maxIterations)
    return fail(error_code::iteration_budget, std::string(session_message::iteration_budget));
  iterations_ += 1;
  return {};
}

bool MemorySession::observed(const Module& module) const {
  return observed_modules_.contains(observed_key(module));
}

void MemorySession::remember_observed(const Module& module) {
  observed_modules_.insert(observed_key(module));
}

RuntimeResult MemorySession::record(std::string_view operation, json::Value request,
                                    RuntimeResult outcome) {
  return record_session_event(events(), operation, std::move(request), std::move(outcome));
}

}  // namespace kelbrin::runtime
