#include "runtime/operation_results.h"

#include "json/identity_records.h"
#include "json/record.h"
#include "json/record_outcome.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime {

using json::field;
using json::unknown_keys;

const json::Record<SnapshotDifference>& snapshot_difference_record() {
  using namespace json::codec;
  static const auto r =
      json::record<SnapshotDifference>("SnapshotDifference", unknown_keys::skip,
                                       field("address", &SnapshotDifference::address, text),
                                       field("beforeHex", &SnapshotDifference::beforeHex, text),
                                       field("afterHex", &SnapshotDifference::afterHex, text));
  return r;
}

const json::Record<PointerSearchResult>& pointer_search_result_record() {
  using namespace json::codec;
  using P = PointerSearchResult;
  static const auto r = json::record<P>("PointerSearchResult", unknown_keys::skip,
                                        field("matches", &P::matches, list(text)),
                                        field("matchedData", &P::matchedData, map(text)),
                                        field("coverage", &P::coverage, list(coverage_record())),
                                        field("truncated", &P::truncated, boolean),
                                        field("nextAddress", &P::nextAddress, codec::address),
                                        field("requestedStart", &P::requestedStart, text),
                                        field("requestedEnd", &P::requestedEnd, text));
  return r;
}

const json::Record<ReadUsage>& read_usage_record() {
  using namespace json::codec;
  static const auto r = json::record<ReadUsage>(
      "ReadUsage", unknown_keys::skip, field("reads", &ReadUsage::reads, u64),
      field("bytes", &ReadUsage::bytes, u64), field("iterations", &ReadUsage::iterations, u64));
  return r;
}

const json::Record<ProcessCandidate>& process_candidate_record() {
  using namespace json::codec;
  static const auto r = json::record<ProcessCandidate>(
      "ProcessCandidate", unknown_keys::skip, field("pid", &ProcessCandidate::pid, u32),
      field("name", &ProcessCandidate::name, text), field("path", &ProcessCandidate::path, text));
  return r;
}

json::Value read_result_into_json(ReadResult result) { return read_result_to_json(result); }
json::Value region_report_into_json(RegionReport report) { return region_report_to_json(report); }
json::Value process_identity_into_json(ProcessIdentity identity) {
  return runtime_process_identity_to_json(identity);
}
json::Value module_into_json(Module module) { return module_to_json(module); }
json::Value modules_into_json(std::vector<Module> modules) {
  return json::write(json::codec::list(module_record()), modules);
}
json::Value memory_snapshot_into_json(Snapshot snapshot) {
  return memory_snapshot_to_json(snapshot);
}
json::Value value_scan_into_json(ValueScan scan) { return runtime_value_scan_to_json(scan); }
json::Value runtime_error_into_json(Error error) { return runtime_error_to_json(error); }

json::Value diff_values_to_json(std::vector<SnapshotDifference> differences) {
  return json::write(json::codec::list(snapshot_difference_record()), differences);
}

json::Value pointer_chain_to_json(std::vector<std::string> addresses) {
  return strings_to_json_array(addresses);
}

json::Value pointer_search_result_to_json(PointerSearchResult result) {
  return json::write(pointer_search_result_record(), result);
}

json::Value strings_to_json_array(const std::vector<std::string>& texts) {
  return json::write(json::codec::list(json::codec::text), texts);
}

json::Value serialize_value_map(const json::TextMap<json::Value>& map) {
  return json::write(json::codec::map(json::codec::any_value), map);
}

json::Value module_map_to_json(const json::TextMap<Module>& modules) {
  return json::write(json::codec::map(module_record()), modules);
}

json::Value read_usage_to_json(const ReadUsage& usage) {
  return json::write(read_usage_record(), usage);
}

json::Value process_candidates_to_json(const std::vector<ProcessCandidate>& candidates) {
  return json::write(json::codec::list(process_candidate_record()), candidates);
}

json::Value signed_offsets_to_json(const std::vector<std::int64_t>& offsets) {
  return json::write(json::codec::list(json::codec::i64), offsets);
}

json::Value process_identity_result_to_json(const Result<ProcessIdentity>& result) {
  return json::write(json::codec::outcome(process_identity_record(), json::error_record()), result);
}

json::ReadResult<std::vector<std::uint64_t>> u64_list_from_json(json::Value value) {
  return json::read_value(json::codec::list(json::codec::u64), std::move(value));
}

}  // namespace kelbrin::runtime
