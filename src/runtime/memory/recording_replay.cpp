#include "runtime/memory/recording_replay.h"

#include "json/reader.h"
#include "runtime/event_log.h"
#include "runtime/memory/scalar_types.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime {

namespace {

/// A checked call: the recorded value read into the call's result type.
template <class T>
Result<T> checked(ReplayState& state, std::string_view operation, json::Value request,
                  json::ReadResult<T> (*reader)(json::Value)) {
  KELBRIN_TRY(json::Value recorded, replay_next_event(state, operation, std::move(request)));
  auto read = reader(std::move(recorded));
  if (!read) return fail(json::error_from_json(read.error()));
  return std::move(*read);
}

bool sequences_are_positions(const std::vector<RecordedEvent>& events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].sequence != i) return false;
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<RecordingReplay>> RecordingReplay::open(Recording recording,
                                                               bool cataloged) {
  if (recording.schema != runtime_recording_schema)
    return fail(error_code::replay_schema, std::string(replay_message::unsupported_schema));
  if (!cataloged) {
    KELBRIN_CHECK(schema::validate_document(recording_to_json(recording), runtime_recording_kind));
  }
  KELBRIN_CHECK(check_held_recording_opening(recording));
  auto replay = std::unique_ptr<RecordingReplay>(new RecordingReplay());
  replay->external_markers_ = recording.externalMarkers;
  replay->state_.events = std::move(recording.events);
  return replay;
}

Result<std::unique_ptr<RecordingReplay>> RecordingReplay::open_text(
    const Recording& recording, bool sequences_in_place, RecordedEventTexts events) {
  KELBRIN_CHECK(check_replay_opening(recording.schema, sequences_in_place));
  auto replay = std::unique_ptr<RecordingReplay>(new RecordingReplay());
  replay->external_markers_ = recording.externalMarkers;
  replay->state_.held_events = std::make_shared<const RecordedEventTexts>(std::move(events));
  return replay;
}

namespace {

// A recording held once, each replay of it reading its events in place.
class SharedRecordingEvents final : public HeldRecordedEvents {
 public:
  explicit SharedRecordingEvents(std::shared_ptr<const Recording> recording)
      : recording_(std::move(recording)) {}
  std::size_t size() const override { return recording_->events.size(); }
  Result<RecordedEvent> at(std::size_t position) const override {
    return recording_->events[position];
  }

 private:
  std::shared_ptr<const Recording> recording_;
};

}  // namespace

Result<void> check_held_recording_opening(const Recording& recording) {
  return check_replay_opening(recording.schema, sequences_are_positions(recording.events));
}

Result<std::unique_ptr<RecordingReplay>> open_shared_recording_replay(
    std::shared_ptr<const Recording> recording) {
  KELBRIN_CHECK(check_held_recording_opening(*recording));
  auto replay = std::unique_ptr<RecordingReplay>(new RecordingReplay());
  replay->external_markers_ = recording->externalMarkers;
  replay->state_.held_events = std::make_shared<const SharedRecordingEvents>(std::move(recording));
  return replay;
}

Result<std::unique_ptr<RecordingReplay>> open_recording_text_replay(const Recording& recording,
                                                                    bool sequences_in_place,
                                                                    RecordedEventTexts events) {
  return RecordingReplay::open_text(recording, sequences_in_place, std::move(events));
}

Result<void> check_replay_opening(std::string_view schema, bool sequences_in_place) {
  if (schema != runtime_recording_schema)
    return fail(error_code::replay_schema, std::string(replay_message::unsupported_schema));
  if (!sequences_in_place)
    return fail(error_code::replay_sequence, std::string(replay_message::sequence_invalid));
  return {};
}

Result<std::unique_ptr<RecordingReplay>> open_recording_replay(Recording recording) {
  return RecordingReplay::open(std::move(recording), false);
}

Result<std::unique_ptr<RecordingReplay>> open_cataloged_recording_replay(Recording recording) {
  return RecordingReplay::open(std::move(recording), true);
}

Result<ProcessIdentity> RecordingReplay::identity() {
  return checked(state_, operation_name::identity, json::Value::object(),
                 &process_identity_from_json);
}

Result<std::vector<Module>> RecordingReplay::modules() {
  return checked(state_, operation_name::modules, json::Value::object(), &modules_from_json);
}

Result<Module> RecordingReplay::module_by_name(std::string_view name) {
  return checked(state_, operation_name::module, json::make_object({{"name", std::string(name)}}),
                 &module_from_json);
}

Result<RegionReport> RecordingReplay::regions(std::uint64_t start, std::uint64_t end,
                                              std::uint64_t max_regions) {
  json::Value request = json::make_object(
      {{"start", address_text(start)}, {"end", address_text(end)}, {"maxRegions", max_regions}});
  return checked(state_, operation_name::regions, std::move(request), &region_report_from_json);
}

Result<ReadResult> RecordingReplay::read(std::uint64_t address, std::uint64_t size) {
  json::Value request = json::make_object({{"address", address_text(address)}, {"size", size}});
  return checked(state_, operation_name::read, std::move(request), &read_result_from_json);
}

Result<void> RecordingReplay::finish() { return finish_replay(state_); }

Result<std::optional<RecordedAnswer>> RecordingReplay::recorded_response(
    std::string_view operation, const json::Value& request) {
  if (operation != operation_name::find || state_.cursor >= replay_event_count(state_))
    return std::optional<RecordedAnswer>();
  KELBRIN_TRY(const RecordedEvent* at_cursor, replay_event_at_cursor(state_));
  if (at_cursor->operation != operation_name::find) return std::optional<RecordedAnswer>();
  RecordedAnswer answer;
  answer.readSizes = at_cursor->readSizes;
  answer.response =
      replay_next_event(state_, operation_name::find, recordable_find_request(request));
  return std::optional<RecordedAnswer>(std::move(answer));
}

Result<void> RecordingReplay::external(const json::Value& request) {
  if (!external_markers_) return {};
  KELBRIN_CHECK(replay_next_event(state_, operation_name::external, request));
  return {};
}

}  // namespace kelbrin::runtime
