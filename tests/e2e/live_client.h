// The test client (tools/test-client) started for the end-to-end tests:
// natively (an ELF named WowClassic.exe) or as the Windows Wow.exe under
// Wine. Found through KELBRIN_NATIVE_CLIENT, KELBRIN_WINE and
// KELBRIN_WOW_EXE, else in the build folder; `start` gives the reason when
// a client cannot run here, so the caller can skip saying why.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "platform/child_process.h"

namespace kelbrin::e2e {

/// `wine_page_aligned`: Wow.exe linked with its sections page-aligned in the
/// file (WowAligned.exe, run as Wow.exe), which Wine maps instead of copying.
enum class ClientKind { native, wine, wine_page_aligned };

class LiveClient {
 public:
  /// Starts the client and reads its first line; a text saying why when it
  /// cannot run here (nothing started), else empty. With a `folder`, the
  /// Windows client runs from a copy of Wow.exe made there.
  std::string start(ClientKind kind, const std::filesystem::path& folder = {});
  ~LiveClient();

  /// The client's process id as this system numbers it.
  std::uint32_t pid() const { return child_->pid(); }
  /// The process id the client printed: Windows's for Wow.exe under Wine.
  std::uint32_t reported_pid() const;
  /// The pid the program under test names the client by: Windows's when
  /// that program is kelbrin.exe under Wine (windows_program()).
  std::uint32_t target_pid() const;
  /// The executable name the client runs as.
  const std::string& module_name() const { return module_name_; }
  /// An address the client printed in its first line (0 when absent).
  std::uint64_t address(std::string_view key) const;
  /// Sends "mutate" and waits for its answer.
  bool mutate();
  /// Sends "exit" and waits for the end of the process.
  bool stop();

 private:
  std::optional<platform::ChildProcess> child_;
  json::Value info_;
  std::string module_name_;
  bool stopped_ = false;
};

}  // namespace kelbrin::e2e
