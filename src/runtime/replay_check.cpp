/*
 * Answers replayed calls from recorded events in strict order. Each call is compared with the
 * event at the cursor, and only a match advances it and returns the recorded response. Events come
 * either from the state's own vector or from a shared holder, whose last read event is cached in
 * the state. The end check reads the same state, so it belongs after the last call.
 */
#include "runtime/replay_check.h"

namespace kelbrin::runtime {

bool replay_requests_equal(const json::Value& recorded, const json::Value& actual, bool emit_value_is_output) {
  if (emit_value_is_output && recorded.is_object() && actual.is_object()) {
    const json::Value* a = recorded.find("op");
    const json::Value* b = actual.find("op");
    if (a != nullptr && b != nullptr && *a == json::Value("emit") && *b == json::Value("emit")) {
      // Copies are trimmed so the recorded request stays intact. Two emits differing only in
      // `value`, 1 against 2, are equal; a difference in another member still counts.
      json::Object left = recorded.as_object();
      json::Object right = actual.as_object();
      left.erase("value");
      right.erase("value");
      return left == right;
    }
  }
  return recorded == actual;
}

std::size_t replay_event_count(const ReplayState& replay) {
  return replay.held_events ? replay.held_events->size() : replay.events.size();
}

// The pointer leads into the state, so it holds only until the events change or another held event
// replaces the cached one.
Result<const RecordedEvent*> replay_event_at_cursor(ReplayState& replay) {
  if (!replay.held_events) return &replay.events[replay.cursor];
  // A mismatch leaves the cursor in place, so the next call finds the event here without reading
  // it again.
  if (!replay.at_cursor || replay.at_cursor_position != replay.cursor) {
    KELBRIN_TRY(RecordedEvent event, replay.held_events->at(replay.cursor));
    replay.at_cursor = std::move(event);
    replay.at_cursor_position = replay.cursor;
  }
  return &*replay.at_cursor;
}

RuntimeResult replay_next_event(ReplayState& replay, std::string_view operation,
                                json::Value request) {
  // This must come before the event is fetched, since the vector is indexed without a bounds
  // check.
  if (replay.cursor >= replay_event_count(replay)) {
    return fail(error_code::replay_event_missing, std::string(replay_message::event_missing));
  }
  KELBRIN_TRY(const RecordedEvent* at_cursor, replay_event_at_cursor(replay));
  const RecordedEvent& expected = *at_cursor;
  // Value equality is kind-and-form equality over sorted members.
  if (expected.operation == operation &&
      replay_requests_equal(expected.request, request, replay.emit_value_is_output)) {
    ++replay.cursor;
    return expected.response;
  }
  json::Object details;
  details.set("sequence", json::Value(static_cast<std::uint64_t>(replay.cursor)));
  details.set("expectedOperation", json::Value(expected.operation));
  details.set("expectedRequest", expected.request);
  details.set("actualOperation", json::Value(operation));
  details.set("actualRequest", std::move(request));
  Error mismatch = error_with_details(
      new_error(error_code::replay_request_mismatch, std::string(replay_message::request_mismatch)),
      json::Value(std::move(details)));
  replay.last_mismatch = mismatch;
  return std::unexpected(std::move(mismatch));
}

Result<void> finish_replay(const ReplayState& replay) {
  // A mismatch wins over leftover events, which it usually causes by holding the cursor back.
  if (replay.last_mismatch) return fail(*replay.last_mismatch);
  const std::size_t count = replay_event_count(replay);
  if (replay.cursor >= count) return {};
  json::Object details;
  // With 5 events and the cursor at 3, `remaining` is 2.
  details.set("remaining", json::Value(static_cast<std::uint64_t>(count - replay.cursor)));
  return fail(error_with_details(
      new_error(error_code::replay_events_remain, std::string(replay_message::events_remain)),
      json::Value(std::move(details))));
}

}  // namespace kelbrin::runtime
