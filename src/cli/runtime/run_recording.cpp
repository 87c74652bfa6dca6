#include "cli/runtime/run_recording.h"

#include <optional>

#include "cli/cli_files.h"
#include "cli/output_guard.h"
#include "cli/runtime/recording_input.h"
#include "runtime/memory/session_operations.h"
#include "runtime/process_records.h"
#include "runtime/recorded_event.h"

namespace kelbrin::cli {

Result<json::Value> run_recording_document(const runtime::MemorySession& session,
                                           const Result<json::Value>& result,
                                           const json::Value& context) {
  KELBRIN_TRY(std::optional<runtime::Recording> recording, runtime::session_recording(session));
  return json::make_object({
      {"schema", run_recording_schema},
      {"memory", recording ? runtime::recording_to_json(*recording) : json::Value()},
      {"result", runtime::runtime_result_to_json(result)},
      {"context", context},
  });
}

Result<void> write_run_recording(const CommandInvocation& invocation,
                                 runtime::MemorySession& session, const Result<json::Value>& result,
                                 const json::Value& context) {
  if (std::optional<std::string> path = option_value(invocation.options, "record")) {
    KELBRIN_TRY(json::Value document, run_recording_document(session, result, context));
    // The recording is an output like `--out`, under the same protection.
    KELBRIN_CHECK(check_output_target(invocation, *path));
    KELBRIN_CHECK(write_json_file(*path, document, has_flag(invocation.flags, "overwrite")));
  }
  if (!result) return {};
  return session.source().finish();
}

}  // namespace kelbrin::cli
