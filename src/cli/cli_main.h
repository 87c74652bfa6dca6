// The program's entry: parses the arguments, dispatches the command, writes
// `--out`, renders the result or the error and returns the exit status.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/program_identity.h"

namespace kelbrin::json {
class TextSink;
}  // namespace kelbrin::json

namespace kelbrin::cli {

namespace error_code {
/// A run whose memory ran out: whatever it asked for, the answer is this
/// error, never an abort.
inline constexpr std::string_view memory_exhausted = "MEMORY_EXHAUSTED";
}  // namespace error_code
inline constexpr std::string_view memory_exhausted_message =
    "the command ran out of memory before it could finish; lower its bounds or free memory";
/// The error's text form, for when not even its answer can be made.
inline constexpr const char* memory_exhausted_text =
    "MEMORY_EXHAUSTED: the command ran out of memory before it could finish; lower its bounds "
    "or free memory\n";

/// What one run prints and its exit status.
struct RunOutput {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = 0;
};

/// One whole run over `arguments` (without the program path), without
/// printing. Memory exhaustion anywhere in it (std::bad_alloc, or a size
/// no container can hold) ends it with MEMORY_EXHAUSTED.
RunOutput run_command_line(std::span<const std::string> arguments);
/// The same run, with the long answers (those rendered as they are made,
/// rendered_result.h) handed to `printed` piece by piece instead of held in
/// `out`, which then holds only what follows them. An answer that fails
/// after a piece was handed on is followed by a line feed and the failure.
RunOutput run_command_line(std::span<const std::string> arguments, json::TextSink& printed);

/// Runs the command line of the process, prints, flushes, and returns the exit status.
int cli_main(int argc, char** argv);

}  // namespace kelbrin::cli
