#include "cli/cli_main.h"

#include <cstdio>
#include <cstring>

namespace kelbrin::cli {

int cli_main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", program_name, program_version);
    return 0;
  }
  std::fprintf(stderr, "usage: %s --version\n", program_name);
  return 2;
}

}  // namespace kelbrin::cli
