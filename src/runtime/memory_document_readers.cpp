#include "runtime/memory_document_readers.h"

namespace kelbrin::runtime {

json::ReadResult<std::vector<ValueCandidate>> cli_value_candidate_list_from_value(
    json::Value value) {
  return value_candidates_from_json(std::move(value));
}

json::ReadResult<std::vector<Coverage>> cli_coverage_list_from_value(json::Value value) {
  return coverage_list_from_json(std::move(value));
}

json::ReadResult<std::vector<ReadResult>> cli_read_result_list_from_value(json::Value value) {
  return read_results_from_json(std::move(value));
}

json::ReadResult<ProcessIdentity> cli_process_identity_from_value(json::Value value) {
  return process_identity_from_json(std::move(value));
}

json::ReadResult<std::vector<RecordedEvent>> cli_recorded_event_list_from_value(json::Value value) {
  return recorded_events_from_json(std::move(value));
}

json::ReadResult<Snapshot> cli_memory_snapshot_from_value(json::Value value) {
  return memory_snapshot_from_json(std::move(value));
}

json::ReadResult<ValueScan> cli_value_scan_from_value(json::Value value) {
  return value_scan_from_json(std::move(value));
}

json::ReadResult<Recording> cli_recording_from_value(json::Value value) {
  return recording_from_json(std::move(value));
}

}  // namespace kelbrin::runtime
