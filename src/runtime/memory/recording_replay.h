// The recording replay source: serves a session from a runtime recording
// ("kelbrin.runtime-recording.v2") alone, strictly. Every checked call must
// be the very call recorded at that point, with the same operation name and
// the same request, and is answered with the recorded outcome, an error
// included (replay_check.h). Only a "find" is ever answered whole from a
// recorded event; everything else is checked call by call.
//
// Requests are built here exactly as the session records them: addresses as
// address text, counts and sizes as JSON integers, module names as given.
// Recorded answers are handed on as recorded; the session checks them as it
// checks any source. `finish` reports a remembered divergence or events
// left unconsumed, so a run that went astray never ends as a success.
#pragma once

#include <memory>
#include <string_view>

#include "core/error.h"
#include "runtime/memory/memory_source.h"
#include "runtime/recorded_event.h"
#include "runtime/recording_text.h"
#include "runtime/replay_check.h"

namespace kelbrin::runtime {

/// The catalog kind a recording is validated against on opening.
inline constexpr std::string_view runtime_recording_kind = "runtime-recording";

namespace error_code {
inline constexpr std::string_view replay_schema = "REPLAY_SCHEMA";
inline constexpr std::string_view replay_sequence = "REPLAY_SEQUENCE";
}  // namespace error_code

namespace replay_message {
inline constexpr std::string_view unsupported_schema = "unsupported recording schema";
inline constexpr std::string_view sequence_invalid = "recording sequence is invalid";
}  // namespace replay_message

class RecordingReplay final : public MemorySource {
 public:
  Result<ProcessIdentity> identity() override;
  Result<std::vector<Module>> modules() override;
  Result<Module> module_by_name(std::string_view name) override;
  Result<std::vector<Module>> modules_in_range(std::uint64_t, std::uint64_t) override {
    return std::vector<Module>{};
  }
  bool supports_module_ranges() const override { return false; }
  Result<RegionReport> regions(std::uint64_t start, std::uint64_t end,
                               std::uint64_t max_regions) override;
  Result<ReadResult> read(std::uint64_t address, std::uint64_t size) override;
  Result<void> finish() override;
  Result<std::optional<RecordedAnswer>> recorded_response(std::string_view operation,
                                                          const json::Value& request) override;
  Result<void> external(const json::Value& request) override;

  const ReplayState& state() const { return state_; }

  /// For a regression replay: an "emit" marker may carry another value than
  /// the one recorded (the candidate's output); its other members must match.
  void treat_emit_value_as_output() { state_.emit_value_is_output = true; }

 private:
  friend Result<std::unique_ptr<RecordingReplay>> open_recording_replay(Recording recording);
  friend Result<std::unique_ptr<RecordingReplay>> open_cataloged_recording_replay(
      Recording recording);
  // Both openings; `cataloged`: the catalog check was made on the document.
  static Result<std::unique_ptr<RecordingReplay>> open(Recording recording, bool cataloged);
  friend Result<std::unique_ptr<RecordingReplay>> open_shared_recording_replay(
      std::shared_ptr<const Recording> recording);
  friend Result<std::unique_ptr<RecordingReplay>> open_recording_text_replay(
      const Recording& recording, bool sequences_in_place, RecordedEventTexts events);
  static Result<std::unique_ptr<RecordingReplay>> open_text(const Recording& recording,
                                                            bool sequences_in_place,
                                                            RecordedEventTexts events);
  RecordingReplay() = default;

  ReplayState state_;
  bool external_markers_ = false;  // the recording checks external markers
};

/// REPLAY_SCHEMA, JSON_INVALID, the catalog validation's error or
/// REPLAY_SEQUENCE; the recording is dropped on failure.
Result<std::unique_ptr<RecordingReplay>> open_recording_replay(Recording recording);

/// The same for a recording read from a document that has passed the
/// catalog check of "runtime-recording" (a run recording's `memory` has:
/// its catalog definition refers to that one). Reading such a document
/// keeps every member the catalog checked as it was but for a member it
/// allows to be absent (empty `readSizes`, null error `details`), so the
/// recording is not written out and checked a second time.
Result<std::unique_ptr<RecordingReplay>> open_cataloged_recording_replay(Recording recording);

/// The same for a recording that read_recording_text read (and checked
/// against the catalog): `recording` without its events, which are
/// `events`, kept as text; `sequences_in_place` as the reading found it.
Result<std::unique_ptr<RecordingReplay>> open_recording_text_replay(const Recording& recording,
                                                                    bool sequences_in_place,
                                                                    RecordedEventTexts events);

/// The same for a recording held whole that has passed the catalog check,
/// shared by the replays opened of it (none copies its events).
Result<std::unique_ptr<RecordingReplay>> open_shared_recording_replay(
    std::shared_ptr<const Recording> recording);

/// What opening a recording held whole checks besides the catalog
/// (REPLAY_SCHEMA, REPLAY_SEQUENCE), without opening it.
Result<void> check_held_recording_opening(const Recording& recording);

/// What opening checks besides the catalog, for a caller that reads the
/// events one at a time and keeps none: REPLAY_SCHEMA unless `schema` is
/// the runtime recording's, else REPLAY_SEQUENCE unless every event's
/// `sequence` was its position.
Result<void> check_replay_opening(std::string_view schema, bool sequences_in_place);

}  // namespace kelbrin::runtime
