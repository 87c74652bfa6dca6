// The value scan document ("kelbrin.value-scan.v2") as the runtime writes
// and reads it: one round of a value scan, its candidates with their
// current bytes and the gaps of the range that were not examined.
//
// Addresses, candidate bytes and the type name are held as texts, unparsed;
// `alignment` and `round` are JSON integers. All eleven members are always
// written. The reader checks kinds only; the catalog's bounds (schema id,
// scalar type names, alignment 1..1048576, round up to 1000000, at most
// 1000000 candidates) belong to validation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.h"
#include "json/value.h"
#include "runtime/memory_records.h"
#include "runtime/process_records.h"

namespace kelbrin::runtime {

inline constexpr std::string_view value_scan_schema = "kelbrin.value-scan.v2";

/// One candidate of a scan: where, and its bytes as hexadecimal text.
struct ValueCandidate {
  std::string address;
  std::string dataHex;
  friend bool operator==(const ValueCandidate&, const ValueCandidate&) = default;
};

struct ValueScan {
  std::string schema;
  std::string start;
  std::string end;
  std::uint64_t alignment = 0;
  std::uint64_t round = 0;
  ProcessIdentity process;
  std::string nextAddress;
  std::string type;  // scalar type name
  std::vector<ValueCandidate> values;
  std::vector<Coverage> gaps;
  bool truncated = false;
  friend bool operator==(const ValueScan&, const ValueScan&) = default;
};

const json::Record<ValueCandidate>& value_candidate_record();
const json::Record<ValueScan>& value_scan_record();

json::Value runtime_value_scan_to_json(const ValueScan& scan);
json::ReadResult<ValueScan> value_scan_from_json(json::Value value);
json::ReadResult<std::vector<ValueCandidate>> value_candidates_from_json(json::Value value);

}  // namespace kelbrin::runtime
