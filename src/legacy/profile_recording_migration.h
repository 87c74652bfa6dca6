// Observation logs to run recordings ("kelbrin.run-recording.v2"), accepted
// only when proved: the historical profile is converted, and the current
// reader is run once per historical frame against a strict replay of that
// frame's reads; every frame must come out as it did historically. The
// document holds the events and results of the current run; from the log
// it takes only the converted profile and a few recorded items.
#pragma once

#include <optional>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::legacy {

inline constexpr std::string_view run_recording_schema = "kelbrin.run-recording.v2";

namespace error_code {
inline constexpr std::string_view replay_profile_missing = "REPLAY_PROFILE_MISSING";
inline constexpr std::string_view replay_result_mismatch = "REPLAY_RESULT_MISMATCH";
inline constexpr std::string_view replay_rejection_mismatch = "REPLAY_REJECTION_MISMATCH";
}  // namespace error_code

namespace profile_migration_message {
inline constexpr std::string_view needs_observation_log =
    "profile-recording migration requires observation JSONL";
inline constexpr std::string_view profile_missing = "legacy recording needs original profile input";
inline constexpr std::string_view parameters_not_object = "parameters must be object";
inline constexpr std::string_view result_mismatch =
    "current reader output differs from historical recorded values";
inline constexpr std::string_view rejection_not_reproduced = "historical rejection was not reproduced";
inline constexpr std::string_view other_rejection = "reader derived another rejection code";
inline constexpr std::string_view scope = "historical ordered reads and values; recorded metadata snapshot";
}  // namespace profile_migration_message

/// The run recording proved from `log` (the file's bytes), with the
/// historical profile given by the caller (else the header's, else the
/// first frame's), over one session with `limits`. Reads and writes no file.
Result<json::Value> migrate_profile_recording(std::string_view log,
                                              std::optional<json::Value> historical_profile,
                                              const runtime::SessionLimits& limits);

}  // namespace kelbrin::legacy
