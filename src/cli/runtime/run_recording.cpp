#include "cli/runtime/run_recording.h"

#include <optional>

#include "cli/cli_files.h"
#include "cli/output_guard.h"
#include "cli/runtime/recording_input.h"
#include "json/nesting_depth.h"
#include "json/reader.h"
#include "runtime/event_log.h"
#include "runtime/memory/session_operations.h"
#include "runtime/process_records.h"
#include "runtime/recorded_event.h"

namespace kelbrin::cli {

Result<json::Value> run_recording_document(const runtime::MemorySession& session,
                                           const Result<json::Value>& result,
                                           const json::Value& context) {
  KELBRIN_TRY(std::optional<runtime::Recording> recording, runtime::session_recording(session));
  json::Value document = json::make_object({
      {"schema", run_recording_schema},
      {"memory", recording ? runtime::recording_to_json(*recording) : json::Value()},
      {"result", runtime::runtime_result_to_json(result)},
      {"context", context},
  });
  // The document embeds the profile and the answer a level or two deeper
  // than they stood; one that could not be read back is never written.
  if (json::nesting_depth(document) > static_cast<std::size_t>(json::max_nesting_depth)) {
    return fail(error_with_details(
        new_error(runtime::error_code::recording_limit,
                  "recording exceeds " + std::to_string(json::max_nesting_depth) +
                      " nesting levels"),
        json::make_object({{"limit", static_cast<std::uint64_t>(json::max_nesting_depth)},
                           {"counted", "nesting levels"}})));
  }
  return document;
}

Result<void> write_run_recording(const CommandInvocation& invocation,
                                 runtime::MemorySession& session, const Result<json::Value>& result,
                                 const json::Value& context, bool check_replay_end) {
  if (std::optional<std::string> path = option_value(invocation.options, "record")) {
    KELBRIN_TRY(json::Value document, run_recording_document(session, result, context));
    // The recording is an output like `--out`, under the same protection.
    KELBRIN_CHECK(check_output_target(invocation, *path));
    KELBRIN_CHECK(write_json_file(*path, document, has_flag(invocation.flags, "overwrite")));
  }
  if (!result || !check_replay_end) return {};
  return session.source().finish();
}

}  // namespace kelbrin::cli
