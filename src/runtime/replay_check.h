// The strict replay check: a recorded call is answered only when it is
// exactly the call recorded at that point of the run.
//
// The state (events, cursor, last mismatch) belongs to the recording replay
// source, which has checked before the first call that every event's
// `sequence` is its position. A call matches the event at the cursor when
// the operation names are the same bytes and the requests are equal JSON
// values (same kinds; an integer never equals a float, 16 != 16.0 and
// 100 != 1e2; strings byte for byte; objects whatever their member order).
// A match moves the cursor by one and replays the recorded answer, an `Err`
// included. A mismatch leaves the cursor and is remembered until a newer
// one replaces it, so `finish_replay` reports a run that once went astray.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/recorded_event.h"

namespace kelbrin::runtime {

namespace error_code {
inline constexpr std::string_view replay_event_missing = "REPLAY_EVENT_MISSING";
inline constexpr std::string_view replay_request_mismatch = "REPLAY_REQUEST_MISMATCH";
inline constexpr std::string_view replay_events_remain = "REPLAY_EVENTS_REMAIN";
}  // namespace error_code

namespace replay_message {
inline constexpr std::string_view event_missing = "recording has no next event";
inline constexpr std::string_view request_mismatch =
    "operation/order/arguments differ from recording";
inline constexpr std::string_view events_remain = "recording still has unconsumed events";
}  // namespace replay_message

struct ReplayState {
  std::vector<RecordedEvent> events;  // position i holds sequence i
  /// When set, the events instead (`events` stays empty), read one at a
  /// time as the cursor reaches them.
  std::shared_ptr<const HeldRecordedEvents> held_events;
  std::optional<RecordedEvent> at_cursor;  // held_events' event read last
  std::size_t at_cursor_position = 0;      // its position
  std::size_t cursor = 0;             // events consumed; the next one's position
  std::optional<Error> last_mismatch;
  // A regression replay judges a reader by its output: an "emit" marker's
  // value is that output, compared by the case, not an input to refuse.
  bool emit_value_is_output = false;
};

/// How many events the replay holds.
std::size_t replay_event_count(const ReplayState& replay);
/// The event at the cursor (< replay_event_count); a failure of the held
/// events to give it passes through.
Result<const RecordedEvent*> replay_event_at_cursor(ReplayState& replay);

/// Whether a replayed request equals the recorded one (equal JSON values);
/// with `emit_value_is_output`, two "emit" requests are compared without
/// their "value" and every other member must still be equal.
bool replay_requests_equal(const json::Value& recorded, const json::Value& actual, bool emit_value_is_output);

/// The recorded answer of the next event when the call matches it.
RuntimeResult replay_next_event(ReplayState& replay, std::string_view operation,
                                json::Value request);

/// The end check: the remembered mismatch, else REPLAY_EVENTS_REMAIN while
/// events are left, else success.
Result<void> finish_replay(const ReplayState& replay);

}  // namespace kelbrin::runtime
