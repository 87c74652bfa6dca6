// The command line's readers of memory documents and their elements: the
// snapshot, value scan and runtime recording documents as `validate`, the
// memory commands and replays read them, and the element lists those
// documents share. Each is the runtime record's own reader under the name
// the command line uses; all are tolerant (unknown keys skipped unread) and
// answer the record or one refusal text, which callers report as
// JSON_INVALID without position.
#pragma once

#include <vector>

#include "json/record_fwd.h"
#include "json/value.h"
#include "runtime/memory_records.h"
#include "runtime/memory_snapshot_document.h"
#include "runtime/process_records.h"
#include "runtime/recorded_event.h"
#include "runtime/value_scan_document.h"

namespace kelbrin::runtime {

json::ReadResult<std::vector<ValueCandidate>> cli_value_candidate_list_from_value(
    json::Value value);
json::ReadResult<std::vector<Coverage>> cli_coverage_list_from_value(json::Value value);
json::ReadResult<std::vector<ReadResult>> cli_read_result_list_from_value(json::Value value);
json::ReadResult<ProcessIdentity> cli_process_identity_from_value(json::Value value);
json::ReadResult<std::vector<RecordedEvent>> cli_recorded_event_list_from_value(json::Value value);

json::ReadResult<Snapshot> cli_memory_snapshot_from_value(json::Value value);
json::ReadResult<ValueScan> cli_value_scan_from_value(json::Value value);
json::ReadResult<Recording> cli_recording_from_value(json::Value value);

}  // namespace kelbrin::runtime
