// The explanation recorder (the trace of a replayed run): the causal steps
// from which a read explanation is built. Three kinds of caller write to it:
// the session's own operations (each recorded event becomes a step, once the
// recorder is attached to the session), the stages of profile evaluation
// (roots, pointers, lookups, decodes, program steps, re-reads, derived
// fields, field results) and, beneath both, `record_step`.
//
// A step's id is "s" and its index in six digits ("s000000"); a refused step
// takes no index. Its dependencies are the latest step of the same field (or
// of no field), the caller's own, for a "cached-root" the step that produced
// its address, and for a "consistency-check" the raw reads it re-checks.
// Inputs, outputs and checks are kept in exact-integer form.
//
// Two bounds: `max_steps` steps and 8 MiB of canonical input and output
// JSON (measured before integer encoding). A step past either is dropped and
// the recorder is marked truncated for good; a later step that still fits
// the payload bound is taken. Evaluation stages build a step only while
// `accepts()` is true (present and not truncated), so a run without a
// recorder, or past a bound, pays nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"
#include "runtime/read_explanation_document.h"
#include "runtime/recorded_event.h"

namespace kelbrin::runtime::explanation {

/// Steps a recorder takes when the caller names no bound.
inline constexpr std::uint64_t default_max_explanation_steps = 10000;
/// Largest step bound: the digits of a step id ("s099999") and the
/// document's step count stay bounded.
inline constexpr std::uint64_t max_explanation_steps = 100000;
/// Bytes of canonical JSON the inputs and outputs of all steps may take
/// (8 MiB): a runaway program cannot grow the trace past what one document holds.
inline constexpr std::uint64_t max_explanation_payload_bytes = 8388608;

/// The evidence reference of the profile document itself.
inline constexpr std::string_view source_profile_reference = "source-profile";

namespace error_code {
inline constexpr std::string_view explanation_limit = "EXPLANATION_LIMIT";
}  // namespace error_code

namespace recorder_message {
inline constexpr std::string_view max_steps_range = "maxSteps must be 1..100000";
}  // namespace recorder_message

/// "event:" and the decimal sequence number: the evidence id of a recorded event.
std::string event_reference(std::uint64_t sequence);
/// "s" and the index in six zero-padded digits.
std::string step_id(std::size_t index);

class ExplanationRecorder {
 public:
  /// EXPLANATION_LIMIT unless `max_steps` is 1..100000.
  static Result<ExplanationRecorder> create(std::uint64_t max_steps);
  ExplanationRecorder() = default;

  /// True while stages should build steps: not truncated.
  bool accepts() const { return !truncated_; }
  bool truncated() const { return truncated_; }
  std::uint64_t max_steps() const { return max_steps_; }
  std::uint64_t payload_bytes() const { return payload_bytes_; }
  const std::optional<std::string>& current_field() const { return field_; }
  void set_field(std::optional<std::string> field) { field_ = std::move(field); }
  const std::vector<ExplanationStep>& steps() const { return steps_; }
  std::vector<ExplanationStep> take_steps() { return std::move(steps_); }

  /// The one writer of steps: the new step's id, or none when a bound
  /// refused it (which marks the recorder truncated).
  std::optional<std::string> record_step(std::string_view kind, json::Value input,
                                         json::Value output, std::string_view status,
                                         std::vector<json::Value> checks,
                                         std::vector<std::string> evidence_refs,
                                         std::vector<std::string> depends_on);

  /// One recorded event as a step ("raw-read", "module-observation",
  /// "process-observation" or "runtime-operation"), citing that event.
  void record_operation_evidence(const RecordedEvent& event);

  /// A profile stage: cites the events [first_event, event_count) and then
  /// the profile; a "consistency-check" also depends on the raw reads whose
  /// address and bytes it re-checks.
  std::optional<std::string> record_profile_step(std::string_view kind, json::Value input,
                                                 json::Value output, std::string_view status,
                                                 std::vector<json::Value> checks,
                                                 std::size_t first_event, std::size_t event_count);

  /// A derived field: input {expression, operands}, output {"Ok"}/{"Err"},
  /// depending on the field-result steps of the fields it names.
  void record_derive_step(const json::Value& expression, json::Value operands,
                          const Result<json::Value>& result);

 private:
  explicit ExplanationRecorder(std::uint64_t max_steps) : max_steps_(max_steps) {}

  std::uint64_t max_steps_ = default_max_explanation_steps;
  std::vector<ExplanationStep> steps_;
  std::optional<std::string> field_;
  std::map<std::string, std::string, std::less<>> last_step_by_field_;
  std::map<std::string, std::string, std::less<>> field_result_step_by_field_;
  std::map<std::string, std::string, std::less<>> step_by_address_;
  std::uint64_t payload_bytes_ = 0;
  bool truncated_ = false;
};

/// Turns the session's event log on and makes every event it records from
/// now on a step of `recorder`. The recorder must outlive the session's use.
void attach_explanation_recorder(MemorySession& session, ExplanationRecorder& recorder);

/// Events the session has recorded so far (0 when it records none).
std::size_t session_event_count(const MemorySession& session);

/// Whether a step should be built at all: a recorder is there and open.
inline bool recorder_accepts(const ExplanationRecorder* recorder) {
  return recorder != nullptr && recorder->accepts();
}

/// Records one profile stage when the recorder is present and open; drops
/// the arguments otherwise.
void record_explanation_step(const MemorySession& session, ExplanationRecorder* recorder,
                             std::string_view kind, json::Value input, json::Value output,
                             std::string_view status, std::vector<json::Value> checks,
                             std::size_t first_event);

/// The step of a derived field, when a recorder is present and open.
void record_derive_step(ExplanationRecorder* recorder, const json::Value& expression,
                        json::Value operands, const Result<json::Value>& outcome);

/// Sets or clears the field the recorder files its steps under.
void set_explanation_field(ExplanationRecorder* recorder, std::optional<std::string> field);

/// {"id": id, "passed": passed}: the check object most steps carry.
json::Value explanation_check(std::string_view id, bool passed);

}  // namespace kelbrin::runtime::explanation
