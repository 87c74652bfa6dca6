#include "live_node.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "json/reader.h"
#include "platform/environment.h"
#include "run_kelbrin.h"
#include "support/wine_prefix.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

// Wait for the script's "ready": Wine's first start in a prefix is slow,
// and node.exe maps 70 MB.
constexpr auto ready_timeout = std::chrono::seconds(180);
constexpr auto answer_timeout = std::chrono::seconds(30);
constexpr auto poll_interval = std::chrono::milliseconds(50);
// Starts tried: a Wine program started while the prefix's server shuts
// down dies before running anything.
constexpr int start_attempts = 3;

// Waits until `file` exists or `child` ended or the time is up.
bool wait_for(const fs::path& file, platform::ChildProcess& child, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(file)) return true;
    auto ended = child.try_wait();
    if (!ended || *ended) return false;
    std::this_thread::sleep_for(poll_interval);
  }
  return false;
}

}  // namespace

fs::path LiveNode::wine_prefix() { return fs::path(KELBRIN_BINARY_DIR) / "wine-prefix-node"; }

std::string LiveNode::wine() {
  auto set = platform::environment_variable("KELBRIN_WINE");
  return set && !set->empty() ? *set : "/usr/lib/wine/wine64";
}

std::string LiveNode::ensure_wine_session() {
  if (!fs::exists(wine())) return "wine64 is not installed (" + wine() + ")";
  return kelbrin::testing::ensure_wine_session(wine(), wine_prefix().string(),
                                               kelbrin::testing::WindowsVersion::windows10);
}

std::string LiveNode::start(const fs::path& node, const std::string& name, const std::string& script,
                            const fs::path& folder) {
  if (std::string why = ensure_wine_session(); !why.empty()) return why;
  folder_ = folder;
  fs::create_directories(folder);
  executable_ = folder / name;
  fs::copy_file(node, executable_, fs::copy_options::overwrite_existing);
  std::ofstream(folder / "keep.js") << script;
  platform::ChildOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "cd \"$2\" && exec \"$0\" \"$1\" keep.js </dev/null >stdout.txt 2>stderr.txt",
                       wine(), executable_.string(), folder.string()};
  options.extra_environment = kelbrin::testing::wine_environment(LiveNode::wine_prefix().string());
  options.pipe_stdin = options.pipe_stdout = options.pipe_stderr = false;
  std::string why = "node.exe did not start";
  for (int attempt = 1; attempt <= start_attempts; ++attempt) {
    auto child = platform::ChildProcess::spawn(options);
    if (!child) return "wine cannot start: " + child.error().message;
    if (wait_for(folder / "ready", *child, ready_timeout)) {
      child_.emplace(std::move(*child));
      auto ready = json::parse_json(slurp(folder / "ready"));
      if (ready && ready->find("pid") != nullptr) windows_pid_ = static_cast<std::uint32_t>(ready->find("pid")->as_u64());
      return {};
    }
    (void)child->end_and_wait();
    why = "node.exe under Wine wrote no ready file: " + slurp(folder / "stderr.txt").substr(0, 500);
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  return why;
}

LiveNode::~LiveNode() {
  if (child_ && !stopped_) {
    (void)stop();
    (void)child_->end_and_wait();
  }
}

std::uint32_t LiveNode::target_pid() const { return windows_program() ? windows_pid_ : pid(); }

bool LiveNode::change() {
  std::ofstream(folder_ / "change") << "1";
  return wait_for(folder_ / "changed", *child_, answer_timeout);
}

bool LiveNode::stop() {
  stopped_ = true;
  std::ofstream(folder_ / "exit") << "1";
  const auto deadline = std::chrono::steady_clock::now() + answer_timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    auto ended = child_->try_wait();
    if (!ended) return false;
    if (*ended) return true;
    std::this_thread::sleep_for(poll_interval);
  }
  return false;
}

}  // namespace kelbrin::e2e
