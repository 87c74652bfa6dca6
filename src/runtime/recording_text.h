// Current recordings read from their text with the events list taken one
// element at a time, so that a long recording is never a parsed document.
//
// A runtime recording keeps its events in `events`, a run recording in
// `memory.events`. The reader parses every other member whole, and each
// event alone as it is met: it checks the event against the catalog's event
// definition (the one the recording definition's `events.items` refers to),
// reads it typed, and hands it on with its text. The rest of the document,
// its events list left empty, is checked against the kind's definition;
// with the event count under the list's `maxItems` that is the catalog
// check of the whole document, as long as the definitions keep the shape
// it relies on (checked once against the catalog: an `events` member of
// only `type`, `items` and `maxItems`, a run recording's `memory` a bare
// reference to the recording definition, and no keyword on either that
// looks into members another way).
//
// The reader answers only for a document that passes everything; for any
// other it answers nothing, and the caller reads the text whole as before,
// which gives the error, the same as ever. Nothing is answered either when
// a key on the way to the events is repeated (a parse keeps the last one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "runtime/recorded_event.h"

namespace kelbrin::runtime {

/// What the reader answers besides the events.
struct RecordingTextRead {
  json::Value document;   // the whole document, its events list empty
  std::string kind;       // its catalog kind: runtime-recording or run-recording
  Recording recording;    // the runtime recording read from it, without events
  std::uint64_t event_count = 0;
  bool sequences_in_place = true;  // every event's `sequence` was its position
};

/// Gets each event in order, typed, with its text.
using RecordedEventVisitor = std::function<void(RecordedEvent&& event, std::string_view text)>;

/// Reads a current recording from `text` as described above. Nothing means
/// the text must be read whole; whatever `each` was given is then to be
/// dropped. `consumed` is told as the reading moves past the text.
std::optional<RecordingTextRead> read_recording_text(std::string_view text,
                                                     const RecordedEventVisitor& each,
                                                     json::ConsumedInput consumed = {});

/// Events kept as the text they were read from, one after the other, and
/// read typed again one at a time: what a replay of a long recording holds
/// instead of its parsed events (about the text's size, and a position per
/// event).
class RecordedEventTexts final : public HeldRecordedEvents {
 public:
  /// Room for `bytes` of event text, taken up as it is appended.
  void reserve(std::size_t bytes) { text_.reserve(bytes); }
  /// Keeps the text of an event that read as one.
  void append(std::string_view event_text);
  std::size_t size() const override { return starts_.size(); }
  /// The event at `position` (< size()), read from its text again.
  Result<RecordedEvent> at(std::size_t position) const override;

 private:
  std::string text_;
  std::vector<std::size_t> starts_;  // where each event's text begins in text_
};

}  // namespace kelbrin::runtime
