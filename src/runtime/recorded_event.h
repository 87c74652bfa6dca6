// Recorded events and runtime recordings ("kelbrin.runtime-recording.v2").
//
// A recorded event is one call a memory session made on its memory source:
// its position, the wall-clock time it was appended, the call's name, its
// request and its outcome, and for an aggregated call (a find) the sizes of
// the reads it made. A recording is a session's ordered events.
//
// Document form: {"schema", "events": [event...], "externalMarkers"}; an
// event is {"sequence", "timestampMillis", "operation", "request",
// "response": {"Ok": value} | {"Err": error}, "readSizes"}, `readSizes`
// written only when not empty. Sizes are JSON integers, times decimal text.
// The schema id is fixed: a later incompatible form gets a new id, and
// readers of this one keep reading old recordings.
//
// Reading checks JSON kinds and presence only (object or array form,
// unknown keys skipped); the catalog bounds and the rule that `sequence`
// equals the position belong to validation and to opening a replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"
#include "runtime/process_records.h"

namespace kelbrin::runtime {

inline constexpr std::string_view runtime_recording_schema = "kelbrin.runtime-recording.v2";

/// Names of the memory-source calls that events record.
namespace operation_name {
inline constexpr std::string_view identity = "identity";
inline constexpr std::string_view modules = "modules";
inline constexpr std::string_view module = "module";
inline constexpr std::string_view read = "read";
inline constexpr std::string_view regions = "regions";
inline constexpr std::string_view find = "find";
inline constexpr std::string_view external = "external";
}  // namespace operation_name

struct RecordedEvent {
  std::uint64_t sequence = 0;            // position in the session's event list
  std::string timestampMillis;           // Unix milliseconds, decimal digits
  std::string operation;                 // operation_name
  json::Value request;                   // the call's arguments
  RuntimeResult response;                // the call's JSON answer or error
  std::vector<std::uint64_t> readSizes;  // an aggregated call's read sizes, in order
  friend bool operator==(const RecordedEvent&, const RecordedEvent&) = default;
};

struct Recording {
  std::string schema{runtime_recording_schema};
  std::vector<RecordedEvent> events;  // in sequence order
  bool externalMarkers = false;       // the events carry the run's external markers
  friend bool operator==(const Recording&, const Recording&) = default;
};

/// Events a replay reads one at a time, in order, from a holder it shares
/// with others (a recording held once for many replays, or kept as text).
class HeldRecordedEvents {
 public:
  virtual ~HeldRecordedEvents() = default;
  virtual std::size_t size() const = 0;
  /// The event at `position` (< size()).
  virtual Result<RecordedEvent> at(std::size_t position) const = 0;
};

const json::Record<RecordedEvent>& recorded_event_record();
const json::Record<Recording>& recording_record();

json::Value recorded_event_to_json(const RecordedEvent& event);
json::Value recording_to_json(const Recording& recording);

json::ReadResult<Recording> recording_from_json(json::Value value);

/// Whether `recording_by_event` can read the value: an object whose
/// `events` is a list.
bool has_event_list(const json::Value& value);
/// A recording read as recording_from_json reads it (its events first, the
/// same failures), an event at a time: `each` gets every event in order and
/// the recording comes back without them, so no second copy of the events
/// is ever whole. Needs has_event_list. The first form copies each event's
/// value; the second moves it out of `value` and drops what is left of it.
json::ReadResult<Recording> recording_by_event(const json::Value& value,
                                               const std::function<void(RecordedEvent&&)>& each);
json::ReadResult<Recording> recording_by_event(json::Value&& value,
                                               const std::function<void(RecordedEvent&&)>& each);
json::ReadResult<std::vector<RecordedEvent>> recorded_events_from_json(json::Value value);
json::ReadResult<RuntimeResult> recorded_response_from_json(json::Value value);
json::ReadResult<std::vector<std::uint64_t>> read_sizes_from_json(json::Value value);

}  // namespace kelbrin::runtime
