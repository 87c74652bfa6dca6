/*
 * Reads a recording from its text while handing each event to a visitor, and keeps event texts for
 * reading again later. The catalog's definitions are first checked, once, for a shape that lets
 * events be validated apart from their document. The reader then walks the text a single time,
 * streams the one events list it meets, and builds a document with an empty list in its place.
 * That document is validated and read as a recording at the end, so events reach the visitor
 * before the whole is known to be valid, and any doubt on the way gives an empty answer.
 */
#include "runtime/recording_text.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <limits>
#include <span>

#include "json/record.h"
#include "json/text_record_reader.h"
#include "schema/document_validation.h"
#include "schema/schema_catalog.h"

namespace kelbrin::runtime {
namespace {

constexpr std::string_view run_recording_kind = "run-recording";
constexpr std::string_view recording_kind = "runtime-recording";
constexpr std::string_view events_key = "events";
constexpr std::string_view memory_key = "memory";

// What reading the events one at a time relies on in the catalog.
struct EventListShape {
  // Set last, once every check has passed; an early return leaves it false and turns streaming off
  // altogether.
  bool usable = false;
  std::string event_definition;
  // The members either kind may have at its top (both forbid any other).
  std::vector<std::string> top_keys;
  // Stays at the largest value when the list has no `maxItems`, so the count check then never
  // stops a real list.
  std::uint64_t max_events = std::numeric_limits<std::uint64_t>::max();
};

// The returned pointer leads into `closure`, which the caller must keep alive and unchanged while
// using it. Null means the kind, its definition name or the definition itself was not found.
const json::Value* definition_of_kind(std::string_view kind, json::Value& closure) {
  const json::Value* entry = schema::catalog_kinds().find(kind);
  const json::Value* name = entry != nullptr ? entry->find("definition") : nullptr;
  if (name == nullptr || !name->is_string()) return nullptr;
  closure = schema::definition_closure(name->as_string());
  const json::Value* defs = closure.is_null() ? nullptr : closure.find("$defs");
  return defs != nullptr ? defs->find(name->as_string()) : nullptr;
}

// Keywords a definition may have at its top and still be checked member by
// member: none of them looks into a member's value but `properties`.
bool members_checked_apart(const json::Value& definition) {
  // A definition with `allOf` beside `properties`, say, is refused: such a keyword could constrain
  // the events through another route, and the emptied list would hide that.
  static constexpr std::string_view plain[] = {"additionalProperties", "description",
                                               "properties", "required", "type"};
  if (!definition.is_object()) return false;
  for (const json::Member& m : definition.as_object()) {
    bool known = false;
    for (std::string_view k : plain) known = known || m.key == k;
    if (!known) return false;
  }
  const json::Value* additional = definition.find("additionalProperties");
  // A schema here, instead of true or false, would be applied to member values, so it is refused
  // too.
  return additional == nullptr || additional->is_bool();
}

const json::Value* property(const json::Value& definition, std::string_view key) {
  const json::Value* properties = definition.find("properties");
  return properties != nullptr && properties->is_object() ? properties->find(key) : nullptr;
}

// "#/$defs/<name>" of a bare reference, else nothing.
std::optional<std::string> bare_reference(const json::Value* schema) {
  // Exactly one member is allowed because a keyword beside `$ref` could add a constraint that
  // following the reference alone would miss.
  if (schema == nullptr || !schema->is_object() || schema->as_object().size() != 1) return {};
  const json::Value* ref = schema->find("$ref");
  constexpr std::string_view prefix = "#/$defs/";
  if (ref == nullptr || !ref->is_string() || !ref->as_string().starts_with(prefix)) return {};
  // "#/$defs/Item" gives "Item".
  return ref->as_string().substr(prefix.size());
}

EventListShape read_shape() {
  EventListShape shape;
  json::Value recording_closure;
  json::Value run_closure;
  const json::Value* recording = definition_of_kind(recording_kind, recording_closure);
  const json::Value* run = definition_of_kind(run_recording_kind, run_closure);
  if (recording == nullptr || run == nullptr) return shape;
  if (!members_checked_apart(*recording) || !members_checked_apart(*run)) return shape;
  // Neither lookup can be null here, as definition_of_kind has just found a string at the same
  // place.
  const std::string recording_name =
      schema::catalog_kinds().find(recording_kind)->find("definition")->as_string();
  // An empty optional differs from any name, so a `memory` that is missing or not a bare reference
  // also ends here.
  if (bare_reference(property(*run, memory_key)) != recording_name) return shape;
  const json::Value* events = property(*recording, events_key);
  if (events == nullptr || !events->is_object()) return shape;
  for (const json::Member& m : events->as_object()) {
    // Other keywords would be judged against the emptied list or need all elements together:
    // `minItems` of 1 would refuse every streamed recording, and `uniqueItems` could not be seen
    // from one event.
    if (m.key != "type" && m.key != "items" && m.key != "maxItems") return shape;
  }
  const json::Value* type = events->find("type");
  if (type == nullptr || *type != json::Value("array")) return shape;
  std::optional<std::string> item = bare_reference(events->find("items"));
  if (!item) return shape;
  if (const json::Value* max = events->find("maxItems")) {
    if (!max->is_u64()) return shape;
    shape.max_events = max->as_u64();
  }
  // The reader stops at a top key outside `top_keys`, which is right only while both definitions
  // forbid additional members. A name both kinds share is listed twice, harmless for a lookup.
  for (const json::Value* definition : {recording, run}) {
    if (definition->find("additionalProperties") == nullptr ||
        *definition->find("additionalProperties") != json::Value(false))
      return shape;
    const json::Value* properties = definition->find("properties");
    if (properties == nullptr || !properties->is_object()) return shape;
    for (const json::Member& m : properties->as_object()) shape.top_keys.push_back(m.key);
  }
  shape.event_definition = std::move(*item);
  shape.usable = true;
  return shape;
}

const EventListShape& event_list_shape() {
  // Built on the first call and kept for the life of the process, so the catalog is examined once.
  static const EventListShape shape = read_shape();
  return shape;
}

// Any reason to read the text whole; never shown.
json::ReadStatus read_whole() { return std::unexpected(json::JsonError{"read whole", 0, 0}); }

// Good for one reading: read() moves the result out and the flags are not reset. It keeps a view
// of the text and a reference to the visitor, so both must outlive it.
class Reader {
 public:
  Reader(std::string_view text, const RecordedEventVisitor& each, json::ConsumedInput consumed)
      : text_(text), cursor_(text), each_(each), consumed_(consumed) {}

  /// The document, its events list streamed where it stands: at the top
  /// (a runtime recording) or in `memory` (a run recording); `kind` tells
  /// which. The text is read once: a member either kind forbids ends the
  /// reading at once; the last `schema` decides the kind at the end.
  std::optional<RecordingTextRead> read() {
    if (cursor_.peek_after_blanks() != '{') return std::nullopt;
    json::Value document;
    // finish() comes after the object to refuse text left behind it, and a document in which no
    // events list was streamed is left to the whole reading.
    if (!top(document) || !cursor_.finish() || !streamed_) return std::nullopt;
    out_.document = std::move(document);
    out_.kind = std::string(streamed_in_memory_ ? run_recording_kind : recording_kind);
    return std::move(out_);
  }

 private:
  json::ReadStatus top(json::Value& out) {
    static constexpr std::string_view in_memory[] = {events_key};
    const EventListShape& shape = event_list_shape();
    std::vector<json::Member> members;
    KELBRIN_READ_CHECK(json::read_object_members_text(
        cursor_, [&](const std::string& key, std::size_t, json::JsonTextCursor& c) -> json::ReadStatus {
          if (std::find(shape.top_keys.begin(), shape.top_keys.end(), key) == shape.top_keys.end())
            return read_whole();
          json::Value value;
          const char next = c.peek_after_blanks();
          if (key == events_key && next == '[') {
            KELBRIN_READ_CHECK(events(c));
            value = json::Value::array();
          } else if (key == memory_key && next == '{') {
            // Events were already streamed from the top, so a `memory` object after them could
            // hold a second list.
            if (streamed_) return read_whole();
            KELBRIN_READ_CHECK(object(in_memory, value));
            // `streamed_` was false before this object was read, so its value now tells whether
            // the list was inside `memory`.
            streamed_in_memory_ = streamed_;
          } else {
            // An `events` that is not a list, or a `memory` that is not an object, is parsed like
            // any other member and left for validation to judge.
            auto parsed = c.next_value();
            if (!parsed) return std::unexpected(std::move(parsed).error());
            value = std::move(*parsed);
          }
          members.push_back({key, std::move(value)});
          return {};
        }));
    out = json::Value(json::Object::from_unsorted(std::move(members)));
    return {};
  }

  // The object at the cursor, the events list at `path` (keys down to it) read by event.
  json::ReadStatus object(std::span<const std::string_view> path, json::Value& out) {
    std::vector<json::Member> members;
    bool met = false;
    KELBRIN_READ_CHECK(json::read_object_members_text(
        cursor_, [&](const std::string& key, std::size_t, json::JsonTextCursor& c) -> json::ReadStatus {
          json::Value value;
          bool read = false;
          if (key == path.front()) {
            // With {"events": [], "events": []} the first list's events are already with the
            // visitor, though a parse would keep only the second, so a repeat ends the reading.
            if (met) return read_whole();
            met = true;
            const char next = c.peek_after_blanks();
            // The last key of the path must hold the list itself; with more keys left, the reading
            // goes down one object and drops the first key.
            if (path.size() == 1 && next == '[') {
              KELBRIN_READ_CHECK(events(c));
              value = json::Value::array();
              read = true;
            } else if (path.size() > 1 && next == '{') {
              KELBRIN_READ_CHECK(object(path.subspan(1), value));
              read = true;
            }
          }
          if (!read) {
            auto parsed = c.next_value();
            if (!parsed) return std::unexpected(std::move(parsed).error());
            value = std::move(*parsed);
          }
          members.push_back({key, std::move(value)});
          return {};
        }));
    out = json::Value(json::Object::from_unsorted(std::move(members)));
    return {};
  }

  json::ReadStatus events(json::JsonTextCursor& cursor) {
    // One list per document: a second one, wherever it stands, would mix its events and count with
    // the first's.
    if (streamed_) return read_whole();
    streamed_ = true;
    const EventListShape& shape = event_list_shape();
    Result<schema::DefinitionMatcher> matcher = schema::DefinitionMatcher::of(shape.event_definition);
    if (!matcher) return read_whole();
    return json::read_array_text(cursor, [&](json::JsonTextCursor& c) -> json::ReadStatus {
      // Blanks are passed before `begin` is taken, so the text given to the visitor starts at the
      // event's first byte.
      c.skip_blanks();
      const std::size_t begin = c.offset();
      auto value = c.next_value();
      if (!value) return std::unexpected(std::move(value).error());
      // The count still excludes this event: with `maxItems` of 2, the third event finds a count
      // of 2 and stops the reading.
      if (out_.event_count >= shape.max_events) return read_whole();
      Result<bool> matches = matcher->matches(*value);
      if (!matches || !*matches) return read_whole();
      auto event = json::read_value(recorded_event_record(), std::move(*value));
      if (!event) return read_whole();
      // A misplaced sequence is only noted, not refused; the caller decides what it means.
      if (event->sequence != out_.event_count) out_.sequences_in_place = false;
      ++out_.event_count;
      each_(std::move(*event), text_.substr(begin, c.offset() - begin));
      // Release comes after the visitor, whose text view lies in the part about to be given up.
      // The next call waits for an event ending at least one step further on, so short events
      // don't each cause one.
      if (consumed_.release != nullptr && c.offset() >= next_release_) {
        consumed_.release(consumed_.context, c.offset());
        next_release_ = c.offset() + json::consumed_input_step;
      }
      return {};
    });
  }

  std::string_view text_;
  json::JsonTextCursor cursor_;
  const RecordedEventVisitor& each_;
  json::ConsumedInput consumed_;
  std::size_t next_release_ = json::consumed_input_step;
  bool streamed_ = false;
  bool streamed_in_memory_ = false;
  RecordingTextRead out_;
};

}  // namespace

std::optional<RecordingTextRead> read_recording_text(std::string_view text,
                                                     const RecordedEventVisitor& each,
                                                     json::ConsumedInput consumed) {
  if (!event_list_shape().usable) return std::nullopt;
  Reader reader(text, each, consumed);
  std::optional<RecordingTextRead> read = reader.read();
  if (!read) return std::nullopt;
  // The schema decides the kind, which must be the one whose place the
  // events were streamed from.
  const json::Value* schema = read->document.find("schema");
  std::optional<std::string> kind =
      schema != nullptr && schema->is_string() ? schema::kind_of_schema(schema->as_string()) : std::nullopt;
  // This also covers an unknown or non-string schema, which gives no kind. A run recording's
  // schema over events streamed from the top is refused here.
  if (kind != read->kind) return std::nullopt;
  if (!schema::validate_document(read->document, *kind)) return std::nullopt;
  // The `memory` member must exist at this point: the kinds agree, so the events were streamed
  // from inside it.
  const json::Value& memory =
      *kind == recording_kind ? read->document : *read->document.find(memory_key);
  // Passing the const reference copies the value, so `document` stays complete for the caller; the
  // recording gets an empty events list.
  auto recording = recording_from_json(memory);
  if (!recording) return std::nullopt;
  read->recording = std::move(*recording);
  read->kind = std::move(*kind);
  return read;
}

void RecordedEventTexts::append(std::string_view event_text) {
  // The start is noted before the text grows. Texts of 5 and 7 bytes give starts 0 and 5.
  starts_.push_back(text_.size());
  text_.append(event_text);
}

Result<RecordedEvent> RecordedEventTexts::at(std::size_t position) const {
  assert(position < starts_.size());
  const std::size_t begin = starts_[position];
  // An event ends where the next begins, and the last at the end of `text_`: with starts 0 and 5
  // and 12 bytes in all, position 1 covers bytes 5 to 12.
  const std::size_t end = position + 1 < starts_.size() ? starts_[position + 1] : text_.size();
  // The text read as this event when it was appended and is kept unchanged,
  // so it reads the same again.
  KELBRIN_TRY(json::Value value,
              json::parse_json(std::string_view(text_).substr(begin, end - begin)));
  auto event = json::read_value(recorded_event_record(), std::move(value));
  if (!event) return fail(json::error_from_json(event.error()));
  return std::move(*event);
}

}  // namespace kelbrin::runtime
