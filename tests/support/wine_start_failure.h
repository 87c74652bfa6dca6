// What Wine answers where it did not start a program at all, each seen in CI
// on a loaded machine and never printed by the program itself:
// - its loader could not load the program and handed it to its shell
//   ("Application could not be started, ... ShellExecuteEx failed: Internal
//   error.");
// - cmd.exe, which starts the program where a run sets the user's folders,
//   did not find it ("Can't recognize '...' as an internal or external
//   command, or batch script.");
// - CreateProcessW failed with ERROR_INTERNAL_ERROR, which Wine returns when
//   the new process ended before it reported in (node.exe started by
//   kelbrin.exe: "NODE_UNAVAILABLE: Internal error. (os error 1359)").
// A test that meets one starts its run once more, saying so.
#pragma once

#include <algorithm>
#include <string_view>

namespace kelbrin::testing {

inline constexpr std::string_view wine_start_failures[] = {
    "ShellExecuteEx failed", "as an internal or external command", "(os error 1359)"};

inline bool names_wine_start_failure(std::string_view text) {
  return std::ranges::any_of(wine_start_failures,
                             [&](std::string_view failure) { return text.find(failure) != text.npos; });
}

}  // namespace kelbrin::testing
