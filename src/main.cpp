#include "cli/cli_main.h"

int main(int argc, char** argv) { return kelbrin::cli::cli_main(argc, argv); }
