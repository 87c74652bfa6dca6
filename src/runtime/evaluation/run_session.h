// The memory session as a profile run uses it: the session itself, the
// explanation recorder of the run (none when no explanation is taken) and
// the budgets the run lowered for its bounded programs.
//
// The session's own limits are fixed for its life, so a run keeps its
// lowered read, byte and iteration limits here and admits every read and
// loop tick against them first, in the session's own order (cancellation
// and time, then the size of the read, then the budget) and with the
// session's own errors; nothing is charged or recorded for a refusal.
// When the run ends the lowered limits go with it, which is the restore.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::runtime::evaluation {

/// Lowered limits of one run; none = the session's own limit.
struct RunLimits {
  std::optional<std::uint64_t> maxReads;
  std::optional<std::uint64_t> maxBytes;
  std::optional<std::uint64_t> maxIterations;
};

struct RunSession {
  MemorySession& session;
  explanation::ExplanationRecorder* recorder = nullptr;
  RunLimits limits;

  bool explaining() const { return explanation::recorder_accepts(recorder); }
  std::size_t event_count() const { return explanation::session_event_count(session); }
  /// The session's read limit as the run sees it.
  std::uint64_t effective_max_reads() const;
  std::uint64_t effective_max_bytes() const;
  std::uint64_t effective_max_iterations() const;
};

/// `read_exact_bytes` admitted against the run's limits first.
Result<std::string> run_read_exact_bytes(RunSession& run, std::uint64_t address,
                                         std::uint64_t size);
/// `tick_iteration_budget` admitted against the run's iteration limit first.
Result<void> run_tick_iteration(RunSession& run);

/// Records one explanation step when the run's recorder takes steps.
void run_record_step(RunSession& run, std::string_view kind, json::Value input, json::Value output,
                     std::string_view status, std::vector<json::Value> checks,
                     std::size_t first_event);

}  // namespace kelbrin::runtime::evaluation
