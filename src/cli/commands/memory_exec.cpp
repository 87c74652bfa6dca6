/*
 * Runs a script reader on the command's session and keeps its two products apart: the answer goes
 * back to the caller, while the script recording moves into the run context, whether the run
 * succeeded or failed. In a replay, the script recording found in the replayed document is
 * validated first and handed to the reader.
 */
#include "cli/commands/memory_exec.h"

#include "bridge/script_host.h"
#include "cli/runtime/script_command.h"
#include "schema/document_validation.h"

namespace kelbrin::cli {
namespace {

inline constexpr std::string_view entry_required = "script entry required";

// The script recording that a replayed run recording carries, if any.
Result<std::optional<json::Value>> recorded_script(const RuntimeCommandContext& context) {
  // Both are needed: the option alone, without a loaded document, gives no recording, and the
  // reader then gets a null pointer.
  if (!option_value(context.invocation.options, "replay") || !context.replay_document) {
    return std::optional<json::Value>();
  }
  const json::Value* run_context = context.replay_document->find("context");
  const json::Value* script =
      run_context != nullptr && run_context->is_object() ? run_context->find("script") : nullptr;
  if (script == nullptr) return std::optional<json::Value>();
  KELBRIN_CHECK(schema::validate_document(*script, "script-recording"));
  return std::optional<json::Value>(*script);
}

}  // namespace

Result<json::Value> run_script_command(RuntimeCommandContext& context) {
  const CommandInvocation& invocation = context.invocation;
  std::optional<std::string> entry = option_value(invocation.options, "script");
  // `--script` wins over the first item. One of them is required in a replay too, because this
  // check comes before the recording is looked up.
  if (!entry && !invocation.items.empty()) entry = invocation.items.front();
  if (!entry) return fail(error_code::argument_required, std::string(entry_required));
  KELBRIN_TRY(std::optional<json::Value> recording, recorded_script(context));

  bridge::ScriptCommand command = script_command_of(invocation);
  Result<json::Value> answer = bridge::run_script_reader(
      command, context.session, *entry, recording ? &*recording : nullptr, false, nullptr);
  if (!answer) {
    // A failed run can carry its recording in the error details; it is copied to the run context
    // so that it is kept along with the failure.
    const json::Value& details = answer.error().details;
    const json::Value* script = details.is_object() ? details.find("scriptRecording") : nullptr;
    if (script != nullptr) context.run_context = json::make_object({{"script", *script}});
    return answer;
  }
  if (answer->is_object() && answer->find("scriptRecording") != nullptr) {
    context.run_context =
        json::make_object({{"script", answer->as_object().take("scriptRecording")}});
  }
  return answer;
}

}  // namespace kelbrin::cli
