/*
 * Produces a read explanation from one input, in two ways. A document that already carries the
 * explanation schema is validated and returned as it is; any other goes with the profile, field
 * and limits to the explanation builder. The format and output path are checked before the input
 * is read, so a refusal there costs no parsing. A built answer gets the input's hash added to its
 * subject before the final checks, so those checks cover exactly what is returned.
 */
#include "cli/commands/explain.h"

#include "cli/cli_files.h"
#include "core/utf8_path.h"
#include "cli/host_files.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/record.h"
#include "runtime/explanation/explanation_build.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/explanation/explanation_validation.h"
#include "runtime/read_explanation_document.h"

namespace kelbrin::cli {
namespace {

namespace explanation = runtime::explanation;

/// The standard-input path: it names no file to canonicalize or compare.
constexpr std::string_view stdin_path = "-";

Result<void> check_format(const CommandInvocation& invocation) {
  // An explicit `--format` wins over the `--json` flag, so `--format text --json` counts as text.
  // The value is only checked here, not handed on.
  const std::string format = option_value(invocation.options, "format")
                                 .value_or(has_flag(invocation.flags, "json") ? "json" : "text");
  if (format != "json" && format != "text")
    return fail(error_code::explanation_format_invalid, std::string(explain_message::format_invalid));
  return {};
}

/// An existing `--out` must not be the input or the profile.
Result<void> check_out_not_source(const CommandInvocation& invocation, const std::string& input) {
  const std::optional<std::string> out = option_value(invocation.options, "out");
  // A target that does not exist yet cannot overwrite a source, and leaving here means only an
  // existing path is canonicalized.
  if (!out || !host::exists(utf8_path(*out))) return {};
  KELBRIN_TRY(const std::filesystem::path target, host::canonical(utf8_path(*out)));
  std::vector<std::string> sources;
  if (input != stdin_path) sources.push_back(input);
  if (std::optional<std::string> profile = option_value(invocation.options, "profile");
      profile && *profile != stdin_path)
    sources.push_back(*profile);
  for (const std::string& source : sources) {
    // Both sides are canonical, so two spellings of one file, such as `a.json` and `./a.json`,
    // still match. A source that cannot be resolved ends the command with that error.
    KELBRIN_TRY(const std::filesystem::path resolved, host::canonical(utf8_path(source)));
    if (paths_equal(resolved, target))
      return fail(error_code::explanation_source_protected,
                  std::string(explain_message::source_protected));
  }
  return {};
}

/// {file, sha256, bytes} of the input bytes that were parsed.
Result<json::Value> input_artifact(const std::string& input, const std::string& bytes) {
  json::Value file(stdin_path);
  if (input != stdin_path) {
    KELBRIN_TRY(const std::filesystem::path resolved, host::canonical(utf8_path(input)));
    json::ReadResult<json::Value> text = json::write_checked(json::codec::path, resolved);
    if (!text) return fail(json::error_from_json(text.error()));
    file = std::move(*text);
  }
  // The size goes out as decimal text, not as a number: 1200 bytes become "1200".
  return json::make_object({{"file", std::move(file)},
                            {"sha256", sha256_hex(bytes)},
                            {"bytes", std::to_string(bytes.size())}});
}

}  // namespace

Result<json::Value> run_explain_command(const CommandInvocation& invocation) {
  KELBRIN_CHECK(check_format(invocation));
  std::optional<std::string> input = option_value(invocation.options, "input");
  // `--replay` names the input only when `--input` is absent; with both given, `--input` is used.
  if (!input) input = option_value(invocation.options, "replay");
  if (!input)
    return fail(error_code::explanation_input_required, std::string(explain_message::input_required));
  KELBRIN_CHECK(check_out_not_source(invocation, *input));

  // The bytes are read once: what is parsed is what the artifact hashes.
  KELBRIN_TRY(const std::string bytes, read_input_bytes(*input));
  KELBRIN_TRY(json::Value document, parse_json_input(bytes));
  const json::Value* schema = document.find("schema");
  // A saved explanation leaves here, before the profile is read and `--field` is required, and it
  // gets no `inputArtifact` of its own.
  if (schema != nullptr && *schema == json::Value(runtime::read_explanation_schema)) {
    KELBRIN_CHECK(explanation::validate_read_explanation(document));
    return document;
  }

  explanation::ExplainRequest request;
  if (std::optional<std::string> profile = option_value(invocation.options, "profile")) {
    KELBRIN_TRY(request.profile, read_json_input(*profile));
  }
  KELBRIN_TRY(request.field, required_option(invocation.options, "field"));
  KELBRIN_TRY(request.maxSteps, option_unsigned(invocation.options, "max-steps",
                                                explanation::default_max_explanation_steps));
  KELBRIN_TRY(request.maxEvents, option_unsigned(invocation.options, "max-events",
                                                 explanation::default_max_explanation_events));
  KELBRIN_TRY(const runtime::ReadExplanation built,
              explanation::build_read_explanation(document, request));

  json::Value answer = runtime::read_explanation_to_json(built);
  KELBRIN_TRY(json::Value artifact, input_artifact(*input, bytes));
  // The conversion must have written `subject` as an object, since the pointer is used directly.
  // Setting the artifact after the two checks below would let an unchecked member into the answer.
  answer.find("subject")->as_object().set("inputArtifact", std::move(artifact));
  KELBRIN_CHECK(explanation::check_explanation_nesting(answer));
  KELBRIN_CHECK(explanation::validate_read_explanation(answer));
  return answer;
}

}  // namespace kelbrin::cli
