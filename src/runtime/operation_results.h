// The JSON forms of runtime operation results: the record-consuming writers
// that hand a record to its owner's writer, and the forms only runtime
// operations produce (snapshot differences, pointer chains, pointer search
// results, read usage, process candidates, signed offsets) with the reader
// of a pointer chain's offset list.
//
// Numbers are JSON integers at full 64-bit precision, addresses held as
// numbers are address text, texts are written as held. No writer fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record_fwd.h"
#include "json/value.h"
#include "runtime/memory_records.h"
#include "runtime/memory_snapshot_document.h"
#include "runtime/process_records.h"
#include "runtime/value_scan_document.h"

namespace kelbrin::runtime {

/// One difference of two snapshots: an address text and the bytes before
/// and after as lower-case hexadecimal.
struct SnapshotDifference {
  std::string address;
  std::string beforeHex;
  std::string afterHex;
  friend bool operator==(const SnapshotDifference&, const SnapshotDifference&) = default;
};

struct PointerSearchResult {
  std::vector<std::string> matches;
  json::TextMap<std::string> matchedData;
  std::vector<Coverage> coverage;
  bool truncated = false;
  std::uint64_t nextAddress = 0;
  std::string requestedStart;
  std::string requestedEnd;
  friend bool operator==(const PointerSearchResult&, const PointerSearchResult&) = default;
};

/// What a session consumed of its budgets.
struct ReadUsage {
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;
  std::uint64_t iterations = 0;
  friend bool operator==(const ReadUsage&, const ReadUsage&) = default;
};

/// One running client offered by `targets`; `path` empty when unreadable.
struct ProcessCandidate {
  std::uint32_t pid = 0;
  std::string name;
  std::string path;
  friend bool operator==(const ProcessCandidate&, const ProcessCandidate&) = default;
};

const json::Record<SnapshotDifference>& snapshot_difference_record();
const json::Record<PointerSearchResult>& pointer_search_result_record();
const json::Record<ReadUsage>& read_usage_record();
const json::Record<ProcessCandidate>& process_candidate_record();

// Record-consuming writers: the record is taken over and written by its
// owner's writer, unchanged.
json::Value read_result_into_json(ReadResult result);
json::Value region_report_into_json(RegionReport report);
json::Value process_identity_into_json(ProcessIdentity identity);
json::Value module_into_json(Module module);
json::Value modules_into_json(std::vector<Module> modules);
json::Value memory_snapshot_into_json(Snapshot snapshot);
json::Value value_scan_into_json(ValueScan scan);
json::Value runtime_error_into_json(Error error);

json::Value diff_values_to_json(std::vector<SnapshotDifference> differences);
json::Value pointer_chain_to_json(std::vector<std::string> addresses);
json::Value pointer_search_result_to_json(PointerSearchResult result);
json::Value strings_to_json_array(const std::vector<std::string>& texts);
json::Value serialize_value_map(const json::TextMap<json::Value>& map);
json::Value module_map_to_json(const json::TextMap<Module>& modules);
json::Value read_usage_to_json(const ReadUsage& usage);
json::Value process_candidates_to_json(const std::vector<ProcessCandidate>& candidates);
json::Value signed_offsets_to_json(const std::vector<std::int64_t>& offsets);
/// {"Ok": identity} or {"Err": error}.
json::Value process_identity_result_to_json(const Result<ProcessIdentity>& result);

/// The `offsets` of a pointer chain request: unsigned JSON integers only
/// (no texts), in array order.
json::ReadResult<std::vector<std::uint64_t>> u64_list_from_json(json::Value value);

}  // namespace kelbrin::runtime
