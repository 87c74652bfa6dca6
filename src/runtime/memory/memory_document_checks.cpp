#include "runtime/memory/memory_document_checks.h"

#include "json/reader.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/recorded_event.h"

namespace kelbrin::runtime {

Result<void> check_memory_fixture_document(const json::Value& document) {
  KELBRIN_CHECK(load_memory_fixture(document));
  return {};
}

Result<void> check_runtime_recording_document(const json::Value& document) {
  if (!has_event_list(document)) {
    auto recording = recording_from_json(document);
    if (!recording) return fail(json::error_from_json(recording.error()));
    KELBRIN_CHECK(open_recording_replay(std::move(*recording)));
    return {};
  }
  // The document is held already: its events are read singly and dropped.
  std::uint64_t position = 0;
  bool sequences_in_place = true;
  auto recording = recording_by_event(document, [&](RecordedEvent&& event) {
    if (event.sequence != position++) sequences_in_place = false;
  });
  if (!recording) return fail(json::error_from_json(recording.error()));
  // `validate` makes the catalog check before this one.
  return check_replay_opening(recording->schema, sequences_in_place);
}

}  // namespace kelbrin::runtime
