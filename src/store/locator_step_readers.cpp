#include "store/locator_step_readers.h"

#include "analysis/coverage.h"
#include "analysis/instruction_index.h"
#include "json/identity_records.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "store/locator_values.h"

namespace kelbrin::store {
const json::Record<analysis::StepResult>& step_result_in_store_record() {
  using namespace json;
  using S = analysis::StepResult;
  static const auto ranges = codec::list(rva_range_record());
  static const auto r = record<S>(
      "StepResult", unknown_keys::skip, field("id", &S::id, codec::text),
      field("ranges", &S::ranges, ranges), field("rangeSource", &S::range_source, codec::text),
      field("values", &S::values, codec::list(located_value_in_store_record())),
      field("coverage", &S::coverage, analysis::json_records::coverage_report_record()),
      field("truncated", &S::truncated, codec::boolean),
      field("complete", &S::complete, codec::boolean),
      field("issues", &S::issues, codec::list(analysis::json_records::analysis_issue_record())));
  return r;
}

json::ReadResult<std::vector<analysis::StepResult>> step_result_from_value(json::Value value) {
  return json::read_value(json::codec::list(step_result_in_store_record()), std::move(value));
}

json::ReadResult<std::vector<analysis::LocatorIssue>> locator_issue_from_value(json::Value value) {
  return json::read_value(json::codec::list(analysis::json_records::analysis_issue_record()),
                          std::move(value));
}

json::ReadResult<analysis::ModuleIdentity> module_identity_from_value_in_store(json::Value value) {
  return json::read_value(analysis::json_records::module_name_sha_record(), std::move(value));
}

}  // namespace kelbrin::store
