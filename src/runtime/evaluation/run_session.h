// The memory session as a profile run uses it: the session itself and the
// explanation recorder of the run (none when no explanation is taken). The
// run lowers the session's own limits for its bounded programs and puts the
// saved ones back when it ends (`SavedSessionLimits`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::runtime::evaluation {

struct RunSession {
  MemorySession& session;
  explanation::ExplanationRecorder* recorder = nullptr;

  bool explaining() const { return explanation::recorder_accepts(recorder); }
  std::size_t event_count() const { return explanation::session_event_count(session); }
};

/// Puts a session's limits back as they were when it was made.
class SavedSessionLimits {
 public:
  explicit SavedSessionLimits(MemorySession& session)
      : session_(session), saved_(session.limits()) {}
  ~SavedSessionLimits() { session_.set_limits(saved_); }
  SavedSessionLimits(const SavedSessionLimits&) = delete;
  SavedSessionLimits& operator=(const SavedSessionLimits&) = delete;

 private:
  MemorySession& session_;
  SessionLimits saved_;
};

/// Records one explanation step when the run's recorder takes steps.
void run_record_step(RunSession& run, std::string_view kind, json::Value input, json::Value output,
                     std::string_view status, std::vector<json::Value> checks,
                     std::size_t first_event);

}  // namespace kelbrin::runtime::evaluation
