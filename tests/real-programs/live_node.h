// node.exe from the real-program cache run under Wine as a live client: a
// copy under a client's name, in a prefix that reports Windows 10 (Node
// refuses older), its standard streams files (a Unix pipe handed through
// Wine fails inside Node). The script talks through files in its folder:
// it writes "ready" ({"pid": <Windows pid>}) when its values are in place,
// makes its change when "change" appears (then writes "changed"), and ends
// when "exit" appears.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/child_process.h"

namespace kelbrin::e2e {

class LiveNode {
 public:
  /// Starts `node` copied into `folder` as `name`, running `script`; a text
  /// saying why when it cannot run here (nothing left running), else empty.
  std::string start(const std::filesystem::path& node, const std::string& name,
                    const std::string& script, const std::filesystem::path& folder);
  ~LiveNode();

  /// The process id as this system numbers it.
  std::uint32_t pid() const { return child_->pid(); }
  /// The pid the program under test names it by: Windows's when that
  /// program is kelbrin.exe under Wine.
  std::uint32_t target_pid() const;
  const std::filesystem::path& executable() const { return executable_; }
  /// Asks for the script's change and waits for it.
  bool change();
  /// Asks the script to end and waits for the process.
  bool stop();

  /// The Wine prefix of node.exe and of kelbrin.exe beside it (made once,
  /// set to Windows 10), and the wine64 that runs both.
  static std::filesystem::path wine_prefix();
  static std::string wine();
  /// Makes the prefix once and starts its session (tests/support/wine-session).
  static std::string ensure_wine_session();

 private:
  std::optional<platform::ChildProcess> child_;
  std::filesystem::path folder_;
  std::filesystem::path executable_;
  std::uint32_t windows_pid_ = 0;
  bool stopped_ = false;
};

}  // namespace kelbrin::e2e
