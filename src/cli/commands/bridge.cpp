#include "cli/commands/bridge.h"

#include "bridge/bridge_errors.h"
#include "bridge/script_frames.h"
#include "cli/cli_files.h"
#include "cli/runtime/run_recording.h"
#include "cli/runtime/run_session.h"
#include "platform/files.h"
#include "platform/standard_streams.h"
#include "runtime/memory/runtime_operations.h"
#include "runtime/memory/session_operations.h"

namespace kelbrin::cli {
namespace {

const json::Value null_value;

const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  const json::Value* found = value.is_object() ? value.find(key) : nullptr;
  return found != nullptr ? *found : null_value;
}

Result<void> write_frame(const json::Value& frame) {
  KELBRIN_TRY(std::string bytes, bridge::encode_frame(frame));
  return platform::write_standard_output(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// A `--record` file that exists is refused before anything is served
// (unless `--overwrite`), rather than after the whole session.
Result<void> check_record_target(const CommandInvocation& invocation) {
  std::optional<std::string> path = option_value(invocation.options, "record");
  if (!path || has_flag(invocation.flags, "overwrite")) return {};
  KELBRIN_TRY(std::optional<platform::FileAttributes> found,
              platform::file_attributes(*path, platform::LinkMode::no_follow));
  if (found) return fail(error_from_io_message(*path + ": file exists (use --overwrite)"));
  return {};
}

Result<json::Value> serve_frames(runtime::MemorySession& session) {
  const bridge::ByteReader read_stdin = [](std::span<std::byte> out) {
    return platform::read_standard_input(out);
  };
  std::uint64_t accepted = 0;
  for (;;) {
    Result<json::Value> frame = bridge::read_frame(read_stdin);
    if (!frame) {
      if (frame.error().code != kelbrin::error_code::io_error || accepted == 0) {
        return fail(std::move(frame).error());
      }
      KELBRIN_CHECK(runtime::finish_session(session));
      return json::Value();
    }
    if (!bridge::has_protocol(*frame)) {
      return fail(bridge::error_code::protocol_invalid,
                  std::string(bridge::message::bridge_protocol));
    }
    if (++accepted > session.limits().maxIterations) {
      return fail(bridge::error_code::iteration_budget,
                  std::string(bridge::message::bridge_budget));
    }
    const json::Value& id = member_or_null(*frame, "id");
    const json::Value& kind = member_or_null(*frame, "kind");
    if (kind.is_string() && kind.as_string() == "finish") {
      KELBRIN_CHECK(runtime::finish_session(session));
      KELBRIN_CHECK(write_frame(bridge::response_frame(
          id, json::make_object({{"finished", true}}))));
      return json::Value();
    }
    const json::Value request = bridge::decode_u64_markers(member_or_null(*frame, "request"));
    KELBRIN_CHECK(write_frame(
        bridge::response_frame(id, runtime::run_runtime_operation(session, request))));
  }
}

}  // namespace

Result<json::Value> serve_script_bridge(const CommandInvocation& invocation) {
  KELBRIN_CHECK(check_record_target(invocation));
  KELBRIN_TRY(RunSession opened, open_run_session(invocation));
  platform::use_binary_standard_streams();
  Result<json::Value> outcome = serve_frames(opened.session);
  if (std::optional<std::string> path = option_value(invocation.options, "record")) {
    KELBRIN_TRY(json::Value document, run_recording_document(opened.session, outcome, json::Value()));
    KELBRIN_CHECK(write_json_file(*path, document, has_flag(invocation.flags, "overwrite")));
  }
  return outcome;
}

}  // namespace kelbrin::cli
