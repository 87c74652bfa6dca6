// A memory session's event log: the ordered recorded events of the calls it
// made on its memory source, appended by `record_session_event`.
//
// Recording is bounded by what can be read back: a recording holds at most
// `max_recorded_events` events and renders to at most
// `max_recording_document_bytes` bytes. The log counts both as it grows
// (each event rendered pretty at the depth a run recording places it, the
// deepest the program writes it at) and refuses the append that would pass
// either, with RECORDING_LIMIT. The refusal sticks: every later append and
// `recording()` fail with the same error, so an unreplayable recording is
// never produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/recorded_event.h"

namespace kelbrin::runtime {

/// Events one recording holds at most: the catalog's bound on `events`.
inline constexpr std::size_t max_recorded_events = 1000000;
/// Bytes a recording renders to at most: the largest JSON document the
/// program reads back (128 MiB).
inline constexpr std::uint64_t max_recording_document_bytes = 134217728;

namespace error_code {
inline constexpr std::string_view recording_limit = "RECORDING_LIMIT";
}  // namespace error_code

/// Lowered bounds for one log (tests, callers with tighter budgets); a
/// bound above its default is cut to the default.
struct RecordingLimits {
  std::size_t max_events = max_recorded_events;
  std::uint64_t max_bytes = max_recording_document_bytes;
};

/// Wall-clock time as signed Unix milliseconds (negative before 1970).
using WallClock = std::function<std::int64_t()>;
/// The system's precise wall clock.
WallClock system_wall_clock();
/// Decimal digits of the milliseconds; "0" for a time before 1970.
std::string timestamp_millis_text(std::int64_t unix_millis);

/// Handed every event just before it is appended (the session's evidence
/// collector, when it has one).
using EvidenceHook = std::function<void(const RecordedEvent&)>;

class EventLog {
 public:
  explicit EventLog(WallClock clock = system_wall_clock(), RecordingLimits limits = {});

  const std::vector<RecordedEvent>& events() const { return events_; }
  std::size_t size() const { return events_.size(); }
  /// Bytes the recording renders to so far (see the file comment).
  std::uint64_t rendered_bytes() const { return rendered_bytes_; }
  const RecordingLimits& limits() const { return limits_; }
  /// The RECORDING_LIMIT error once a bound was passed.
  const std::optional<Error>& limit_error() const { return limit_error_; }

  void set_evidence(EvidenceHook hook) { evidence_ = std::move(hook); }

  /// Appends one event (sequence = current size, readSizes as given) or
  /// fails with RECORDING_LIMIT and appends nothing.
  Result<void> append(std::string_view operation, json::Value request, RuntimeResult response,
                      std::vector<std::uint64_t> read_sizes = {});

  /// Removes the events from position `mark` on and answers them.
  std::vector<RecordedEvent> take_since(std::size_t mark);

  /// The log as a recording document (schema, a copy of the events,
  /// externalMarkers true), or the limit error.
  Result<Recording> recording() const;

 private:
  WallClock clock_;
  RecordingLimits limits_;
  std::vector<RecordedEvent> events_;
  std::vector<std::uint64_t> event_bytes_;  // rendered bytes of each event
  std::uint64_t rendered_bytes_ = 0;
  std::optional<Error> limit_error_;
  EvidenceHook evidence_;
  std::string scratch_;
};

/// Appends the call to the log and returns its response; with no log (the
/// session does not record) the request is dropped and the response
/// returned untouched. When the log refuses the event, its RECORDING_LIMIT
/// error is returned instead. A "find" request is recorded in the shape the
/// catalog accepts (`recordable_find_request`).
RuntimeResult record_session_event(EventLog* log, std::string_view operation, json::Value request,
                                   RuntimeResult response);

/// Appends one event of an aggregated call with the sizes of its reads.
RuntimeResult record_aggregated_event(EventLog* log, std::string_view operation,
                                      json::Value request, RuntimeResult response,
                                      std::vector<std::uint64_t> read_sizes);

/// Collapses the events appended since `mark` (the reads and region
/// listings of one aggregated call) into one event of `operation`, whose
/// readSizes are the `size` of each removed "read" event in order.
RuntimeResult collapse_aggregated_call(EventLog* log, std::size_t mark, std::string_view operation,
                                       json::Value request, RuntimeResult response);

/// A find request reduced to the members the catalog knows for it (a null
/// `needle`, which every canonical request carries, is left out). The
/// replay source compares recorded find requests in this shape too.
json::Value recordable_find_request(json::Value request);

}  // namespace kelbrin::runtime
