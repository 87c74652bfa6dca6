// Test programs under Wine: the environment they run in, and the session of
// the prefix they share (tests/support/wine-session says why every program
// starts through it).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/child_process.h"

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

enum class WindowsVersion { wine_default, windows10 };

/// Makes the prefix once and starts its session if none runs (concurrent
/// test processes wait on a lock); call it before starting a program in
/// the prefix. Returns why it could not, or an empty text.
inline std::string ensure_wine_session(const std::string& wine, const std::string& prefix = {},
                                       WindowsVersion version = WindowsVersion::wine_default) {
  platform::ChildOptions session;
  session.program = "/bin/sh";
  session.arguments = {std::string(KELBRIN_SOURCE_DIR) + "/tests/support/wine-session", wine};
  if (version == WindowsVersion::windows10) session.arguments.push_back("--win10");
  session.extra_environment = wine_environment(prefix);
  session.pipe_stdin = false;
  session.pipe_stdout = false;
  session.pipe_stderr = false;
  auto child = platform::ChildProcess::spawn(session);
  if (!child) return "the Wine session cannot start: " + child.error().message;
  auto ended = child->wait();
  if (!ended || ended->code != 0) return "the Wine session did not start (tests/support/wine-session failed)";
  return {};
}

}  // namespace kelbrin::testing
