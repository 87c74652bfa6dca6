// The legacy replay memory source: serves a session from the ordered events
// of a historical recording, strictly in recorded order. The next read,
// region query, find or outside exchange must be the next recorded event
// with the same arguments; anything else fails with REPLAY_REQUEST_MISMATCH
// naming the event index, the recorded event, the live operation and the
// live request, and the mismatch is remembered for `finish`. Bytes the log
// did not keep are never invented. Identity and modules come from the
// state and consume nothing.
//
// The state is shared: the profile-recording migration holds it too and
// calls the frame operations between reader runs. Each operation looks only
// at the event under the cursor (a recorded find also walks the omitted
// reads before its event); no index over the events is built.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/error.h"
#include "legacy/legacy_replay_state.h"
#include "runtime/memory/memory_source.h"

namespace kelbrin::legacy {

namespace error_code {
inline constexpr std::string_view replay_event_missing = "REPLAY_EVENT_MISSING";
inline constexpr std::string_view replay_request_mismatch = "REPLAY_REQUEST_MISMATCH";
inline constexpr std::string_view replay_payload_missing = "REPLAY_PAYLOAD_MISSING";
inline constexpr std::string_view replay_region_sequence = "REPLAY_REGION_SEQUENCE";
inline constexpr std::string_view replay_external_input_missing = "REPLAY_EXTERNAL_INPUT_MISSING";
inline constexpr std::string_view replay_module_missing = "REPLAY_MODULE_MISSING";
inline constexpr std::string_view replay_completion_missing = "REPLAY_COMPLETION_MISSING";
inline constexpr std::string_view replay_events_remain = "REPLAY_EVENTS_REMAIN";
inline constexpr std::string_view replay_input_missing = "REPLAY_INPUT_MISSING";
inline constexpr std::string_view replay_fields_changed = "REPLAY_FIELDS_CHANGED";
inline constexpr std::string_view replay_find_event_missing = "REPLAY_FIND_EVENT_MISSING";
inline constexpr std::string_view replay_find_scope_missing = "REPLAY_FIND_SCOPE_MISSING";
}  // namespace error_code

namespace replay_message {
inline constexpr std::string_view event_missing = "legacy recording has no next event";
inline constexpr std::string_view request_mismatch = "legacy event order or request differs";
inline constexpr std::string_view payload_missing =
    "legacy read payload was omitted; cannot invent bytes";
inline constexpr std::string_view region_sequence = "legacy region epoch/call sequence differs";
inline constexpr std::string_view regions_array_absent = "regions array absent";
inline constexpr std::string_view external_prefix = "old recording did not capture ";
inline constexpr std::string_view external_suffix = " inputs";
inline constexpr std::string_view module_missing_prefix = "legacy recording lacks dependent module ";
inline constexpr std::string_view completion_missing = "legacy log has no completion summary";
inline constexpr std::string_view events_remain = "legacy recording has unconsumed ordered events";
inline constexpr std::string_view error_frame = "terminal legacy error frame has no memory trace";
inline constexpr std::string_view profile_changed = "profile differs from legacy observation";
inline constexpr std::string_view fields_changed = "selected fields differ from legacy observation";
inline constexpr std::string_view end_marker_absent = "profile end marker absent";
inline constexpr std::string_view find_event_missing =
    "omitted find reads have no recorded find result";
inline constexpr std::string_view find_scope_missing =
    "legacy find result omitted original range/limits; cannot verify scope";
}  // namespace replay_message

/// The region replay mode of a header whose region queries carry their
/// epoch and call number.
inline constexpr std::string_view ordered_region_replay = "ordered-epochs-v1";

/// The frame begin check: consumes the begin marker after proving the frame
/// was recorded for the request's "profileSha256" and "fields" and is not a
/// failed frame, then locates the frame's end marker.
Result<void> check_profile_begin(LegacyReplayState& state, const json::Value& request);

/// The frame end marker: consumed only when the cursor stands exactly on
/// the end marker the begin check located.
Result<void> consume_profile_end(LegacyReplayState& state, const json::Value& request);

/// No remembered mismatch, every event consumed, and a complete log.
Result<void> finish_legacy_replay(const LegacyReplayState& state);

class LegacyReplaySource final : public runtime::MemorySource {
 public:
  explicit LegacyReplaySource(std::shared_ptr<LegacyReplayState> state)
      : state_(std::move(state)) {}

  Result<runtime::ProcessIdentity> identity() override { return state_->identity; }
  Result<std::vector<runtime::Module>> modules() override { return state_->modules; }
  Result<runtime::Module> module_by_name(std::string_view name) override;
  Result<std::optional<runtime::Module>> module_at(std::uint64_t) override {
    return std::optional<runtime::Module>();
  }
  Result<std::vector<runtime::Module>> modules_in_range(std::uint64_t start,
                                                        std::uint64_t end) override;
  bool supports_module_ranges() const override { return true; }
  Result<runtime::RegionReport> regions(std::uint64_t start, std::uint64_t end,
                                        std::uint64_t max_regions) override;
  Result<runtime::ReadResult> read(std::uint64_t address, std::uint64_t size) override;
  Result<void> finish() override { return finish_legacy_replay(*state_); }
  Result<std::optional<runtime::RecordedAnswer>> recorded_response(
      std::string_view operation, const json::Value& request) override;
  Result<void> external(const json::Value& request) override;

 private:
  std::shared_ptr<LegacyReplayState> state_;
};

}  // namespace kelbrin::legacy
