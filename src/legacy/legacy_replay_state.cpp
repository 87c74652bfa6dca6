/*
 * Turns a parsed historical recording into the state that the replay source serves from. Process
 * identity and the single module come from the recording's header, with fallbacks for fields that
 * are stored in different places or forms. The events of a script log pass through untouched,
 * while the frames of a profile log are flattened by `profile_stream` into one event list. The
 * recording itself is moved into the state last, because the header values are read by reference
 * until then.
 */
#include "legacy/legacy_replay_state.h"

#include <string>
#include <utility>

#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "legacy/historical_document_errors.h"
#include "runtime/profile/profile_values.h"

namespace kelbrin::legacy {
namespace {

using runtime::profile::member_or_null;

// `key` of the header when present (whatever its type), else of its "identity".
const json::Value& header_or_identity(const json::Value& header, std::string_view key) {
  // Presence alone decides: a header with "pid" null hides a "pid" of 42 under "identity", and the
  // state then reports pid 0.
  if (const json::Value* value = header.find(key)) return *value;
  return member_or_null(member_or_null(header, "identity"), key);
}

// The order is the reverse of `header_or_identity`: "identity" is asked first, and a value that is
// not text falls through to the next place instead of hiding it.
std::string instance_of(const json::Value& header) {
  const json::Value& inner = member_or_null(member_or_null(header, "identity"), "processInstance");
  if (inner.is_string()) return inner.as_string();
  const json::Value& outer = member_or_null(header, "processInstance");
  if (outer.is_string()) return outer.as_string();
  return std::string(unspecified_instance);
}

// begin marker, reads, end marker per frame; the reads are moved out of the
// frames, which keep everything else.
Result<std::vector<json::Value>> profile_stream(std::vector<json::Value>& frames) {
  std::vector<json::Value> events;
  // Two frames with two reads and none give begin, read, read, end, begin, end, so the end markers
  // stand at indices 3 and 5.
  for (std::size_t i = 0; i < frames.size(); ++i) {
    json::Value& frame = frames[i];
    json::Value reads;
    json::Value* observation = frame.find("observation");
    if (observation != nullptr && observation->is_object()) {
      json::Value* found = observation->find("reads");
      // Must run before the begin marker is built from the same observation, or the marker would
      // carry the reads as well. A "reads" that is not an array stays in the observation, and the
      // frame gets its two markers only.
      if (found != nullptr && found->is_array()) reads = observation->as_object().take("reads");
    }
    events.push_back(json::make_object({{"kind", "profileBegin"},
                                        {"frame", std::uint64_t{i}},
                                        {"observation", member_or_null(frame, "observation")},
                                        {"frameType", member_or_null(frame, "type")}}));
    if (reads.is_array()) {
      for (json::Value& read : reads.as_array()) {
        if (!read.is_object()) {
          return fail(error_code::legacy_recording_invalid,
                      std::string(recording_message::read_trace_not_object));
        }
        read.as_object().set("kind", "read");
        events.push_back(std::move(read));
      }
    }
    events.push_back(json::make_object({{"kind", "profileEnd"}, {"frame", std::uint64_t{i}}}));
  }
  return events;
}

// The module value with an exact integer text as "base" or "size" read as
// its number, as historical logs wrote either.
json::Value module_document(const json::Value& value) {
  // Works on a copy, since the value belongs to the header that the state keeps.
  json::Value module = value;
  if (!module.is_object()) return module;
  for (std::string_view key : {"base", "size"}) {
    json::Value* member = module.find(key);
    if (member == nullptr || !member->is_string()) continue;
    // Text that does not parse is left as it was for `module_from_json` to judge.
    if (Result<std::uint64_t> number = parse_unsigned(*member)) *member = json::Value(*number);
  }
  return module;
}

}  // namespace

Result<LegacyReplayState> build_legacy_replay_state(LegacyRecording recording) {
  const json::Value& header = recording.header;
  const bool script = recording.kind == "script";
  const json::Value& module_value =
      script ? member_or_null(header, "module")
             : member_or_null(member_or_null(header, "identity"), "module");
  auto module = runtime::module_from_json(module_document(module_value));
  if (!module) return fail(json::error_from_json(module.error()));

  LegacyReplayState state;
  const json::Value& sha = header_or_identity(header, "executableSha256");
  state.identity.executableSha256 = sha.is_string() ? sha.as_string() : std::string();
  const json::Value& pid = header_or_identity(header, "pid");
  state.identity.pid = pid.is_u64() ? static_cast<std::uint32_t>(pid.as_u64()) : 0;
  state.identity.instance = instance_of(header);
  state.identity.alive = true;
  state.identity.executablePath = module->path;
  // The module takes the hash chosen for the identity, whatever its own document held.
  module->executableSha256 = state.identity.executableSha256;
  state.modules.push_back(std::move(*module));
  if (!script) {
    KELBRIN_TRY(recording.events, profile_stream(recording.frames));
  }
  // `header`, `module_value`, `sha` and `pid` all refer into `recording`, so nothing may read them
  // after this move.
  state.recording = std::move(recording);
  return state;
}

}  // namespace kelbrin::legacy
