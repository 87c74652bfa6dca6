#include "runtime/value_scan_document.h"

#include "json/record.h"

namespace kelbrin::runtime {

using json::field;

const json::Record<ValueCandidate>& value_candidate_record() {
  using namespace json::codec;
  static const auto r = json::record<ValueCandidate>(
      "ValueCandidate", json::unknown_keys::skip, field("address", &ValueCandidate::address, text),
      field("dataHex", &ValueCandidate::dataHex, text));
  return r;
}

const json::Record<ValueScan>& value_scan_record() {
  using namespace json::codec;
  static const auto r = json::record<ValueScan>(
      "ValueScan", json::unknown_keys::skip, field("schema", &ValueScan::schema, text),
      field("start", &ValueScan::start, text), field("end", &ValueScan::end, text),
      field("alignment", &ValueScan::alignment, usize), field("round", &ValueScan::round, u64),
      field("process", &ValueScan::process, process_identity_record()),
      field("nextAddress", &ValueScan::nextAddress, text), field("type", &ValueScan::type, text),
      field("values", &ValueScan::values, list(value_candidate_record())),
      field("gaps", &ValueScan::gaps, list(coverage_record())),
      field("truncated", &ValueScan::truncated, boolean));
  return r;
}

json::Value runtime_value_scan_to_json(const ValueScan& scan) {
  return json::write(value_scan_record(), scan);
}

json::ReadResult<ValueScan> value_scan_from_json(json::Value value) {
  return json::read_value(value_scan_record(), std::move(value));
}

json::ReadResult<std::vector<ValueCandidate>> value_candidates_from_json(json::Value value) {
  return json::read_value(json::codec::list(value_candidate_record()), std::move(value));
}

}  // namespace kelbrin::runtime
