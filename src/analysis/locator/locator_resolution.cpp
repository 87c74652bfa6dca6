#include "analysis/locator/locator_resolution.h"

#include "json/identity_records.h"
#include "json/record.h"
#include "json/record_codecs.h"

namespace kelbrin::analysis {
namespace json_records {

using namespace json;

const Record<LocatedValue>& located_value_record() {
  using V = LocatedValue;
  static const auto r =
      record<V>("LocatedValue", unknown_keys::skip, field("kind", &V::kind, codec::text),
                field("value", &V::value, codec::text), field("width", &V::width, codec::u16),
                field("signed", &V::is_signed, codec::boolean), field("rva", &V::rva, codec::u32),
                field("functionRva", &V::function_rva, codec::optional(codec::u32)));
  return r;
}

const Record<StepResult>& step_result_record() {
  using S = StepResult;
  static const auto ranges = codec::list(rva_range_record());
  static const auto r = record<S>(
      "StepResult", unknown_keys::skip, field("id", &S::id, codec::text),
      field("ranges", &S::ranges, ranges), field("rangeSource", &S::range_source, codec::text),
      field("values", &S::values, codec::list(located_value_record())),
      field("coverage", &S::coverage, coverage_report_record()),
      field("truncated", &S::truncated, codec::boolean),
      field("complete", &S::complete, codec::boolean),
      field("issues", &S::issues, codec::list(analysis_issue_record())));
  return r;
}

const Record<MatchEvidenceStep>& match_evidence_step_record() {
  using S = MatchEvidenceStep;
  static const auto r = record<S>("MatchEvidenceStep", unknown_keys::skip, field("route", &S::route, codec::text),
                                  field("viaSource", &S::via_source, codec::u32),
                                  field("viaTarget", &S::via_target, codec::u32),
                                  field("ordinal", &S::ordinal, codec::u32));
  return r;
}

const Record<MatchJudgement>& match_judgement_record() {
  using J = MatchJudgement;
  static const auto r = record<J>(
      "MatchJudgement", unknown_keys::skip, field("of", &J::of, codec::text),
      field("verdict", &J::verdict, codec::text), field("sourceFunction", &J::source_function, codec::u32),
      field("answeredFunction", &J::answered_function, codec::optional(codec::u32)),
      field("partner", &J::partner, codec::optional(codec::u32)),
      field("evidence", &J::evidence, codec::list(match_evidence_step_record())));
  return r;
}

const Record<LocatorResolution>& locator_resolution_record() {
  using R = LocatorResolution;
  static const auto r = record<R>(
      "LocatorResolution", unknown_keys::skip, field("schema", &R::schema, codec::text),
      field("methodId", &R::method_id, codec::text),
      field("methodVersion", &R::method_version, codec::u32),
      field("identity", &R::identity, build_identity_record()),
      field("moduleIdentity", &R::module_identity, module_name_sha_record()),
      field("value", &R::value, codec::optional(located_value_record())),
      field("values", &R::values, codec::list(located_value_record())),
      field("steps", &R::steps, codec::list(step_result_record())),
      field("issues", &R::issues, codec::list(analysis_issue_record())),
      field("complete", &R::complete, codec::boolean),
      field("inputClosure", &R::input_closure, codec::list(input_file_identity_record())),
      field("matching", &R::matching, codec::optional(codec::list(match_judgement_record())),
            presence::defaulted_optional, write_rule::omit_if_absent));
  return r;
}

}  // namespace json_records

void hold_back_answer(LocatorResolution& resolution, LocatorIssue issue) {
  resolution.issues.push_back(std::move(issue));
  resolution.complete = false;
  resolution.value.reset();
}

json::Value located_value_to_value(const LocatedValue& value) {
  return json::write(json_records::located_value_record(), value);
}

Result<json::Value> locator_resolution_to_value(const LocatorResolution& resolution) {
  auto value = json::write_checked(json_records::locator_resolution_record(), resolution);
  if (!value) return fail(json::error_from_json(value.error()));
  return std::move(*value);
}

}  // namespace kelbrin::analysis
