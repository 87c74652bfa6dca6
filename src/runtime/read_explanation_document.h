// The read explanation document ("kelbrin.read-explanation.v2") as the
// runtime writes and reads it: the steps that produced one field value of a
// recorded run, the evidence behind them, the raw events they cite and the
// proofs that are missing.
//
// `subject`, `result`, `limits`, a step's `input` and `output`, an evidence
// `payload` and every `checks` element are carried as JSON values, unlooked
// into. All twelve members are always written, a step's absent `field` as
// null. Every member is required on reading (a step's `field` may be absent
// or null); unknown keys are skipped. Shapes, status words, ids and
// references are the read explanations validator's to check.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::runtime {

inline constexpr std::string_view read_explanation_schema = "kelbrin.read-explanation.v2";

namespace error_code {
inline constexpr std::string_view explanation_evidence_missing = "EXPLANATION_EVIDENCE_MISSING";
}  // namespace error_code

struct ExplanationStep {
  std::string id;
  std::string kind;
  std::optional<std::string> field;
  std::vector<std::string> dependsOn;  // ids of other steps
  std::string status;
  json::Value input;
  json::Value output;
  std::vector<json::Value> checks;
  std::vector<std::string> evidenceRefs;  // ids of evidence items
  friend bool operator==(const ExplanationStep&, const ExplanationStep&) = default;
};

struct ExplanationEvidence {
  std::string id;
  std::string kind;
  std::string source;
  std::string pointer;
  std::string sha256;
  json::Value payload;
  friend bool operator==(const ExplanationEvidence&, const ExplanationEvidence&) = default;
};

struct ExplanationMissing {
  std::string step;
  std::string code;
  std::string reason;
  std::string nextAction;
  friend bool operator==(const ExplanationMissing&, const ExplanationMissing&) = default;
};

struct ReadExplanation {
  std::string schema;
  json::Value subject;
  json::Value result;
  std::string status;
  std::vector<ExplanationStep> steps;
  std::vector<ExplanationEvidence> evidence;
  std::vector<std::string> rawEventRefs;
  std::vector<ExplanationMissing> missing;
  std::vector<json::Value> checks;
  json::Value limits;
  bool semanticProof = false;
  std::string integerEncoding;
  friend bool operator==(const ReadExplanation&, const ReadExplanation&) = default;
};

const json::Record<ExplanationStep>& explanation_step_record();
const json::Record<ExplanationEvidence>& explanation_evidence_record();
const json::Record<ExplanationMissing>& explanation_missing_record();
const json::Record<ReadExplanation>& read_explanation_record();

json::Value read_explanation_to_json(const ReadExplanation& explanation);
json::ReadResult<ReadExplanation> read_explanation_from_json(json::Value value);

json::ReadResult<std::vector<ExplanationStep>> explanation_steps_from_value(json::Value value);
json::ReadResult<std::vector<ExplanationEvidence>> explanation_evidence_from_value(
    json::Value value);
json::ReadResult<std::vector<ExplanationMissing>> explanation_missing_from_value(json::Value value);
json::ReadResult<std::vector<std::string>> explanation_string_list_from_value(json::Value value);
json::ReadResult<std::vector<json::Value>> explanation_object_list_from_value(json::Value value);

/// EXPLANATION_EVIDENCE_MISSING with the reference as message, no details.
Error explanation_evidence_missing_error(std::string_view reference);

/// The steps whose `id` is in the set, in their order; the others dropped.
std::vector<ExplanationStep> retain_entries_with_listed_keys(
    std::vector<ExplanationStep> steps, const std::set<std::string, std::less<>>& ids);

}  // namespace kelbrin::runtime
