// The program's entry: parses the arguments, dispatches the command, writes
// `--out`, renders the result or the error and returns the exit status.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/program_identity.h"

namespace kelbrin::cli {

/// What one run prints and its exit status.
struct RunOutput {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = 0;
};

/// One whole run over `arguments` (without the program path), without printing.
RunOutput run_command_line(std::span<const std::string> arguments);

/// Runs the command line of the process, prints, flushes, and returns the exit status.
int cli_main(int argc, char** argv);

}  // namespace kelbrin::cli
