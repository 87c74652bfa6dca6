/*
 * Converts recorded events and recordings between their structs and JSON through one shared set of
 * codecs. Two record descriptions hold the member names, types and presence rules, and the read
 * and write functions are thin calls on them, so a change to a description reaches both
 * directions. A recording can also be read an event at a time: each event goes to a callback, then
 * the remaining members pass through the ordinary recording read with an empty list in the events'
 * place.
 */
#include "runtime/recorded_event.h"

#include "json/identity_records.h"
#include "json/record.h"
#include "json/record_outcome.h"

namespace kelbrin::runtime {

using json::field;
using json::presence;
using json::unknown_keys;
using json::write_rule;

namespace {

/// A list that counts as absent when empty, so an omitting field leaves
/// it out of the written object.
template <class C>
struct OmittedWhenEmpty {
  using value_type = typename C::value_type;
  C inner;
  std::string_view expected() const { return inner.expected(); }
  json::ReadStatus read(json::Value&& v, value_type& out, json::ReadContext ctx) const {
    return inner.read(std::move(v), out, ctx);
  }
  json::Value write(const value_type& v, json::WriteFailure& failure) const {
    return inner.write(v, failure);
  }
  // With the omit rule an empty list leaves no key behind, while {16, 4} is written as [16, 4].
  // The other calls go straight to the inner codec.
  bool absent(const value_type& v) const { return v.empty(); }
  json::Value sample() const { return inner.sample(); }
  std::optional<json::Refusal> refusal() const { return inner.refusal(); }
};

const auto& read_sizes_codec() {
  static const auto c = json::codec::list(json::codec::usize);
  return c;
}

// Shared by the event's `response` member and by a response read alone, so both accept the same
// forms.
const auto& response_codec() {
  static const auto c = json::codec::outcome(json::codec::any_value, json::error_record());
  return c;
}

}  // namespace

const json::Record<RecordedEvent>& recorded_event_record() {
  using namespace json::codec;
  using SizesCodec = std::decay_t<decltype(read_sizes_codec())>;
  // Only `readSizes` is defaulted: an event without that key reads back with an empty list, which
  // is what leaving it out on writing relies on.
  static const auto r = json::record<RecordedEvent>(
      "RecordedEvent", unknown_keys::skip, field("sequence", &RecordedEvent::sequence, usize),
      field("timestampMillis", &RecordedEvent::timestampMillis, text),
      field("operation", &RecordedEvent::operation, text),
      field("request", &RecordedEvent::request, any_value),
      field("response", &RecordedEvent::response, response_codec()),
      field("readSizes", &RecordedEvent::readSizes,
            OmittedWhenEmpty<SizesCodec>{read_sizes_codec()}, presence::defaulted,
            write_rule::omit_if_absent));
  return r;
}

const json::Record<Recording>& recording_record() {
  using namespace json::codec;
  // `schema` is read as plain text, so a recording with another id still reads here; checking the
  // id is left to validation.
  static const auto r = json::record<Recording>(
      "Recording", unknown_keys::skip, field("schema", &Recording::schema, text),
      field("events", &Recording::events, list(recorded_event_record())),
      field("externalMarkers", &Recording::externalMarkers, boolean, presence::defaulted));
  return r;
}

json::Value recorded_event_to_json(const RecordedEvent& event) {
  return json::write(recorded_event_record(), event);
}

json::Value recording_to_json(const Recording& recording) {
  return json::write(recording_record(), recording);
}

json::ReadResult<Recording> recording_from_json(json::Value value) {
  return json::read_value(recording_record(), std::move(value));
}

namespace {

// The recording record meets `events` first (keys in order, the others
// unknown and skipped), so reading them ahead of the rest keeps its order
// of failures; the rest is read with the list left empty.
template <class Items, class Take>
json::ReadResult<Recording> read_by_event(const json::Object& object, Items& items,
                                          const std::function<void(RecordedEvent&&)>& each,
                                          Take take) {
  for (auto& item : items) {
    auto event = json::read_value(recorded_event_record(), take(item));
    // Events before the failing one have already been handed over: if the third fails, `each` has
    // had two, and the caller must drop them.
    if (!event) return std::unexpected(std::move(event).error());
    each(std::move(*event));
  }
  json::Object rest;
  for (const json::Member& m : object) {
    if (m.key != "events") rest.mutable_members().push_back(m);
  }
  // `events` has no default in the record, so the rest must still carry the key to be read.
  rest.set("events", json::Value::array());
  return recording_from_json(json::Value(std::move(rest)));
}

}  // namespace

bool has_event_list(const json::Value& value) {
  const json::Value* events = value.is_object() ? value.find("events") : nullptr;
  return events != nullptr && events->is_array();
}

json::ReadResult<Recording> recording_by_event(const json::Value& value,
                                               const std::function<void(RecordedEvent&&)>& each) {
  // Items are copied one per step, so `value` stays as it was and one copied item exists at a
  // time.
  const json::Array& items = value.find("events")->as_array();
  return read_by_event(value.as_object(), items, each,
                       [](const json::Value& item) { return json::Value(item); });
}

json::ReadResult<Recording> recording_by_event(json::Value&& value,
                                               const std::function<void(RecordedEvent&&)>& each) {
  // The list leaves `value` before the first event is read and its items are moved from in turn,
  // so after a failure the caller can't read `value` again as the same recording.
  json::Value events = value.as_object().take("events");
  return read_by_event(value.as_object(), events.as_array(), each,
                       [](json::Value& item) { return json::Value(std::move(item)); });
}

json::ReadResult<std::vector<RecordedEvent>> recorded_events_from_json(json::Value value) {
  return json::read_value(json::codec::list(recorded_event_record()), std::move(value));
}

json::ReadResult<RuntimeResult> recorded_response_from_json(json::Value value) {
  return json::read_value(response_codec(), std::move(value));
}

json::ReadResult<std::vector<std::uint64_t>> read_sizes_from_json(json::Value value) {
  return json::read_value(read_sizes_codec(), std::move(value));
}

}  // namespace kelbrin::runtime
