// Opening the memory session of a runtime command. The source is chosen in
// the order replay (`--replay`), fixture (`--fixture`), live client
// (`--pid`, or the one running client); a stronger road silences the
// weaker options without a message. Event recording is switched on last,
// when `--record` is given, so the events of a live run and of its replay
// are the same sequence.
//
// The recording document of a replay is read once, here, and handed on in
// the `RunSession`: a command that checks the recorded context (the profile
// commands) uses this copy and never reads the input a second time, so a
// recording given on standard input works and a file that changes during
// the run cannot split the check from the replay.
#pragma once

#include <optional>
#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::cli {

/// Largest process id a live session opens (process ids are 32-bit).
inline constexpr std::uint64_t max_pid = 4294967295ull;

namespace error_code {
inline constexpr std::string_view pid_invalid = "PID_INVALID";
inline constexpr std::string_view target_required = "TARGET_REQUIRED";
}  // namespace error_code

namespace run_session_message {
inline constexpr std::string_view pid_exceeds_u32 = "pid exceeds u32";
inline constexpr std::string_view target_required =
    "provide --pid when there is not exactly one WoW client";
}  // namespace run_session_message

struct RunSession {
  runtime::MemorySession session;
  /// The `--replay` document as loaded (a run or runtime recording) but for
  /// its events, which the session holds: a run recording without its
  /// `memory`, a runtime recording as its `schema` alone.
  std::optional<json::Value> replay_document;
};

/// The session of one runtime command (see the file comment). Errors of the
/// limits, the recording or fixture input, the process look-up and opening
/// are returned unchanged; nothing opened before a failure stays open.
Result<RunSession> open_run_session(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
