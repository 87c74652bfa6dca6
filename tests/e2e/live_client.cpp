/*
 * Runs the test client as a child process and talks to it in lines of text. `start` parses the
 * first line the client prints as JSON and keeps it; later address and reported pid lookups read
 * that copy and never ask the client again. `mutate` and `stop` send one-word commands over its
 * stdin. These two and `pid` use the child without checking it, so they need a `start` that
 * returned an empty text.
 */
#include "live_client.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "platform/environment.h"
#include "run_kelbrin.h"
#include "support/client_start.h"
#include "support/wine_prefix.h"

namespace kelbrin::e2e {
namespace {

// First-line wait; Wine's first start in a prefix is slow.
constexpr int client_start_timeout_ms = 120000;
// Bounds the wait for the answer to "mutate" only; `stop` passes no limit to its wait.
constexpr int client_answer_timeout_ms = 20000;
// Wait between copying the page-aligned client and starting it, ms: a
// process's start time on Linux is the boot time, counted in whole seconds,
// plus its clock ticks, so a file written in the second before the start
// may seem written after it; such a client has nothing else to prove it.
constexpr int copy_settle_ms = 1100;

// A variable set to empty text counts as unset and gives the fallback.
std::string setting(const char* variable, const std::string& fallback) {
  auto value = platform::environment_variable(variable);
  return value && !value->empty() ? *value : fallback;
}

bool exists(const std::string& path) { return !path.empty() && std::filesystem::exists(path); }

}  // namespace

std::string LiveClient::start(ClientKind kind, const std::filesystem::path& folder) {
  const std::string build = KELBRIN_BINARY_DIR;
  platform::ChildOptions options;
  options.pipe_stderr = false;
  if (kind == ClientKind::native) {
    options.program = setting("KELBRIN_NATIVE_CLIENT", build + "/tests/WowClassic.exe");
    if (!exists(options.program)) return "the native test client is not built: " + options.program;
    module_name_ = "WowClassic.exe";
  } else {
    const std::string wine = setting("KELBRIN_WINE", "/usr/lib/wine/wine64");
    const std::string exe = kind == ClientKind::wine_page_aligned
                                ? setting("KELBRIN_WOW_ALIGNED_EXE", build + "/win32/WowAligned.exe")
                                : setting("KELBRIN_WOW_EXE", build + "/win32/Wow.exe");
    const std::string prefix = build + "/wine-prefix-runtime";
    if (!exists(wine) || !exists(exe))
      return "wine64 or the mingw-w64 build of Wow.exe is missing: " + wine + ", " + exe;
    if (std::string why = kelbrin::testing::ensure_wine_session(wine, prefix); !why.empty()) return why;
    options.program = wine;
    options.arguments = {exe};
    // A page-aligned client needs the folder because its build is named WowAligned.exe: the copy
    // gives it the name Wow.exe, which `module_name_` reports. A plain client without a folder
    // runs straight from the build.
    if (!folder.empty() || kind == ClientKind::wine_page_aligned) {
      if (folder.empty()) return "a page-aligned client runs from a copy in a folder";
      std::error_code failed;
      std::filesystem::create_directories(folder, failed);
      // Both calls share one error code, so a folder that could not be made shows up as the failed
      // copy into it. A Wow.exe already in the folder is an error too, as the default copy does
      // not overwrite.
      std::filesystem::copy_file(exe, folder / "Wow.exe", failed);
      if (failed) return "cannot copy Wow.exe into " + folder.string() + ": " + failed.message();
      if (kind == ClientKind::wine_page_aligned) {
        std::this_thread::sleep_for(std::chrono::milliseconds(copy_settle_ms));
      }
      options.arguments = {(folder / "Wow.exe").string()};
    }
    options.extra_environment = kelbrin::testing::wine_environment(prefix);
    module_name_ = "Wow.exe";
  }
  auto started = kelbrin::testing::start_client(options, client_start_timeout_ms,
                                       kind == ClientKind::native ? 1 : kelbrin::testing::wine_client_start_attempts);
  if (!started) return started.error();
  auto info = json::parse_json(started->first_line);
  if (!info) return "the client's first line is not JSON: " + started->first_line;
  // Set only once the line has parsed, so a held child always comes with its `info_`, and after a
  // failed start the destructor has nothing to stop.
  child_.emplace(std::move(started->child));
  info_ = std::move(*info);
  return {};
}

LiveClient::~LiveClient() {
  // A destructor has no way to report a failed stop, so the result is dropped.
  if (child_ && !stopped_) (void)stop();
}

std::uint64_t LiveClient::address(std::string_view key) const {
  const json::Value* v = info_.find(key);
  // A missing key, a value that is not a string and text that does not parse all give 0, so an
  // offset added by the caller hides the failure: 0 + 8 looks like address 8.
  return v != nullptr && v->is_string() ? parse_unsigned_text(v->as_string()).value_or(0) : 0;
}

std::uint32_t LiveClient::reported_pid() const {
  const json::Value* v = info_.find("pid");
  // Unlike the addresses, the pid is expected as a JSON number; a pid in quotes gives 0.
  return v != nullptr && v->is_u64() ? static_cast<std::uint32_t>(v->as_u64()) : 0;
}

std::uint32_t LiveClient::target_pid() const { return windows_program() ? reported_pid() : pid(); }

bool LiveClient::mutate() {
  if (!child_->write_stdin("mutate\n")) return false;
  auto line = child_->read_line(platform::ChildStream::stdout_stream, client_answer_timeout_ms);
  // The read and the line within it are checked separately before the text is searched. An echo of
  // "mutate" would not pass, as it lacks the final "d".
  return line && *line && (*line)->find("mutated") != std::string::npos;
}

bool LiveClient::stop() {
  // Set before the write, so the destructor does not repeat a stop that failed.
  stopped_ = true;
  if (!child_->write_stdin("exit\n")) return false;
  return static_cast<bool>(child_->wait());
}

}  // namespace kelbrin::e2e
