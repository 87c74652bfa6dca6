// Error codes and fixed messages of the script bridge.
#pragma once

#include <string_view>

namespace kelbrin::bridge {

namespace error_code {
// Raised on the sending side by check_frame_payload, for a payload of zero bytes as well as for
// one above the bound.
inline constexpr std::string_view frame_limit = "SCRIPT_FRAME_LIMIT";
// Raised on the reading side by read_frame, for a length prefix of zero or above the bound, before
// a payload byte is read.
inline constexpr std::string_view frame_invalid = "SCRIPT_FRAME_INVALID";
inline constexpr std::string_view protocol_invalid = "SCRIPT_PROTOCOL_INVALID";
// ScriptChild::write returns this when the child does not take a frame by the deadline, in place
// of the platform's own timeout code.
inline constexpr std::string_view timeout = "SCRIPT_TIMEOUT";
inline constexpr std::string_view emit_limit = "SCRIPT_EMIT_LIMIT";
inline constexpr std::string_view replay_diverged = "SCRIPT_REPLAY_DIVERGED";
inline constexpr std::string_view replay_input_missing = "SCRIPT_REPLAY_INPUT_MISSING";
inline constexpr std::string_view input_missing = "SCRIPT_INPUT_MISSING";
inline constexpr std::string_view input_invalid = "SCRIPT_INPUT_INVALID";
// Covers a Node that was not found and one that could not be started. Spawn errors whose code
// begins with CHILD_JOB_ are the exception and keep their own code.
inline constexpr std::string_view node_unavailable = "NODE_UNAVAILABLE";
inline constexpr std::string_view pipe_failed = "SCRIPT_PIPE_FAILED";
// Returned when the loader's canonical path has no file URL form, which is checked before the
// child is started.
inline constexpr std::string_view loader_path = "SCRIPT_LOADER_PATH";
// Returned when an element of a recording's epochs array is not an object. The elements before it
// have been run by then.
inline constexpr std::string_view epoch_invalid = "SCRIPT_EPOCH_INVALID";
// A replay that is neither legacy nor given a candidate closure needs a dependencies array in its
// recording, and ends with this code when there is none.
inline constexpr std::string_view replay_closure_missing = "SCRIPT_REPLAY_CLOSURE_MISSING";
inline constexpr std::string_view dependency_invalid = "SCRIPT_DEPENDENCY_INVALID";
inline constexpr std::string_view dependency_missing = "SCRIPT_DEPENDENCY_MISSING";
// Used for the entry script too: a hash that differs from entrySha256 gives this code in a legacy
// and in an exact replay, each with its own message.
inline constexpr std::string_view dependency_changed = "SCRIPT_DEPENDENCY_CHANGED";
// Returned when parameters were given explicitly for a replay and differ from those in the start
// frame after the recorded values were laid over it.
inline constexpr std::string_view replay_parameters_changed = "SCRIPT_REPLAY_PARAMETERS_CHANGED";
inline constexpr std::string_view replay_coverage_missing = "SCRIPT_REPLAY_COVERAGE_MISSING";
inline constexpr std::string_view runtime_changed = "SCRIPT_RUNTIME_CHANGED";
// Concerns the length of a file read from disk; the length of a bridge frame has its own two codes
// above.
inline constexpr std::string_view file_limit = "SCRIPT_FILE_LIMIT";
inline constexpr std::string_view recording_invalid = "SCRIPT_RECORDING_INVALID";
inline constexpr std::string_view iteration_budget = "ITERATION_BUDGET";
}  // namespace error_code

namespace message {
inline constexpr std::string_view frame_limit = "frame exceeds 64 MiB";
inline constexpr std::string_view frame_invalid = "invalid frame length";
// Goes through error_from_io_message, so it is reported as an I/O error and not under a code of
// this list.
inline constexpr std::string_view early_end = "failed to fill whole buffer";
inline constexpr std::string_view protocol_mismatch = "protocol mismatch";
inline constexpr std::string_view unexpected_kind = "unexpected frame kind";
inline constexpr std::string_view sequence_mismatch = "request sequence mismatch";
inline constexpr std::string_view rpc_budget = "script RPC budget exceeded";
inline constexpr std::string_view bridge_protocol = "bridge requires kelbrin.script-bridge.v1";
inline constexpr std::string_view bridge_budget = "bridge request budget exceeded";
// The text that goes with the timeout code when a write to the child passes its deadline.
inline constexpr std::string_view duration_exceeded = "script exceeded duration budget";
inline constexpr std::string_view stopped_responding = "script stopped responding before completion";
inline constexpr std::string_view sleep_exceeds = "sleep exceeds remaining budget";
inline constexpr std::string_view emit_limit = "emission budget exceeded";
inline constexpr std::string_view input_required = "--input JSON required by ctx.input";
inline constexpr std::string_view input_name_required = "input name required";
inline constexpr std::string_view unconsumed_events = "unconsumed external input events";
inline constexpr std::string_view unconsumed_requests = "unconsumed bridge requests";
inline constexpr std::string_view stdin_unavailable = "stdin unavailable";
inline constexpr std::string_view stdout_unavailable = "stdout unavailable";
inline constexpr std::string_view loader_url = "loader must have an absolute file URL";
inline constexpr std::string_view epoch_invalid = "epoch must be an object";
inline constexpr std::string_view closure_missing = "recording has no script dependency closure";
inline constexpr std::string_view dependency_path_missing = "dependency path missing";
inline constexpr std::string_view entry_differs = "entry differs from recording";
inline constexpr std::string_view legacy_entry_differs = "legacy entry hash differs from recording";
inline constexpr std::string_view parameters_changed = "script parameters differ from recording";
inline constexpr std::string_view coverage_missing =
    "candidate regression requires retained bridge request order";
inline constexpr std::string_view runtime_identity_missing =
    "recording has no exact Node runtime identity";
/// Followed by the path.
inline constexpr std::string_view changed_during_execution = "dependency changed during execution: ";
inline constexpr std::string_view not_regular_file = "not a regular file";
/// The details of NODE_UNAVAILABLE: how to give the program a Node.
inline constexpr std::string_view node_hint =
    "scripts run under Node.js: install it so that node is on the search path (PATH), or set "
    "KELBRIN_NODE to the full path of the node program (node.exe on Windows)";
}  // namespace message

}  // namespace kelbrin::bridge
