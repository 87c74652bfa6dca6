// Recording inputs of the runtime commands: only the two current recording
// kinds are accepted, a runtime recording ("kelbrin.runtime-recording.v2")
// or a run recording ("kelbrin.run-recording.v2", whose `memory` member is
// a runtime recording). Anything older, and recordings kept one event per
// line, are refused with a hint that names the migration command.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "runtime/recorded_event.h"
#include "runtime/recording_text.h"

namespace kelbrin::cli {

inline constexpr std::string_view run_recording_schema = "kelbrin.run-recording.v2";

namespace recording_input_message {
inline constexpr std::string_view jsonl = "JSONL recordings require explicit asset migration";
inline constexpr std::string_view old_format =
    "recording requires explicit conversion to current format";
/// The user's next step; the placeholders stay as written.
inline constexpr std::string_view next_action =
    "kelbrin assets migrate --kind script-recording|profile-recording --input <file> --out "
    "<current-recording>";
}  // namespace recording_input_message

/// Reads the recording at `path` ("-" is standard input, 128 MiB at most)
/// and validates it against its kind's catalog definition. Values one per
/// line (a whole value on the first line, more after it), and any other
/// schema, are ASSET_MIGRATION_REQUIRED; other text that is no JSON
/// document is the reader's JSON_INVALID with its position; IO_ERROR and
/// INPUT_LIMIT pass through.
Result<json::Value> load_current_recording(std::string_view path);

/// A current recording as a replay opens it.
struct LoadedRecording {
  /// With `event_texts`: the document, its events list empty; else the
  /// whole document.
  json::Value document;
  /// With `event_texts`: the recording read from the document, without events.
  runtime::Recording recording;
  bool sequences_in_place = true;
  std::optional<runtime::RecordedEventTexts> event_texts;
};

/// `load_current_recording` for a replay, with the same checks and errors:
/// a recording that passes them is read an event at a time from its text
/// (runtime/recording_text.h) and its events kept as text; anything else is
/// read whole, as `load_current_recording` reads it.
Result<LoadedRecording> load_replay_recording(std::string_view path);

}  // namespace kelbrin::cli
