// Runs one kelbrin command line in this process, so that a test can run it
// as a child process and kill it at a chosen file call
// (KELBRIN_TEST_KILL_AT). Prints what the command prints, then writes the
// number of mutating calls it made to the calls file.
//
//   migration_crash_driver <calls file> <kelbrin arguments>...
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "platform/file_hooks.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: migration_crash_driver <calls file> <kelbrin arguments>...\n");
    return 2;
  }
  const std::vector<std::string> arguments(argv + 2, argv + argc);
  const kelbrin::cli::RunOutput run = kelbrin::cli::run_command_line(arguments);
  std::fwrite(run.out.data(), 1, run.out.size(), stdout);
  std::fwrite(run.err.data(), 1, run.err.size(), stderr);
  // Written past the platform layer, so the count does not count itself.
  std::ofstream(argv[1], std::ios::trunc) << kelbrin::platform::mutating_file_call_count() << "\n";
  return run.status;
}
