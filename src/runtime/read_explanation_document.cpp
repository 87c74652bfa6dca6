#include "runtime/read_explanation_document.h"

#include "json/record.h"

namespace kelbrin::runtime {

using json::field;
using json::presence;

const json::Record<ExplanationStep>& explanation_step_record() {
  using namespace json::codec;
  static const auto r = json::record<ExplanationStep>(
      "ExplanationStep", json::unknown_keys::skip, field("id", &ExplanationStep::id, text),
      field("kind", &ExplanationStep::kind, text),
      field("field", &ExplanationStep::field, optional(text), presence::optional),
      field("dependsOn", &ExplanationStep::dependsOn, list(text)),
      field("status", &ExplanationStep::status, text),
      field("input", &ExplanationStep::input, any_value),
      field("output", &ExplanationStep::output, any_value),
      field("checks", &ExplanationStep::checks, list(any_value)),
      field("evidenceRefs", &ExplanationStep::evidenceRefs, list(text)));
  return r;
}

const json::Record<ExplanationEvidence>& explanation_evidence_record() {
  using namespace json::codec;
  static const auto r = json::record<ExplanationEvidence>(
      "ExplanationEvidence", json::unknown_keys::skip, field("id", &ExplanationEvidence::id, text),
      field("kind", &ExplanationEvidence::kind, text),
      field("source", &ExplanationEvidence::source, text),
      field("pointer", &ExplanationEvidence::pointer, text),
      field("sha256", &ExplanationEvidence::sha256, text),
      field("payload", &ExplanationEvidence::payload, any_value));
  return r;
}

const json::Record<ExplanationMissing>& explanation_missing_record() {
  using namespace json::codec;
  static const auto r =
      json::record<ExplanationMissing>("ExplanationMissing", json::unknown_keys::skip,
                                       field("step", &ExplanationMissing::step, text),
                                       field("code", &ExplanationMissing::code, text),
                                       field("reason", &ExplanationMissing::reason, text),
                                       field("nextAction", &ExplanationMissing::nextAction, text));
  return r;
}

const json::Record<ReadExplanation>& read_explanation_record() {
  using namespace json::codec;
  static const auto r = json::record<ReadExplanation>(
      "ReadExplanation", json::unknown_keys::skip, field("schema", &ReadExplanation::schema, text),
      field("subject", &ReadExplanation::subject, any_value),
      field("result", &ReadExplanation::result, any_value),
      field("status", &ReadExplanation::status, text),
      field("steps", &ReadExplanation::steps, list(explanation_step_record())),
      field("evidence", &ReadExplanation::evidence, list(explanation_evidence_record())),
      field("rawEventRefs", &ReadExplanation::rawEventRefs, list(text)),
      field("missing", &ReadExplanation::missing, list(explanation_missing_record())),
      field("checks", &ReadExplanation::checks, list(any_value)),
      field("limits", &ReadExplanation::limits, any_value),
      field("semanticProof", &ReadExplanation::semanticProof, boolean),
      field("integerEncoding", &ReadExplanation::integerEncoding, text));
  return r;
}

json::Value read_explanation_to_json(const ReadExplanation& explanation) {
  return json::write(read_explanation_record(), explanation);
}

json::ReadResult<ReadExplanation> read_explanation_from_json(json::Value value) {
  return json::read_value(read_explanation_record(), std::move(value));
}

json::ReadResult<std::vector<ExplanationStep>> explanation_steps_from_value(json::Value value) {
  return json::read_value(json::codec::list(explanation_step_record()), std::move(value));
}

json::ReadResult<std::vector<ExplanationEvidence>> explanation_evidence_from_value(
    json::Value value) {
  return json::read_value(json::codec::list(explanation_evidence_record()), std::move(value));
}

json::ReadResult<std::vector<ExplanationMissing>> explanation_missing_from_value(
    json::Value value) {
  return json::read_value(json::codec::list(explanation_missing_record()), std::move(value));
}

json::ReadResult<std::vector<std::string>> explanation_string_list_from_value(json::Value value) {
  return json::read_value(json::codec::list(json::codec::text), std::move(value));
}

json::ReadResult<std::vector<json::Value>> explanation_object_list_from_value(json::Value value) {
  return json::read_value(json::codec::list(json::codec::any_value), std::move(value));
}

Error explanation_evidence_missing_error(std::string_view reference) {
  return new_error(error_code::explanation_evidence_missing, std::string(reference));
}

std::vector<ExplanationStep> retain_entries_with_listed_keys(
    std::vector<ExplanationStep> steps, const std::set<std::string, std::less<>>& ids) {
  std::vector<ExplanationStep> kept;
  for (ExplanationStep& step : steps) {
    if (ids.contains(step.id)) kept.push_back(std::move(step));
  }
  return kept;
}

}  // namespace kelbrin::runtime
