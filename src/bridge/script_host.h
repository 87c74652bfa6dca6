// Running a JS reader: one Node child per epoch, bounded by the script's
// budgets and the session's, recorded as a script recording.
//
// One epoch (`run_script_epoch`): the package's host and loader modules
// are found, a private temporary folder holds the loader's trace file (and,
// on a replay, the closure file naming the module files the loader may
// load); a replay's recorded closure and entry are checked before any child
// exists; then Node is started with piped standard input and output and
// inherited standard error, bound to us (Windows: a kill-on-close job the
// child is placed in while suspended; Linux: its own process group and a
// parent-death signal). A reader thread turns the child's output into
// frames over a 16-item channel; this thread writes the start frame and
// serves requests until the script ends. Then, whatever happened, the
// child's input is closed and its whole group or job is killed before the
// reader is stopped and joined, so nothing the script started can hold a
// pipe open and keep the run past its budget. Last, the traced module files
// are re-hashed and the epoch's recording is built. The temporary folder is
// removed on every road.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/script_request_loop.h"
#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::bridge {

/// Duration of a script run when `--duration-ms` is absent, milliseconds.
inline constexpr std::uint64_t default_script_duration_ms = 30000;
/// Values a script may emit when `--max-emit` is absent.
inline constexpr std::uint64_t default_max_emit = 10000;

/// What a script run takes from its command line. The option readers run
/// in the command; their errors are kept here and surface at the step of
/// the run that needs the value, so a run fails in the same order whatever
/// is wrong.
struct ScriptCommand {
  Result<std::string> package_root = std::string();
  Result<std::uint64_t> pid = std::uint64_t{0};  // --pid, 0 when absent
  std::optional<std::string> build;                // --build
  std::optional<std::string> workspace;            // --workspace
  bool parameters_given = false;                   // at least one --param
  Result<json::Value> parameters = json::Value::object();
  Result<std::uint64_t> duration_ms = default_script_duration_ms;
  Result<std::uint64_t> max_emit = default_max_emit;
  ScriptInput input;  // --input, read once for the whole run
};

/// Runs the script once, or once per epoch of a multi-epoch recording.
/// `legacy` marks a recording converted from a historical format; a
/// candidate closure makes the run a candidate replay.
Result<json::Value> run_script_reader(ScriptCommand& command, runtime::MemorySession& session,
                                      const std::string& entry, const json::Value* recording,
                                      bool legacy, const json::Value* candidate_closure);

/// Validates a given recording as a script recording first.
Result<json::Value> run_script_with_optional_recording(ScriptCommand& command,
                                                       runtime::MemorySession& session,
                                                       const std::string& entry,
                                                       const json::Value* recording);

/// Validates the recording and its replay coverage first.
Result<json::Value> replay_script_with_coverage(ScriptCommand& command,
                                                runtime::MemorySession& session,
                                                const std::string& entry,
                                                const json::Value& recording,
                                                const json::Value* candidate_closure);

}  // namespace kelbrin::bridge
