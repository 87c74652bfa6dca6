// How `cli_main` turns a command's outcome into text and an exit status:
// the output mode, the four text renderings of a success, the failure
// lines, and the exit-status table.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

enum class OutputMode { json, text };

/// JSON with `--json`, or for "explain" whose last `--format` is "json".
OutputMode output_mode_of(const CommandInvocation& invocation);

/// The text-mode rendering of a successful result of `path` (no line feed).
/// The read-explanation rendering applies to the path "explain" only.
Result<std::string> render_success_text(std::string_view path, const json::Value& result);
/// Replaces every byte sequence that is not UTF-8 in the strings and keys
/// of `value` by U+FFFD, so that what is printed or written is valid JSON
/// text even when an argument or a file name was not UTF-8.
void make_text_valid_utf8(json::Value& value);
/// The same for an error's message and details.
void make_text_valid_utf8(Error& error);

/// The JSON-mode rendering: the compact form.
std::string render_success_json(const json::Value& result);

/// {"error": <error>, "ok": false} in compact form.
std::string render_failure_json(const Error& error);
/// "<code>: <message>" and, when details are not null, a line feed and the pretty details.
std::string render_failure_text(const Error& error);

/// Exit status of a success of `path` with result `result`.
int success_exit_status(std::string_view path, const json::Value& result);
/// Exit status of a failure: 2 for REGRESSION_CASES_MISSING, else 1.
int failure_exit_status(const Error& error);

/// Paths that take `--out` as their own destination (or print nothing).
bool writes_own_out(std::string_view path);

}  // namespace kelbrin::cli
