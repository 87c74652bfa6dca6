#include "runtime/memory_snapshot_document.h"

#include "json/record.h"

namespace kelbrin::runtime {

const json::Record<Snapshot>& snapshot_record() {
  using namespace json::codec;
  using json::field;
  static const auto r = json::record<Snapshot>(
      "Snapshot", json::unknown_keys::skip, field("schema", &Snapshot::schema, text),
      field("process", &Snapshot::process, process_identity_record()),
      field("coverage", &Snapshot::coverage, list(coverage_record())),
      field("truncated", &Snapshot::truncated, boolean),
      field("nextAddress", &Snapshot::nextAddress, text),
      field("atomic", &Snapshot::atomic, boolean), field("start", &Snapshot::start, text),
      field("end", &Snapshot::end, text),
      field("reads", &Snapshot::reads, list(read_result_record())));
  return r;
}

json::Value memory_snapshot_to_json(const Snapshot& snapshot) {
  return json::write(snapshot_record(), snapshot);
}

json::ReadResult<Snapshot> memory_snapshot_from_json(json::Value value) {
  return json::read_value(snapshot_record(), std::move(value));
}

}  // namespace kelbrin::runtime
