// Results that a command writes straight to text.
//
// A few results run to hundreds of megabytes (the instruction index of a
// large module, every instruction of a long window, the hundreds of
// thousands of hits of a search for common code, the tens of thousands of
// pairs of a whole-build matching); building them as a
// JSON value, or even as one text, only to print it costs more memory than
// the analysis itself. The handler of such a path returns a renderer
// instead of the value: it writes the result as it makes it, in the pretty
// or the compact output form, with exactly the bytes `cli_main` would
// print or write for the JSON value (strings mended to UTF-8, members in
// key order), so the output does not depend on which way the command ran.
// `dispatch_command` still serves these paths with the JSON value for
// callers that need one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/record_text_writer.h"

namespace kelbrin::cli {

struct RenderedResult {
  /// Hands the result's text in the form, without a final line feed, to
  /// the sink piece by piece as it is made; it may be called once per form.
  /// Its refusals of what it holds come before the first piece; a failure
  /// while it makes the rest may come after the sink took a part.
  std::function<Result<void>(const json::TextForm&, json::TextSink&)> stream;
};

using RenderedHandler = Result<RenderedResult> (*)(const CommandInvocation& invocation);

/// The renderer-returning handler of the path, or null when its result goes
/// through `dispatch_command`. Only paths whose exit status on success is 0
/// whatever the result, and whose text-mode output is the pretty form, have one.
RenderedHandler rendered_handler(std::string_view path);

}  // namespace kelbrin::cli
