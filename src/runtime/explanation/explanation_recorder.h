// The explanation recorder of a profile run: the causal steps (roots,
// pointers, lookups, guards, decodes, program steps, re-reads) from which a
// read explanation is later built, each filed under the field being read
// and citing the raw events the session recorded for it.
//
// A recorder holds at most `max_steps` steps; the step that would pass the
// bound closes it, is dropped, and every later step is dropped too, so a
// trace is either complete up to a point or not taken at all. Callers build
// a step only while `accepts()` is true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"
#include "runtime/read_explanation_document.h"

namespace kelbrin::runtime::explanation {

/// Steps one recorder keeps: a run of a large profile stays explainable,
/// while a runaway program cannot grow the trace without bound.
inline constexpr std::size_t default_max_explanation_steps = 200000;

/// The evidence reference every step ends with.
inline constexpr std::string_view source_profile_reference = "source-profile";

class ExplanationRecorder {
 public:
  explicit ExplanationRecorder(std::size_t max_steps = default_max_explanation_steps)
      : max_steps_(max_steps) {}

  /// True while steps are still taken.
  bool accepts() const { return !closed_; }
  bool closed() const { return closed_; }
  const std::optional<std::string>& current_field() const { return field_; }
  void set_field(std::optional<std::string> field) { field_ = std::move(field); }
  const std::vector<ExplanationStep>& steps() const { return steps_; }
  std::vector<ExplanationStep> take_steps() { return std::move(steps_); }

  /// Appends one step of `kind` for the current field, citing the events
  /// [first_event, event_count) and then the profile source; the step id is
  /// "step:<n>". Past the bound the recorder closes and drops the step.
  void record(std::string_view kind, json::Value input, json::Value output,
              std::string_view status, std::vector<json::Value> checks, std::size_t first_event,
              std::size_t event_count);

 private:
  std::size_t max_steps_;
  bool closed_ = false;
  std::optional<std::string> field_;
  std::vector<ExplanationStep> steps_;
};

/// Events the session has recorded so far (0 when it records none).
std::size_t session_event_count(const MemorySession& session);

/// Whether a step should be built at all: a recorder is there and open.
inline bool recorder_accepts(const ExplanationRecorder* recorder) {
  return recorder != nullptr && recorder->accepts();
}

/// Records one step when the recorder is present and open; drops the
/// arguments otherwise.
void record_explanation_step(const MemorySession& session, ExplanationRecorder* recorder,
                             std::string_view kind, json::Value input, json::Value output,
                             std::string_view status, std::vector<json::Value> checks,
                             std::size_t first_event);

/// The step of a derived field: input {expression, operands}, output the
/// value (null for a failure), status "success" or "failure".
void record_derive_step(const MemorySession& session, ExplanationRecorder* recorder,
                        const json::Value& expression, json::Value operands,
                        const Result<json::Value>& outcome);

/// Sets or clears the field the recorder files its steps under.
void set_explanation_field(ExplanationRecorder* recorder, std::optional<std::string> field);

/// {"id": id, "passed": passed}: the check object most steps carry.
json::Value explanation_check(std::string_view id, bool passed);

}  // namespace kelbrin::runtime::explanation
