// Historical recordings: line-oriented logs, one JSON value per line.
//
// Two families exist. Observation logs ("kelbrin.observation-log.v1"/"v2")
// hold a header line, one frame per profile evaluation ("sample",
// "rejected" or "error", each with its ordered memory reads) and an
// optional completion summary line; two single-document forms
// ("kelbrin.observation.v1", "kelbrin.observation-rejection.v1") hold one
// observation and count as complete. Script logs ("kelbrin.script.v1") hold
// a header line, then ordered events (reads, finds, regions, clocks,
// emissions, epoch markers), each belonging to a numbered epoch.
//
// The reader checks every line and builds one in-memory recording; it
// writes nothing and keeps no state. Lines are parsed from slices of the
// one text and their values moved into the recording, never copied. For a
// script log it also synthesizes the "kelbrin.script-recording.legacy-v1"
// document whose epochs a checked script run replays.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::legacy {

/// Values a historical log may hold, header included: bounds the memory a
/// log costs before any rule runs.
inline constexpr std::size_t max_legacy_values = 1000000;
/// Bytes of one recorded read (16 MiB), the largest single read a session admits.
inline constexpr std::uint64_t max_legacy_read_size = 16ull * 1024 * 1024;

inline constexpr std::string_view script_log_schema = "kelbrin.script.v1";
inline constexpr std::string_view legacy_script_document_schema =
    "kelbrin.script-recording.legacy-v1";

namespace error_code {
inline constexpr std::string_view legacy_recording_schema = "LEGACY_RECORDING_SCHEMA";
inline constexpr std::string_view replay_profile_changed = "REPLAY_PROFILE_CHANGED";
}  // namespace error_code

namespace recording_message {
inline constexpr std::string_view event_limit = "legacy event limit exceeded";
inline constexpr std::string_view empty = "recording empty";
inline constexpr std::string_view unsupported_schema_prefix = "unsupported legacy schema ";
inline constexpr std::string_view script_header_first = "script header must be first";
inline constexpr std::string_view observation_header_first = "observation header must be first";
inline constexpr std::string_view after_summary = "events cannot follow completion summary";
inline constexpr std::string_view frame_type_absent = "profile frame type absent";
inline constexpr std::string_view unexpected_frame = "unexpected profile frame";
inline constexpr std::string_view event_kind_absent = "script event kind absent";
inline constexpr std::string_view duplicate_header = "duplicate script header";
inline constexpr std::string_view unknown_event_prefix = "unknown script event ";
inline constexpr std::string_view find_shape = "find requires pattern and hit array";
inline constexpr std::string_view clock_shape = "clock needs finite numeric t";
inline constexpr std::string_view regions_absent = "regions payload absent";
inline constexpr std::string_view frame_profile_differs = "profile frame hash differs from header";
inline constexpr std::string_view frame_reads_absent = "profile frame needs ordered read traces";
inline constexpr std::string_view no_frames = "profile recording contains no frames";
inline constexpr std::string_view read_size_zero = "read size must be positive";
inline constexpr std::string_view read_error_shape = "recorded read error needs code and message";
inline constexpr std::string_view payload_length = "read length differs from payload";
inline constexpr std::string_view payload_and_omitted = "read cannot have payload and readOmitted";
inline constexpr std::string_view completeness = "read completeness disagrees with length";
inline constexpr std::string_view dependency_scope =
    "entry hash when present; imports were not recorded in v1";
inline constexpr std::string_view replay_scope =
    "recorded reads, module metadata, ordered regions/find, clocks and emissions; absent bytes "
    "remain unavailable";
}  // namespace recording_message

/// A checked historical log.
struct LegacyRecording {
  std::string kind;  // "script" or "profile"
  json::Value header;  // the first value unchanged (the whole document of a single-document log)
  std::vector<json::Value> frames;  // profile logs: error, sample and rejected frames in order
  std::vector<json::Value> events;  // script logs: kept events in order
  json::Value document;             // script logs: the synthesized script recording
  bool completed = false;           // a summary was read (always for single documents)
};

/// Reads the whole log (UTF-8 text): leading U+FEFF characters skipped,
/// lines split at "\n" (a "\r" before it belongs to the separator), blank
/// lines skipped, every other line exactly one JSON value (JSON_INVALID of
/// the first one that is not), then `build_legacy_recording`.
Result<LegacyRecording> parse_legacy_recording(std::string_view text);

/// The checks and construction over the parsed values, which it consumes.
Result<LegacyRecording> build_legacy_recording(std::vector<json::Value> values);

/// The rules of one recorded read (a script "read" event or one element of
/// a frame's "reads").
Result<void> check_legacy_read(const json::Value& read);

}  // namespace kelbrin::legacy
