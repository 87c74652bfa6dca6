#include "cli/commands/structured_memory.h"
#include "core/utf8_path.h"

#include <filesystem>

#include "cli/cli_files.h"
#include "cli/dispatch.h"
#include "cli/host_files.h"
#include "json/writer.h"
#include "runtime/memory_snapshot_document.h"
#include "runtime/structured/capture.h"
#include "runtime/structured/diff_validation.h"
#include "runtime/structured/plan_reader.h"
#include "runtime/structured/snapshot_diff.h"
#include "runtime/structured/snapshot_validation.h"

namespace kelbrin::cli {
namespace {

namespace structured = runtime::structured;

Result<runtime::Snapshot> read_memory_snapshot(const std::string& path) {
  KELBRIN_TRY(json::Value value, read_json_input(path));
  auto snapshot = runtime::memory_snapshot_from_json(std::move(value));
  if (!snapshot) return fail(json::error_from_json(snapshot.error()));
  return std::move(*snapshot);
}

Result<json::Value> run_memory_structured(const CommandInvocation& invocation,
                                          const std::string& plan_path,
                                          const structured::ValidatedStructuredPlan& plan) {
  KELBRIN_TRY(std::string snapshot_path,
              required_path_option(invocation.options, "snapshot", "input"));
  KELBRIN_CHECK(protect_structured_inputs(invocation.options, {plan_path, snapshot_path}));
  KELBRIN_TRY(runtime::Snapshot snapshot, read_memory_snapshot(snapshot_path));
  KELBRIN_TRY(structured::StructuredSnapshot result,
              structured::capture_structured_snapshot(snapshot, plan));
  KELBRIN_CHECK(structured::read_structured_snapshot(result));
  json::Value document = structured::structured_snapshot_to_json(result);
  KELBRIN_CHECK(check_structured_output_size(document, json_input_limit_bytes));
  return document;
}

Result<json::Value> run_memory_diff(const CommandInvocation& invocation,
                                    const std::string& plan_path,
                                    const structured::ValidatedStructuredPlan& plan) {
  KELBRIN_TRY(std::string before_path, required_path_option(invocation.options, "from", "snapshot"));
  KELBRIN_TRY(std::string after_path, required_path_option(invocation.options, "to", "compare"));
  KELBRIN_CHECK(protect_structured_inputs(invocation.options, {plan_path, before_path, after_path}));
  KELBRIN_TRY(runtime::Snapshot before, read_memory_snapshot(before_path));
  KELBRIN_TRY(runtime::Snapshot after, read_memory_snapshot(after_path));
  KELBRIN_TRY(structured::StructuredSnapshotDiff result,
              structured::diff_structured_snapshots(before, after, plan));
  KELBRIN_CHECK(structured::read_structured_diff(result));
  json::Value document = structured::structured_diff_to_json(result);
  KELBRIN_CHECK(check_structured_output_size(document, json_input_limit_bytes));
  return document;
}

}  // namespace

Result<std::string> required_path_option(const OptionMap& options, std::string_view name,
                                          std::string_view alias) {
  if (std::optional<std::string> v = option_value(options, name)) return *v;
  if (std::optional<std::string> v = option_value(options, alias)) return *v;
  return fail(error_code::argument_required, "--" + std::string(name) + " is required");
}

Result<void> protect_structured_inputs(const OptionMap& options,
                                       const std::vector<std::string>& inputs) {
  const std::optional<std::string> out = option_value(options, "out");
  if (!out || !host::exists(utf8_path(*out))) return {};
  KELBRIN_TRY(std::filesystem::path canonical_out, host::canonical(utf8_path(*out)));
  for (const std::string& input : inputs) {
    Result<std::filesystem::path> canonical_input = host::canonical(utf8_path(input));
    if (!canonical_input) continue;
    if (paths_equal(canonical_out, *canonical_input)) {
      return fail(error_code::structured_input_protected,
                  std::string(structured_input_protected_message));
    }
  }
  return {};
}

Result<void> check_structured_output_size(const json::Value& document, std::size_t limit_bytes) {
  // The file `--out` writes is the pretty form and a line feed; the reader
  // must be able to take it back whole.
  const std::size_t written = json::to_pretty_string(document).size() + 1;
  if (written > limit_bytes) {
    return fail(error_with_details(
        new_error(error_code::structured_output_limit, std::string(structured_output_limit_message)),
        json::make_object({{"bytes", json::Value(std::uint64_t{written})},
                           {"limitBytes", json::Value(std::uint64_t{limit_bytes})}})));
  }
  return {};
}

Result<json::Value> run_structured_memory_command(const CommandInvocation& invocation) {
  KELBRIN_TRY(std::string plan_path, required_path_option(invocation.options, "plan", "profile"));
  KELBRIN_TRY(json::Value plan_document, read_json_input(plan_path));
  KELBRIN_TRY(structured::ValidatedStructuredPlan plan,
              structured::read_structured_plan(std::move(plan_document)));
  if (invocation.path == "memory structured") {
    return run_memory_structured(invocation, plan_path, plan);
  }
  if (invocation.path == "memory diff") return run_memory_diff(invocation, plan_path, plan);
  return fail(command_unknown(invocation.path));
}

}  // namespace kelbrin::cli
