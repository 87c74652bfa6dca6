// Locator resolutions ("kelbrin.locator-resolution.v2"): what one
// evaluation of a locator method on one analysis input found, step by step,
// with the typed output values, the issues that keep the result from being
// a single complete answer and the files the input was built from.
//
// Every field is always written: `value` and `functionRva` as null when
// absent, empty lists as []; but `matching`, written only where an answer on
// another build was judged against the whole-build matching. Value texts are "0x" plus lower-case hex
// without leading zeros, "-0x" for negatives; the writer copies them as held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/coverage.h"
#include "analysis/instruction_index.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::analysis {

inline constexpr std::string_view locator_resolution_schema = "kelbrin.locator-resolution.v2";

/// One issue of a step: code, step id, reason, ranges, next action.
using LocatorIssue = AnalysisIssue;

struct LocatedValue {
  std::string kind;
  std::string value;
  std::uint16_t width = 32;
  bool is_signed = false;
  std::uint32_t rva = 0;
  std::optional<std::uint32_t> function_rva;
  friend bool operator==(const LocatedValue&, const LocatedValue&) = default;
};

struct StepResult {
  std::string id;
  std::vector<RvaRange> ranges;
  std::string range_source;
  std::vector<LocatedValue> values;
  CoverageReport coverage;
  bool truncated = false;
  bool complete = true;
  std::vector<LocatorIssue> issues;
  friend bool operator==(const StepResult&, const StepResult&) = default;
};

/// One link of the whole-build matching's proof of a pair
/// (function_match/build_matching.h): its route and the pair it went through.
struct MatchEvidenceStep {
  std::string route;
  std::uint32_t via_source = 0;
  std::uint32_t via_target = 0;
  std::uint32_t ordinal = 0;
  friend bool operator==(const MatchEvidenceStep&, const MatchEvidenceStep&) = default;
};

/// What the whole-build matching says of one function of an answer on
/// another build: `of` "answer" (the function the answer lies in),
/// "callee" (the function a branch answer reaches) or "reference" (a
/// function referencing a datum answered: `answered_function`, and
/// `source_function` the one the matching pairs it with, 0 where none);
/// the verdict
/// ("agrees", "contradicts", "disputed", "uncorroborated"); the source
/// function, the answered one (none: the answer lies in no function) and
/// the source function's partner with the chain that proved it.
struct MatchJudgement {
  std::string of;
  std::string verdict;
  std::uint32_t source_function = 0;
  std::optional<std::uint32_t> answered_function;
  std::optional<std::uint32_t> partner;
  std::vector<MatchEvidenceStep> evidence;
  friend bool operator==(const MatchJudgement&, const MatchJudgement&) = default;
};

struct LocatorResolution {
  std::string schema = std::string(locator_resolution_schema);
  std::string method_id;
  std::uint32_t method_version = 0;
  BuildIdentity identity;
  ModuleIdentity module_identity;
  std::optional<LocatedValue> value;
  std::vector<LocatedValue> values;
  std::vector<StepResult> steps;
  std::vector<LocatorIssue> issues;
  bool complete = false;
  std::vector<InputFileIdentity> input_closure;
  std::optional<std::vector<MatchJudgement>> matching;
  friend bool operator==(const LocatorResolution&, const LocatorResolution&) = default;
};

namespace json_records {
const json::Record<LocatedValue>& located_value_record();
const json::Record<StepResult>& step_result_record();
const json::Record<MatchEvidenceStep>& match_evidence_step_record();
const json::Record<MatchJudgement>& match_judgement_record();
const json::Record<LocatorResolution>& locator_resolution_record();
}  // namespace json_records

/// Makes an answer unverified: `issue` added, `complete` false, no value
/// (the candidates stay in `values`).
void hold_back_answer(LocatorResolution& resolution, LocatorIssue issue);

json::Value located_value_to_value(const LocatedValue& value);
/// The document; JSON_INVALID "path contains invalid UTF-8 characters"
/// for an input-closure path without a UTF-8 form (no partial document).
Result<json::Value> locator_resolution_to_value(const LocatorResolution& resolution);

}  // namespace kelbrin::analysis
