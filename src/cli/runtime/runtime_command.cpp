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

/// The texts of the two snapshot files, each read once however many times
/// an answer is made from them. Views of a text hold while this lives.
class SnapshotTexts {
 public:
  Result<const JsonInputText*> text(std::size_t side, const std::string& path) {
    std::optional<Result<JsonInputText>>& held = texts_[side];
    if (!held) held.emplace(read_json_input_text(path));
    if (!*held) return std::unexpected(held->error());
    return &**held;
  }

 private:
  std::optional<Result<JsonInputText>> texts_[2];  // --from, --to
};

using runtime::DigitProof;
using runtime::scan::SnapshotInput;

/// The differing runs of the two snapshot files read with `proof`; nothing
/// when a payload taken unproven turns out to hold a non-digit: the answer
/// is then the one made with the digits proven as they are read.
std::optional<Result<json::Value>> snapshot_difference(const CommandInvocation& invocation,
                                                       SnapshotTexts& texts, DigitProof proof) {
  std::optional<SnapshotInput> before;
  std::optional<SnapshotInput> after;
  Result<json::Value> answer = [&]() -> Result<json::Value> {
    std::optional<std::string> from = first_of(invocation.options, "from", "snapshot");
    if (!from) return fail(error_code::argument_required, "--from snapshot required");
    // The snapshots may view their files' texts: the texts outlive them.
    KELBRIN_TRY(const JsonInputText* from_text, texts.text(0, *from));
    Result<SnapshotInput> read_before =
        runtime::scan::read_snapshot_input(from_text->text(), proof);
    KELBRIN_TRY(before, std::move(read_before));
    std::optional<std::string> to = first_of(invocation.options, "to", "compare");
    if (!to) return fail(error_code::argument_required, "--to snapshot required");
    KELBRIN_TRY(const JsonInputText* to_text, texts.text(1, *to));
    Result<SnapshotInput> read_after = runtime::scan::read_snapshot_input(to_text->text(), proof);
    KELBRIN_TRY(after, std::move(read_after));
    Result<runtime::scan::SnapshotComparison> compared =
        runtime::scan::compare_snapshot_inputs(*before, *after, runtime::scan::max_difference_runs);
    KELBRIN_TRY(runtime::scan::SnapshotComparison comparison, std::move(compared));
    // More runs than one answer holds is an error, never a silently short list.
    if (comparison.truncated) {
      return fail(runtime::scan::error_code::difference_limit,
                  std::string(difference_limit_message));
    }
    std::vector<runtime::SnapshotDifference> differences;
    differences.reserve(comparison.differences.size());
    for (runtime::scan::DifferenceRun& run : comparison.differences) {
      differences.push_back(
          {std::move(run.address), std::move(run.beforeHex), std::move(run.afterHex)});
    }
    return json::make_object(
        {{"differences", runtime::diff_values_to_json(std::move(differences))}});
  }();
  for (std::optional<SnapshotInput>* input : {&before, &after}) {
    if (*input && !runtime::scan::payload_digits_hold(**input)) return std::nullopt;
  }
  return answer;
}

}  // namespace

Result<json::Value> run_snapshot_difference(const CommandInvocation& invocation) {
  // The digits are proven by the comparison's own pass over them; a payload
  // it cannot prove sends the answer back to the reading that proves them.
  SnapshotTexts texts;
  if (std::optional<Result<json::Value>> answer =
          snapshot_difference(invocation, texts, DigitProof::deferred)) {
    return std::move(*answer);
  }
  return *snapshot_difference(invocation, texts, DigitProof::on_read);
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
