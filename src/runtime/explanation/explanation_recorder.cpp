#include "runtime/explanation/explanation_recorder.h"

#include <string>

#include "runtime/event_log.h"

namespace kelbrin::runtime::explanation {

void ExplanationRecorder::record(std::string_view kind, json::Value input, json::Value output,
                                 std::string_view status, std::vector<json::Value> checks,
                                 std::size_t first_event, std::size_t event_count) {
  if (closed_) return;
  if (steps_.size() >= max_steps_) {
    closed_ = true;
    return;
  }
  ExplanationStep step;
  step.id = "step:" + std::to_string(steps_.size());
  step.kind = std::string(kind);
  step.field = field_;
  step.status = std::string(status);
  step.input = std::move(input);
  step.output = std::move(output);
  step.checks = std::move(checks);
  for (std::size_t e = first_event; e < event_count; ++e) {
    step.evidenceRefs.push_back("event:" + std::to_string(e));
  }
  step.evidenceRefs.emplace_back(source_profile_reference);
  steps_.push_back(std::move(step));
}

std::size_t session_event_count(const MemorySession& session) {
  const EventLog* log = session.events();
  return log != nullptr ? log->size() : 0;
}

void record_explanation_step(const MemorySession& session, ExplanationRecorder* recorder,
                             std::string_view kind, json::Value input, json::Value output,
                             std::string_view status, std::vector<json::Value> checks,
                             std::size_t first_event) {
  if (!recorder_accepts(recorder)) return;
  recorder->record(kind, std::move(input), std::move(output), status, std::move(checks),
                   first_event, session_event_count(session));
}

void record_derive_step(const MemorySession& session, ExplanationRecorder* recorder,
                        const json::Value& expression, json::Value operands,
                        const Result<json::Value>& outcome) {
  if (!recorder_accepts(recorder)) return;
  json::Object input;
  input.set("expression", expression);
  input.set("operands", std::move(operands));
  const std::size_t now = session_event_count(session);
  recorder->record("derive", json::Value(std::move(input)), outcome ? *outcome : json::Value(),
                   outcome ? "success" : "failure", {}, now, now);
}

void set_explanation_field(ExplanationRecorder* recorder, std::optional<std::string> field) {
  if (recorder != nullptr) recorder->set_field(std::move(field));
}

json::Value explanation_check(std::string_view id, bool passed) {
  json::Object check;
  check.set("id", id);
  check.set("passed", passed);
  return json::Value(std::move(check));
}

}  // namespace kelbrin::runtime::explanation
