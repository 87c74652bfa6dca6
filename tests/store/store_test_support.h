// Shared pieces of the store tests: a temporary home under the build tree,
// a recorder of the platform's file calls, and an outside lock holder.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_hooks.h"
#include "store/store.h"

extern char** environ;

namespace kelbrin::store::testing {

/// A fresh folder for one test, removed afterwards.
class TempHome {
 public:
  TempHome() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::string(KELBRIN_BINARY_DIR) + "/tests/store-tmp/" + info->test_suite_name() + "." +
            info->name();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempHome() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view leaf) const { return path_ + "/" + std::string(leaf); }

 private:
  std::string path_;
};

inline Store open_or_die(const std::string& home) {
  auto store = open_store(home);
  if (!store) ADD_FAILURE() << store.error().code << ": " << store.error().message;
  return std::move(*store);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// Standard output of a shell command.
inline std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

/// Records every file call while alive; `fail_when` may fail one.
class FileCallRecorder {
 public:
  struct Call {
    platform::FileCall call;
    std::string path;
  };
  using Failer = std::function<std::optional<Error>(platform::FileCall, std::string_view)>;

  explicit FileCallRecorder(Failer fail_when = {}) : fail_when_(std::move(fail_when)) {
    platform::set_file_call_hook([this](platform::FileCall call, std::string_view path) -> Result<void> {
      calls.push_back({call, std::string(path)});
      if (fail_when_) {
        if (auto error = fail_when_(call, path)) return fail(std::move(*error));
      }
      return {};
    });
  }
  ~FileCallRecorder() { platform::set_file_call_hook({}); }

  std::vector<Call> calls;

 private:
  Failer fail_when_;
};

/// Holds a store's lock file from another process (flock(1)), until killed.
class OutsideLockHolder {
 public:
  explicit OutsideLockHolder(const std::string& lock_file) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // -o: only flock itself holds the lock, so killing it frees the lock.
    std::vector<std::string> args = {"flock", "-o", lock_file, "sh", "-c", "echo locked; exec sleep 60"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&pid_, "flock", &actions, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char buffer[16] = {};
    // "locked" arrives once flock holds the lock.
    locked_ = ::read(fds[0], buffer, sizeof buffer - 1) > 0 && std::string_view(buffer).starts_with("locked");
    ::close(fds[0]);
  }
  ~OutsideLockHolder() { kill(); }
  bool locked() const { return locked_; }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);  // flock and the command it started
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

}  // namespace kelbrin::store::testing
