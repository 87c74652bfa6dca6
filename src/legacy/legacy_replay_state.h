// What the legacy replay serves from a historical recording: the process
// identity and the one module it reports, the ordered events it replays,
// and the replay's bookkeeping (cursor, remembered mismatch, epochs, the
// current profile frame's end).
//
// A profile log keeps its reads inside its frames; here they become one
// stream: per frame a "profileBegin" marker (the observation without its
// "reads", and the frame type), the frame's reads each marked "kind"
// "read", and a "profileEnd" marker. A script log's events stay as read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "legacy/historical_recording_reader.h"
#include "runtime/process_records.h"

namespace kelbrin::legacy {

/// Instance reported when the log named none.
inline constexpr std::string_view unspecified_instance = "legacy-recorded-instance-unspecified";

namespace recording_message {
inline constexpr std::string_view read_trace_not_object = "legacy read trace must be an object";
}  // namespace recording_message

struct LegacyReplayState {
  LegacyRecording recording;  // a profile log's events are the replay stream
  std::vector<runtime::Module> modules;  // exactly one
  runtime::ProcessIdentity identity;
  // Bookkeeping of the replay source.
  std::uint64_t cursor = 0;  // next unconsumed event; only grows
  std::optional<Error> failure;  // the last order mismatch
  std::uint64_t current_epoch = 0;
  std::map<std::uint64_t, std::uint64_t> region_calls;  // per epoch
  std::uint64_t frame_end = 0;  // index of the current frame's end marker
};

/// The state over `recording` (taken over, so its values are moved, never
/// copied). JSON_INVALID when the module value is absent or no module;
/// LEGACY_RECORDING_INVALID when a frame's read trace is no object.
Result<LegacyReplayState> build_legacy_replay_state(LegacyRecording recording);

}  // namespace kelbrin::legacy
