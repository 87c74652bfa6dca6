// Store test helpers that stand on Linux: shell commands as oracles and a
// lock held by another process (flock(1)).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "store_test_support.h"

extern char** environ;

namespace kelbrin::store::testing {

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
  pid_t pid() const { return pid_; }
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
