#include "cli/runtime/runtime_command.h"

#include "cli/cli_files.h"
#include "cli/runtime/run_recording.h"
#include "cli/runtime/run_session.h"
#include "cli/runtime/runtime_executor.h"
#include "runtime/operation_results.h"
#include "runtime/scan/memory_snapshot.h"
#include "runtime/scan/scan_errors.h"

namespace kelbrin::cli {
namespace {

inline constexpr std::string_view difference_limit_message =
    "snapshots differ in more byte runs than one answer holds";

std::optional<std::string> first_of(const OptionMap& options, std::string_view strong,
                                    std::string_view weak) {
  std::optional<std::string> value = option_value(options, strong);
  return value ? value : option_value(options, weak);
}

}  // namespace

Result<json::Value> run_snapshot_difference(const CommandInvocation& invocation) {
  std::optional<std::string> from = first_of(invocation.options, "from", "snapshot");
  if (!from) return fail(error_code::argument_required, "--from snapshot required");
  // The snapshots may view their files' texts: the texts outlive them.
  KELBRIN_TRY(const JsonInputText from_text, read_json_input_text(*from));
  Result<runtime::scan::SnapshotInput> read_before =
      runtime::scan::read_snapshot_input(from_text.text());
  KELBRIN_CHECK(from_text.check_intact());
  KELBRIN_TRY(runtime::scan::SnapshotInput before, std::move(read_before));
  std::optional<std::string> to = first_of(invocation.options, "to", "compare");
  if (!to) return fail(error_code::argument_required, "--to snapshot required");
  KELBRIN_TRY(const JsonInputText to_text, read_json_input_text(*to));
  Result<runtime::scan::SnapshotInput> read_after =
      runtime::scan::read_snapshot_input(to_text.text());
  KELBRIN_CHECK(to_text.check_intact());
  KELBRIN_TRY(runtime::scan::SnapshotInput after, std::move(read_after));
  Result<runtime::scan::SnapshotComparison> compared =
      runtime::scan::compare_snapshot_inputs(before, after, runtime::scan::max_difference_runs);
  // The snapshots view their texts: a text cut short meanwhile read zeros.
  KELBRIN_CHECK(from_text.check_intact());
  KELBRIN_CHECK(to_text.check_intact());
  KELBRIN_TRY(runtime::scan::SnapshotComparison comparison, std::move(compared));
  // More runs than one answer holds is an error, never a silently short list.
  if (comparison.truncated) {
    return fail(runtime::scan::error_code::difference_limit, std::string(difference_limit_message));
  }
  std::vector<runtime::SnapshotDifference> differences;
  differences.reserve(comparison.differences.size());
  for (runtime::scan::DifferenceRun& run : comparison.differences) {
    differences.push_back(
        {std::move(run.address), std::move(run.beforeHex), std::move(run.afterHex)});
  }
  return json::make_object({{"differences", runtime::diff_values_to_json(std::move(differences))}});
}

Result<json::Value> run_runtime_command(const CommandInvocation& invocation) {
  if (invocation.path == "memory diff") return run_snapshot_difference(invocation);
  // The session closes when `opened` goes out of scope, on every road.
  KELBRIN_TRY(RunSession opened, open_run_session(invocation));
  json::Value run_context;
  RuntimeCommandContext context{invocation, opened.session, run_context, opened.replay_document};
  Result<json::Value> result = execute_runtime_command(context);
  KELBRIN_CHECK(write_run_recording(invocation, opened.session, result, run_context));
  return result;
}

}  // namespace kelbrin::cli
