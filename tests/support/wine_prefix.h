// Test programs under Wine: the environment they run in, and a prefix made
// once for the tests that share it.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/file_lock.h"

namespace kelbrin::testing {

/// Quiet, without the .NET and HTML engines Wine offers to install, and
/// without a debugger: a program of the prefix that crashes (one of Wine's
/// own services does, now and then, while it starts) ends, where a debugger
/// attached to it could wait for ever and keep the test's output open.
inline constexpr const char* wine_dll_overrides = "mscoree,mshtml,winedbg.exe=";

/// The variables a Wine-hosted test program gets; an empty `prefix` leaves
/// WINEPREFIX as the environment has it.
inline std::vector<std::pair<std::string, std::string>> wine_environment(const std::string& prefix = {}) {
  std::vector<std::pair<std::string, std::string>> variables = {{"WINEDEBUG", "-all"},
                                                                {"WINEDLLOVERRIDES", wine_dll_overrides}};
  if (!prefix.empty()) variables.emplace_back("WINEPREFIX", prefix);
  return variables;
}

/// Makes the Wine prefix once; concurrent test processes wait on the lock.
/// Returns why it could not, or an empty text.
inline std::string ensure_wine_prefix(const std::string& wine, const std::string& prefix) {
  auto lock = platform::FileLock::acquire(prefix + ".lock");
  if (!lock) return "cannot lock the Wine prefix: " + lock.error().message;
  std::error_code unknown;
  if (std::filesystem::exists(prefix + "/system.reg", unknown)) return {};
  platform::ChildOptions boot;
  boot.program = wine;
  boot.arguments = {"wineboot", "--init"};
  boot.extra_environment = wine_environment(prefix);
  boot.pipe_stdin = false;
  boot.pipe_stdout = false;
  boot.pipe_stderr = false;
  auto child = platform::ChildProcess::spawn(boot);
  if (!child) return "wineboot cannot start: " + child.error().message;
  auto ended = child->wait();
  if (!ended || ended->code != 0) return "wineboot failed";
  return {};
}

}  // namespace kelbrin::testing
