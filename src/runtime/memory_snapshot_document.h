// The memory snapshot document ("kelbrin.memory-snapshot.v2") as the
// runtime writes and reads it: the raw reads of one address range, the
// process they came from and the coverage of the range.
//
// `start`, `end` and `nextAddress` are held as the texts the capture made;
// the codec neither parses nor reformats them. All nine members are always
// written. The reader checks kinds only (object or array form, unknown keys
// skipped); the schema id, the address forms and `atomic` false are the
// catalog's and the snapshot checks' to enforce.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/record_fwd.h"
#include "json/value.h"
#include "runtime/memory_records.h"
#include "runtime/process_records.h"

namespace kelbrin::runtime {

inline constexpr std::string_view memory_snapshot_schema = "kelbrin.memory-snapshot.v2";

struct Snapshot {
  std::string schema;
  ProcessIdentity process;
  std::vector<Coverage> coverage;
  bool truncated = false;
  std::string nextAddress;
  bool atomic = false;
  std::string start;
  std::string end;
  std::vector<ReadResult> reads;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

const json::Record<Snapshot>& snapshot_record();

json::Value memory_snapshot_to_json(const Snapshot& snapshot);
json::ReadResult<Snapshot> memory_snapshot_from_json(json::Value value);

}  // namespace kelbrin::runtime
