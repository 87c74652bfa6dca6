#include <cstdlib>
#include <string>

#include "platform/environment.h"

extern char** environ;

namespace kelbrin::platform {

std::optional<std::string> environment_variable(std::string_view name) {
  std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<EnvironmentEntry> environment_snapshot() {
  std::vector<EnvironmentEntry> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    entries.push_back({std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1))});
  }
  return entries;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace kelbrin::platform
