// The request loop of one script run: the calling thread serves the Node
// child's frames until the script completes, fails, breaks the protocol,
// runs out of a budget, diverges from the recording it replays, or stops
// talking.
//
// Memory requests go to the session's runtime operation dispatcher; the
// script-local operations ("now", "emit", "input", "sleep", "random",
// "clockUsed") are answered here and recorded as external events, so a
// replay can feed the script the same inputs. The loop never closes the
// child's input, ends the child or joins the reader: its caller does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "bridge/frame_channel.h"
#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::bridge {

/// Bytes the script part of a recording (requests, external events and
/// emitted values, each counted as written pretty at its depth in a run
/// recording) may take together with the session's own event log: the
/// largest document the program reads back (128 MiB), so every recording
/// made can be replayed, and a script cannot grow memory without bound.
inline constexpr std::uint64_t max_script_recording_bytes = 134217728;

/// The script's `--input` document, read at most once (so "-", standard
/// input, works for every request) and only when the script asks.
class ScriptInput {
 public:
  ScriptInput() = default;  // no --input
  explicit ScriptInput(std::function<Result<json::Value>()> read) : read_(std::move(read)) {}
  bool given() const { return static_cast<bool>(read_); }
  /// The document, or the error of reading it; the same answer every time.
  const Result<json::Value>& document();

 private:
  std::function<Result<json::Value>()> read_;
  std::optional<Result<json::Value>> document_;
};

/// The byte count of a run's recorded script values against
/// `max_script_recording_bytes`; shared by the epochs of one run.
class ScriptRecordingBudget {
 public:
  explicit ScriptRecordingBudget(std::uint64_t limit = max_script_recording_bytes)
      : limit_(limit) {}
  /// Counts `value`; RECORDING_LIMIT when it and the session's own log
  /// pass the limit.
  Result<void> charge(const json::Value& value, const runtime::MemorySession& session);
  std::uint64_t used() const { return used_; }

 private:
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

/// Writes one frame to the child's standard input.
using FrameWriter = std::function<Result<void>(const json::Value& frame)>;

struct ScriptRunState {
  std::uint64_t duration_budget_ms = 30000;
  std::uint64_t started_at_ns = 0;  // monotonic, right after the start frame
  FrameChannel* frames = nullptr;
  json::Value node_version;                          // the child's Node version, once reported
  const json::Value* replay_recording = nullptr;     // the epoch replayed, if any
  std::uint64_t event_cursor = 0;
  json::Array rpc_sequence;
  json::Array external_events;
  json::Array emitted_values;
  std::uint64_t next_request_id = 0;
  runtime::MemorySession* session = nullptr;
  bool candidate_replay = false;
  ScriptInput* input = nullptr;
  std::uint64_t max_emit = 10000;
  FrameWriter write_frame;
  ScriptRecordingBudget* budget = nullptr;
};

/// Serves frames until the run ends. Success: {"clocks", "emitted",
/// "result", "summary"}. Either way the state keeps what was gathered.
Result<json::Value> run_script_requests(ScriptRunState& state);

/// Whether a replayed request equals the recorded one: equal JSON values
/// (1 and 1.0 differ); in a candidate replay two "emit" requests are
/// compared without their "value".
bool replay_values_equal(const json::Value& recorded, const json::Value& actual,
                         bool candidate_replay);

/// The "random" value of a request at a time: the first 52 bits of the
/// SHA-256 of {"request", "time": decimal nanoseconds}, scaled into [0, 1).
double script_random_value(const json::Value& request, std::uint64_t unix_nanos);

}  // namespace kelbrin::bridge
