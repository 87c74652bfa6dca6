// Results that a command writes straight to text.
//
// A few results run to tens of megabytes (the instruction index of a large
// module); building them as a JSON value only to print it costs more than
// the analysis itself. The handler of such a path returns a renderer
// instead of the value: it writes the result in the pretty or the compact
// output form with exactly the bytes `cli_main` would print or write for
// the JSON value (strings mended to UTF-8, members in key order), so the
// output does not depend on which way the command ran. `dispatch_command`
// still serves these paths with the JSON value for callers that need one.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/record_text_writer.h"

namespace kelbrin::cli {

struct RenderedResult {
  /// Writes the result's text in the form, without a final line feed, into
  /// the string: its text is replaced and its block reused, so the forms
  /// of one result can be written in turn into one block of memory.
  std::function<Result<void>(const json::TextForm&, std::string&)> render;
  /// Hands the same text to the sink piece by piece, for a text that goes
  /// only to a file. On error the sink may have taken a part.
  std::function<Result<void>(const json::TextForm&, json::TextSink&)> stream;
};

using RenderedHandler = Result<RenderedResult> (*)(const CommandInvocation& invocation);

/// The renderer-returning handler of the path, or null when its result goes
/// through `dispatch_command`. Only paths whose exit status on success is 0
/// whatever the result, and whose text-mode output is the pretty form, have one.
RenderedHandler rendered_handler(std::string_view path);

}  // namespace kelbrin::cli
