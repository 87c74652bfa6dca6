// Environment variables, as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelbrin::platform {

/// The value of `name`, none when unset. Windows compares names without
/// regard to case; Linux exactly.
std::optional<std::string> environment_variable(std::string_view name);

struct EnvironmentEntry {
  std::string name;
  std::string value;
};
/// Every variable of this process, in the system's order (Windows' hidden
/// per-drive "=C:" entries left out).
std::vector<EnvironmentEntry> environment_snapshot();

/// The program's arguments after its own name, as UTF-8: argv on Linux; on
/// Windows the wide command line split by the system's rules (argv there is
/// in the ANSI code page, which loses the characters it lacks).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace kelbrin::platform
