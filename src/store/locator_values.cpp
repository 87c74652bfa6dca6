#include "store/locator_values.h"

#include "json/record.h"

namespace kelbrin::store {

const json::Record<LocatedValue>& located_value_in_store_record() {
  using namespace json;
  using V = LocatedValue;
  static const auto r =
      record<V>("LocatedValue", unknown_keys::skip, field("kind", &V::kind, codec::text),
                field("value", &V::value, codec::text), field("width", &V::width, codec::u16),
                field("signed", &V::is_signed, codec::boolean), field("rva", &V::rva, codec::u32),
                field("functionRva", &V::function_rva, codec::optional(codec::u32), presence::defaulted_optional,
                      write_rule::null_if_absent));
  return r;
}

json::ReadResult<LocatedValue> located_value_from_value(json::Value value) {
  return json::read_value(located_value_in_store_record(), std::move(value));
}

json::ReadResult<std::vector<LocatedValue>> located_values_from_value(json::Value value) {
  return json::read_value(json::codec::list(located_value_in_store_record()), std::move(value));
}

json::Value locator_issues_to_value(const std::vector<LocatorIssue>& issues) {
  return json::write(json::codec::list(analysis::json_records::analysis_issue_record()), issues);
}

json::Value coverage_report_to_value_in_store(const analysis::CoverageReport& report) {
  return analysis::coverage_report_to_value(report);
}

}  // namespace kelbrin::store
