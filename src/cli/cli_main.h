// The program's entry: parses the arguments, dispatches the command and
// renders its result or error; returns the exit status.
#pragma once

namespace kelbrin::cli {

inline constexpr const char* program_name = "kelbrin";
inline constexpr const char* program_version = "2.1.2";

int cli_main(int argc, char** argv);

}  // namespace kelbrin::cli
