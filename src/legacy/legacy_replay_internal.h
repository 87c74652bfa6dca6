// Steps shared by the legacy replay source's operations and its frame and
// find operations.
#pragma once

#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "legacy/legacy_replay_state.h"

namespace kelbrin::legacy::replay_internal {

/// The event under the cursor (not consumed), or REPLAY_EVENT_MISSING {index}.
Result<const json::Value*> peek_legacy_event(const LegacyReplayState& state);

/// Script logs only: consumes one "epoch" marker under the cursor.
Result<void> skip_epoch_marker(LegacyReplayState& state);

/// REPLAY_REQUEST_MISMATCH {index, expected, operation, request}, also kept
/// in the state's `failure`.
Error legacy_request_mismatch(LegacyReplayState& state, std::string_view operation,
                              const json::Value& request);

/// Whether the member `kind` of the event is the text `kind`.
bool event_is(const json::Value& event, std::string_view kind);

}  // namespace kelbrin::legacy::replay_internal
