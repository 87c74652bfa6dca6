/*
 * Records what a replay does as a graph of steps, bounded by a step count and a payload size.
 * Memory operations arrive through the session hook and profile evaluation adds its own steps
 * through the free functions; both end in record_step, which links, numbers and stores them. The
 * links come from maps that hold the latest step per field, per address and per field result.
 * Steps must therefore be recorded in the order they happen, with the current field set
 * beforehand.
 */
#include "runtime/explanation/explanation_recorder.h"

#include <algorithm>
#include <limits>
#include <set>

#include "json/writer.h"
#include "runtime/event_log.h"
#include "runtime/explanation/exact_integers.h"
#include "runtime/explanation/field_selection.h"
#include "runtime/process_records.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime::explanation {

namespace {

/// The top-level `address` text of an output, when it has one.
const std::string* address_of(const json::Value& output) {
  // Looks at the top level only: an output wrapped as {"Ok": {...}}, as operation steps have it,
  // yields no address.
  const json::Value* address = output.find("address");
  return address != nullptr && address->is_string() ? &address->as_string() : nullptr;
}

/// Names of the fields a derive expression refers to, ordered by text.
void collect_field_references(const json::Value& value, std::set<std::string>& names) {
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) collect_field_references(element, names);
  } else if (value.is_object()) {
    // An object whose "field" member is text counts as a reference. Operands [{"field": "b"},
    // {"field": "a"}, {"field": "b"}] give a and b, once each.
    const json::Value* field = value.find("field");
    if (field != nullptr && field->is_string()) names.insert(field->as_string());
    // The walk goes on after a hit, since further references may be nested in the other members.
    for (const json::Member& member : value.as_object()) collect_field_references(member.value, names);
  }
}

}  // namespace

// event_pass names its evidence with this same function, so a step's reference finds the matching
// item.
std::string event_reference(std::uint64_t sequence) {
  return "event:" + std::to_string(sequence);
}

// Pads to six digits: 42 becomes "s000042". The equal width makes text order the same as recording
// order, which the sorting in record_step relies on.
std::string step_id(std::size_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return "s" + digits;
}

Result<ExplanationRecorder> ExplanationRecorder::create(std::uint64_t max_steps) {
  if (max_steps < 1 || max_steps > max_explanation_steps)
    return fail(error_code::explanation_limit, std::string(recorder_message::max_steps_range));
  return ExplanationRecorder(max_steps);
}

// Returns the new step's id, or nothing when a limit refuses it. A refused step uses up no id and
// changes no map; only `truncated_` shows that it was dropped.
std::optional<std::string> ExplanationRecorder::record_step(std::string_view kind, json::Value input,
                                                            json::Value output,
                                                            std::string_view status,
                                                            std::vector<json::Value> checks,
                                                            std::vector<std::string> evidence_refs,
                                                            std::vector<std::string> depends_on) {
  if (steps_.size() >= max_steps_) {
    truncated_ = true;
    return std::nullopt;
  }
  // Counts the canonical size of input and output, not of checks or references. The saturating sum
  // cannot wrap round to a small number and slip under the limit.
  const std::uint64_t payload =
      saturating_add(saturating_add(payload_bytes_, json::canonical_json(input).size()),
                     json::canonical_json(output).size());
  if (payload > max_explanation_payload_bytes) {
    truncated_ = true;
    return std::nullopt;
  }
  // Raised only after the test, so a refused step is not charged.
  payload_bytes_ = payload;

  // Steps outside any field share the empty key.
  const std::string key = field_.value_or("");
  // A step follows the last one of its own field or, for the field's first step, the last one
  // outside any field. If s000000 and s000001 ran without a field, the first step of "a" depends
  // on s000001 and its second on that first.
  const auto previous = [&]() -> const std::string* {
    if (auto it = last_step_by_field_.find(key); it != last_step_by_field_.end()) return &it->second;
    if (auto it = last_step_by_field_.find(""); it != last_step_by_field_.end()) return &it->second;
    return nullptr;
  }();
  std::vector<std::string> dependencies;
  dependencies.reserve(depends_on.size() + 2);
  if (previous != nullptr) dependencies.push_back(*previous);
  for (std::string& id : depends_on) dependencies.push_back(std::move(id));
  // Brings repeated ids side by side, as std::unique removes neighbours only.
  std::sort(dependencies.begin(), dependencies.end());
  // A cached root depends on the step that produced its address, listed last.
  const std::string* address = address_of(output);
  if (kind == "cached-root" && address != nullptr) {
    if (auto it = step_by_address_.find(*address); it != step_by_address_.end())
      dependencies.push_back(it->second);
  }
  dependencies.erase(std::unique(dependencies.begin(), dependencies.end()), dependencies.end());

  // The id is the position the step is about to take in `steps_`, so nothing may be appended
  // between here and the push_back.
  std::string id = step_id(steps_.size());
  // Entered after the cached-root lookup above; otherwise such a step would find its own id and
  // depend on itself. A later success at the same address replaces the entry.
  if (status == "success" && address != nullptr) step_by_address_[*address] = id;

  ExplanationStep step;
  step.id = id;
  step.kind = std::string(kind);
  step.field = field_;
  step.dependsOn = std::move(dependencies);
  step.status = std::string(status);
  step.input = encode_exact_integers(input);
  step.output = encode_exact_integers(output);
  step.checks.reserve(checks.size());
  for (const json::Value& check : checks) step.checks.push_back(encode_exact_integers(check));
  step.evidenceRefs = std::move(evidence_refs);
  steps_.push_back(std::move(step));

  last_step_by_field_[key] = id;
  // Lets record_derive_step link a derived field to the results it was computed from.
  if (kind == "field-result" && field_) field_result_step_by_field_[*field_] = id;
  return id;
}

void ExplanationRecorder::record_operation_evidence(const RecordedEvent& event) {
  std::string_view kind = "runtime-operation";
  if (event.operation == operation_name::read) {
    kind = "raw-read";
  } else if (event.operation == operation_name::module ||
             event.operation == operation_name::modules) {
    kind = "module-observation";
  } else if (event.operation == operation_name::identity) {
    kind = "process-observation";
  }
  std::string_view status = "success";
  if (!event.response) {
    status = "failure";
  } else if (event.operation == operation_name::read) {
    // A read succeeds only if its response says "complete": true; with false or no such member the
    // step is "partial".
    const json::Value* complete = event.response->find("complete");
    status = complete != nullptr && *complete == json::Value(true) ? "success" : "partial";
  }
  record_step(kind, event.request, runtime_result_to_json(event.response), status, {},
              {event_reference(event.sequence)}, {});
}

std::optional<std::string> ExplanationRecorder::record_profile_step(
    std::string_view kind, json::Value input, json::Value output, std::string_view status,
    std::vector<json::Value> checks, std::size_t first_event, std::size_t event_count) {
  std::vector<std::string> references;
  // The range is half open: first_event 3 and event_count 5 give event:3 and event:4, and equal
  // numbers leave the profile reference alone.
  for (std::size_t e = first_event; e < event_count; ++e) references.push_back(event_reference(e));
  references.emplace_back(source_profile_reference);
  std::vector<std::string> dependencies;
  // A consistency check rests on the bytes seen earlier, so it depends on each raw read that
  // returned `beforeHex` at that address, not just the latest.
  if (kind == "consistency-check") {
    const json::Value& address = member_or_null(input, "address");
    const json::Value& before = member_or_null(input, "beforeHex");
    for (const ExplanationStep& step : steps_) {
      if (step.kind != "raw-read") continue;
      const json::Value& read = member_or_null(step.output, "Ok");
      if (member_or_null(read, "address") == address && member_or_null(read, "dataHex") == before)
        dependencies.push_back(step.id);
    }
  }
  return record_step(kind, std::move(input), std::move(output), status, std::move(checks),
                     std::move(references), std::move(dependencies));
}

void ExplanationRecorder::record_derive_step(const json::Value& expression, json::Value operands,
                                             const Result<json::Value>& result) {
  std::set<std::string> names;
  collect_field_references(expression, names);
  std::vector<std::string> dependencies;
  // A name without a recorded field result is passed over, so operand fields must be evaluated
  // before the field derived from them.
  for (const std::string& name : names) {
    if (auto it = field_result_step_by_field_.find(name); it != field_result_step_by_field_.end())
      dependencies.push_back(it->second);
  }
  json::Object input;
  input.set("expression", expression);
  input.set("operands", std::move(operands));
  record_step("derive", json::Value(std::move(input)), runtime_result_to_json(result),
              result ? "success" : "failure", {}, {std::string(source_profile_reference)},
              std::move(dependencies));
}

// The hook keeps a reference, so the recorder must neither move nor die while the session can
// still report events. try_candidate removes the hook before it moves its trace.
void attach_explanation_recorder(MemorySession& session, ExplanationRecorder& recorder) {
  session.install_evidence_collector(
      [&recorder](const RecordedEvent& event) { recorder.record_operation_evidence(event); });
}

std::size_t session_event_count(const MemorySession& session) {
  const EventLog* log = session.events();
  // A session without a log counts as having no events, which leaves the event range of a step
  // empty.
  return log != nullptr ? log->size() : 0;
}

void record_explanation_step(const MemorySession& session, ExplanationRecorder* recorder,
                             std::string_view kind, json::Value input, json::Value output,
                             std::string_view status, std::vector<json::Value> checks,
                             std::size_t first_event) {
  if (!recorder_accepts(recorder)) return;
  // The end of the range is read now, so events logged since `first_event` are credited to this
  // step.
  recorder->record_profile_step(kind, std::move(input), std::move(output), status,
                                std::move(checks), first_event, session_event_count(session));
}

void record_derive_step(ExplanationRecorder* recorder, const json::Value& expression,
                        json::Value operands, const Result<json::Value>& outcome) {
  if (recorder == nullptr) return;
  recorder->record_derive_step(expression, std::move(operands), outcome);
}

// The field applies to the steps that follow, until the next call; an empty optional returns to
// steps outside any field.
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
