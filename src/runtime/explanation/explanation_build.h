// Building a read explanation from a current run recording: the recorded
// profile run is replayed strictly from the recording alone (no live
// process), the replay's steps are traced, every fact it rests on becomes
// sealed evidence, and whatever the recording cannot prove is declared
// missing instead of failing. The build fails only on inconsistent input or
// its limits; the document it returns has passed `validate_read_explanation`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "runtime/read_explanation_document.h"

namespace kelbrin::runtime::explanation {

/// Events a build examines when the caller names no bound.
inline constexpr std::uint64_t default_max_explanation_events = 100000;
/// Largest event bound: the document's evidence list stays bounded.
inline constexpr std::uint64_t max_explanation_events = 1000000;
/// Bytes of canonical JSON a recording may take (64 MiB): each replay
/// candidate works on a copy, so the build's memory stays bounded.
inline constexpr std::uint64_t max_explanation_recording_bytes = 67108864;
/// Replay candidates (identity observations before the first read) tried at most.
inline constexpr std::size_t max_replay_candidates = 16;

namespace error_code {
inline constexpr std::string_view explanation_input_limit = "EXPLANATION_INPUT_LIMIT";
inline constexpr std::string_view explanation_run_required = "EXPLANATION_RUN_REQUIRED";
inline constexpr std::string_view explanation_result_missing = "EXPLANATION_RESULT_MISSING";
inline constexpr std::string_view explanation_event_invalid = "EXPLANATION_EVENT_INVALID";
inline constexpr std::string_view explanation_profile_changed = "EXPLANATION_PROFILE_CHANGED";
inline constexpr std::string_view explanation_field_unknown = "EXPLANATION_FIELD_UNKNOWN";
inline constexpr std::string_view explanation_field_not_executed = "EXPLANATION_FIELD_NOT_EXECUTED";
inline constexpr std::string_view explanation_result_mismatch = "EXPLANATION_RESULT_MISMATCH";
inline constexpr std::string_view explanation_query_boundary_unavailable =
    "EXPLANATION_QUERY_BOUNDARY_UNAVAILABLE";
inline constexpr std::string_view explanation_build_mismatch = "EXPLANATION_BUILD_MISMATCH";
inline constexpr std::string_view explanation_nesting_limit = "EXPLANATION_NESTING_LIMIT";
}  // namespace error_code

namespace build_message {
inline constexpr std::string_view request_limits = "field and bounded maxSteps/maxEvents required";
inline constexpr std::string_view unsafe_integer = "integer facts above 2^53-1 must be exact strings";
inline constexpr std::string_view input_limit =
    "canonical recording exceeds the 64 MiB explanation input limit";
inline constexpr std::string_view run_required =
    "a current run-recording with result and context is required";
inline constexpr std::string_view result_missing =
    "a run recording must retain its exact Ok/Err result";
inline constexpr std::string_view event_invalid = "raw read request/response disagree";
inline constexpr std::string_view profile_changed =
    "provided profile differs from recorded profile contract";
inline constexpr std::string_view field_not_executed =
    "selected field was not requested by this recording";
inline constexpr std::string_view result_mismatch =
    "recomputed field output/identity differs from retained result";
inline constexpr std::string_view query_boundary_unavailable =
    "recording lacks a reproducible profile execution boundary";
inline constexpr std::string_view build_mismatch =
    "recorded build EXE hash differs from recorded process";
inline constexpr std::string_view nesting_limit =
    "explanation nests deeper than the JSON reader's 127 levels and could not be read back";
}  // namespace build_message

/// What `explain` hands the build.
struct ExplainRequest {
  std::string field;                  // a field name, or a JSON Pointer ("/...")
  std::optional<json::Value> profile; // replaces the recorded profile when given
  std::uint64_t maxSteps = 10000;      // 1..100000, as the recorder bounds it
  std::uint64_t maxEvents = default_max_explanation_events;  // 1..1000000
};

/// The explanation of one field of a run recording, validated, or the
/// first error. Writes nothing and keeps no state.
Result<ReadExplanation> build_read_explanation(const json::Value& recording,
                                               const ExplainRequest& request);

/// EXPLANATION_NESTING_LIMIT when the document nests deeper than the JSON
/// reader reads back: an explanation embeds its inputs one level or two
/// deeper than they stood.
Result<void> check_explanation_nesting(const json::Value& document);

/// An evidence item sealed by the SHA-256 of its payload's canonical JSON.
ExplanationEvidence new_explanation_evidence(std::string id, std::string kind, std::string source,
                                             std::string pointer, json::Value payload);

}  // namespace kelbrin::runtime::explanation
