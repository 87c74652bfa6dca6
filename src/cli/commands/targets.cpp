/*
 * Filters the platform's process list down to a fixed table of executable names and returns name,
 * path and pid for each match. A failed listing fails the whole command, while a listing without a
 * match gives an empty array.
 */
#include "cli/commands/targets.h"

#include <algorithm>
#include <string_view>

#include "platform/process.h"

namespace kelbrin::cli {
namespace {

// Executable names of the game clients, compared without regard to ASCII case.
constexpr std::string_view client_executable_names[] = {
    "wow.exe",
    "wowb.exe",
    "wowt.exe",
    "wowclassic.exe",
    "wowclassicb.exe",
    "wowclassict.exe",
    "wowclassicera.exe",
    "wowclassictest.exe",
    "wowclassicera_b.exe",
    "wowclassicera_test.exe",
};

// Only A to Z are lowered, whatever the locale, so table entries must be written in lower case:
// "WowT.exe" becomes "wowt.exe" and matches.
bool is_client_name(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); });
  return std::find(std::begin(client_executable_names), std::end(client_executable_names), lower) !=
         std::end(client_executable_names);
}

}  // namespace

Result<json::Value> run_targets_command(const CommandInvocation&) {
  KELBRIN_TRY(std::vector<platform::ProcessEntry> processes, platform::list_processes());
  json::Array targets;
  for (const platform::ProcessEntry& process : processes) {
    if (!is_client_name(process.name)) continue;
    // The path is a second query by pid; when it yields nothing the entry is kept with an empty
    // path.
    std::optional<std::string> path = platform::query_process_image_path(process.pid);
    targets.push_back(json::make_object({
        {"name", process.name},
        {"path", path.value_or("")},
        {"pid", process.pid},
    }));
  }
  return json::make_object({{"targets", json::Value(std::move(targets))}});
}

}  // namespace kelbrin::cli
