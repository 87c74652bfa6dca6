// A budgeted, read-only memory session: one memory source, the limits every
// metered operation is admitted against, the counters of what was admitted,
// the event log while recording is on, the process identity last validated,
// an optional module observer and the cancel flag.
//
// Admission (`admit_operation`) comes first in every metered operation:
// the cancel flag, then the time budget on the monotonic clock. A refused
// operation moves no counter, calls nothing on the source and records
// nothing. Counters only grow, each only when its own budget check passes.
// A session and its source are used by one thread, one operation at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "runtime/event_log.h"
#include "runtime/memory/memory_source.h"
#include "runtime/process_records.h"

namespace kelbrin::runtime {

/// Metered reads a session admits by default (`--max-reads`).
inline constexpr std::uint64_t default_max_reads = 1000000;
/// Bytes of metered reads a session admits by default: the 64 MiB read budget.
inline constexpr std::uint64_t default_max_bytes = 64ull * 1024 * 1024;
/// Iteration ticks (list nodes, chain hops, refinement steps) by default.
inline constexpr std::uint64_t default_max_iterations = 100000;
/// Results one search returns by default (`--max-results`).
inline constexpr std::uint64_t default_max_results = 1024;
/// Milliseconds from a session's creation to the last admitted operation.
inline constexpr std::uint64_t default_duration_ms = 30000;
/// Bytes of one metered read: 16 MiB, fixed, so one answer stays small.
inline constexpr std::uint64_t max_read_size = 16ull * 1024 * 1024;

namespace error_code {
inline constexpr std::string_view cancelled = "CANCELLED";
inline constexpr std::string_view time_budget = "TIME_BUDGET";
inline constexpr std::string_view read_budget = "READ_BUDGET";
inline constexpr std::string_view iteration_budget = "ITERATION_BUDGET";
}  // namespace error_code

namespace session_message {
inline constexpr std::string_view cancelled = "session cancelled";
inline constexpr std::string_view time_budget = "session time budget exceeded";
inline constexpr std::string_view read_budget = "read/byte budget exceeded";
inline constexpr std::string_view iteration_budget = "iteration budget exceeded";
}  // namespace session_message

/// Set when a session is made; a profile run lowers the read, byte and
/// iteration limits for its duration and puts the saved ones back
/// (`set_limits`). Every value is accepted, 0 included, but `maxReadSize` is
/// never raised above `max_read_size`.
struct SessionLimits {
  std::uint64_t maxReads = default_max_reads;
  std::uint64_t maxBytes = default_max_bytes;
  std::uint64_t maxIterations = default_max_iterations;
  std::uint64_t maxResults = default_max_results;
  std::uint64_t durationMs = default_duration_ms;
  std::uint64_t maxReadSize = max_read_size;  // no option sets it
  friend bool operator==(const SessionLimits&, const SessionLimits&) = default;
};

/// Nanoseconds from a fixed point that never goes back.
using MonotonicClock = std::function<std::uint64_t()>;
/// The platform's monotonic clock.
MonotonicClock system_monotonic_clock();

/// Called with every module file a session touches, once per module
/// (name and hash, ASCII case folded).
using ModuleObserver = std::function<Result<void>(const Module&)>;

struct SessionClocks {
  MonotonicClock monotonic = system_monotonic_clock();
  WallClock wall = system_wall_clock();
};

class MemorySession {
 public:
  /// Starts the time budget now; cannot fail. A `maxReadSize` above
  /// `max_read_size` is lowered to it.
  MemorySession(std::unique_ptr<MemorySource> source, SessionLimits limits,
                SessionClocks clocks = {});

  MemorySession(MemorySession&&) noexcept = default;
  MemorySession& operator=(MemorySession&&) noexcept = default;

  const SessionLimits& limits() const { return limits_; }
  /// Replaces the limits (consumed counters stay); `maxReadSize` is capped
  /// as at construction.
  void set_limits(SessionLimits limits);
  std::uint64_t reads() const { return reads_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t iterations() const { return iterations_; }
  bool cancelled() const { return cancelled_; }
  const std::optional<ProcessIdentity>& held_identity() const { return held_identity_; }
  /// The source itself, for `finish` and `recorded_response` (no admission).
  MemorySource& source() { return *source_; }

  /// Recording: an empty log when none; a present log keeps its events.
  void start_recording(RecordingLimits limits = {});
  bool recording() const { return events_.has_value(); }
  /// The event log, null while not recording.
  EventLog* events() { return events_ ? &*events_ : nullptr; }
  const EventLog* events() const { return events_ ? &*events_ : nullptr; }

  /// Replaces the observer; every module is offered to the new one.
  void attach_module_observer(ModuleObserver observer) {
    observer_ = std::move(observer);
    observed_modules_.clear();
  }
  bool has_module_observer() const { return static_cast<bool>(observer_); }
  /// The evidence collector's hook; turns recording on first.
  void install_evidence_collector(EvidenceHook hook);
  /// Sets the cancel flag for good.
  void cancel() { cancelled_ = true; }

  /// CANCELLED, then TIME_BUDGET (elapsed milliseconds above `durationMs`).
  Result<void> admit_operation() const;
  /// Milliseconds since creation (0 when the clock reads earlier).
  std::uint64_t elapsed_ms() const;

  // Counter moves, each after its own check (used by the session operations
  // and the runtime operation dispatcher).
  /// READ_BUDGET when `reads` reached `maxReads` or `bytes` + size passes
  /// `maxBytes` (or 2^64 - 1); otherwise both move.
  Result<void> charge_read(std::uint64_t size, std::string_view message);
  /// ITERATION_BUDGET when `iterations` reached `maxIterations`.
  Result<void> charge_iteration();

  void hold_identity(ProcessIdentity identity) { held_identity_ = std::move(identity); }
  /// Whether the (name, hash) key, ASCII-lower-cased, was observed.
  bool observed(const Module& module) const;
  void remember_observed(const Module& module);
  /// Calls the observer (one must be attached).
  Result<void> notify_observer(const Module& module) { return observer_(module); }

  /// Appends one event while recording; the outcome is returned unchanged,
  /// unless the log refuses the event (RECORDING_LIMIT).
  RuntimeResult record(std::string_view operation, json::Value request, RuntimeResult outcome);

 private:
  std::unique_ptr<MemorySource> source_;
  SessionLimits limits_;
  SessionClocks clocks_;
  std::uint64_t started_at_ = 0;
  std::optional<EventLog> events_;
  std::optional<ProcessIdentity> held_identity_;
  std::uint64_t reads_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t iterations_ = 0;
  ModuleObserver observer_;
  std::set<std::pair<std::string, std::string>> observed_modules_;
  bool cancelled_ = false;
};

}  // namespace kelbrin::runtime
