// Child processes on Linux: fork/exec with PR_SET_PDEATHSIG and a process
// group of their own; pipes opened with O_CLOEXEC, our end of the input pipe
// non-blocking so that a write can wait with a deadline. The death signal
// follows the thread that spawned the child, so children are spawned from
// the main thread, which lives as long as the program.
//
// A child spawned with `end_descendants` makes this process a child
// subreaper while it lives: every descendant orphaned meanwhile (a process
// that left the child's group and outlived its parent) becomes our child.
// Ending the child then ends those adopted children until none is left; a
// child of ours is adopted when neither this file spawned it nor it existed
// when adoption began.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/os_error.h"

namespace kelbrin::platform {

namespace {

// Who is our child by our own doing, and whether we adopt orphans.
struct Adoption {
  std::mutex mutex;
  std::set<pid_t> spawned;       // children spawned here, not yet reaped
  std::set<pid_t> preexisting;   // our children when adoption began
  int containing = 0;            // living children spawned with end_descendants
  bool was_subreaper = false;
};

Adoption& adoption() {
  static Adoption a;
  return a;
}

// The parent process id in /proc/<pid>/stat: the field after the name,
// which ends at the last ')'.
std::optional<pid_t> parent_of(const std::string& pid_text) {
  std::ifstream in("/proc/" + pid_text + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return std::nullopt;
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return std::nullopt;
  const char* p = stat.c_str() + close + 4;  // ") S " then the parent id
  char* end = nullptr;
  const long parent = std::strtol(p, &end, 10);
  if (end == p) return std::nullopt;
  return static_cast<pid_t>(parent);
}

std::set<pid_t> our_children() {
  std::set<pid_t> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '0' || name[0] > '9') continue;
    if (parent_of(name) == self) children.insert(static_cast<pid_t>(std::strtol(name, nullptr, 10)));
  }
  ::closedir(proc);
  return children;
}

void reap(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void forget_spawned(pid_t pid) {
  std::lock_guard lock(adoption().mutex);
  adoption().spawned.erase(pid);
}

void begin_adoption() {
  Adoption& a = adoption();
  std::lock_guard lock(a.mutex);
  if (a.containing++ > 0) return;
  int flag = 0;
  a.was_subreaper = ::prctl(PR_GET_CHILD_SUBREAPER, &flag) == 0 && flag != 0;
  a.preexisting = our_children();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// Ends every adopted child, and what it leaves orphaned, until none is left.
void end_adopted() {
  Adoption& a = adoption();
  std::lock_guard lock(a.mutex);
  for (;;) {
    std::set<pid_t> adopted;
    for (pid_t pid : our_children()) {
      if (!a.spawned.contains(pid) && !a.preexisting.contains(pid)) adopted.insert(pid);
    }
    if (adopted.empty()) break;
    for (pid_t pid : adopted) ::kill(pid, SIGKILL);
    for (pid_t pid : adopted) reap(pid);
  }
  if (--a.containing == 0 && !a.was_subreaper) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace

struct ChildProcess::State {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool contains = false;  // spawned with end_descendants, not yet ended
  std::optional<ChildExit> exit;

  int fd_of(ChildStream s) const { return s == ChildStream::stdout_stream ? stdout_fd : stderr_fd; }

  void reaped(int status) {
    exit = exit_of(status);
    forget_spawned(pid);
  }

  void end_descendants() {
    if (!contains) return;
    contains = false;
    end_adopted();
  }

  static ChildExit exit_of(int status) {
    if (WIFSIGNALED(status)) return {0, WTERMSIG(status)};
    return {WEXITSTATUS(status), 0};
  }

  ~State() {
    for (int fd : {stdin_fd, stdout_fd, stderr_fd})
      if (fd >= 0) ::close(fd);
    if (pid > 0 && !exit) {
      ::kill(-pid, SIGKILL);
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      reaped(status);
    }
    end_descendants();
  }
};

namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  int take_read() { return std::exchange(read, -1); }
  int take_write() { return std::exchange(write, -1); }
};

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void run_child(pid_t parent, const ChildOptions& options, char* const* argv,
                            char* const* envp, int in, int out, int err, int report) {
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the request took effect.
  if (::getppid() != parent) ::_exit(127);
  auto fail_with = [report](int error) {
    ssize_t ignored = ::write(report, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  };
  if (in >= 0 && ::dup2(in, 0) < 0) fail_with(errno);
  if (out >= 0 && ::dup2(out, 1) < 0) fail_with(errno);
  if (err >= 0 && ::dup2(err, 2) < 0) fail_with(errno);
  if (options.working_directory && ::chdir(options.working_directory->c_str()) != 0) fail_with(errno);
  ::execve(options.program.c_str(), argv, envp);
  fail_with(errno);
  ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess> ChildProcess::spawn(const ChildOptions& options) {
  Pipe in, out, err, report;
  if ((options.pipe_stdin && !in.open()) || (options.pipe_stdout && !out.open()) ||
      (options.pipe_stderr && !err.open()) || !report.open())
    return fail(last_io_error());
  int null_fd = -1;
  if (!options.pipe_stdin) {
    null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) return fail(last_io_error());
  }

  // Everything the child needs is built before fork.
  std::vector<std::string> args{options.program};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (auto& e : environment_snapshot()) {
    bool replaced = false;
    for (auto& [name, value] : options.extra_environment) replaced |= name == e.name;
    if (!replaced) env.push_back(e.name + "=" + e.value);
  }
  for (auto& [name, value] : options.extra_environment) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  if (options.end_descendants) begin_adoption();
  pid_t parent = ::getpid();
  pid_t pid;
  {
    // Registered before anyone could look for adopted children.
    std::lock_guard lock(adoption().mutex);
    pid = ::fork();
    if (pid > 0) adoption().spawned.insert(pid);
  }
  if (pid < 0) {
    int saved = errno;
    if (null_fd >= 0) ::close(null_fd);
    if (options.end_descendants) end_adopted();
    return fail(io_error(static_cast<std::uint32_t>(saved)));
  }
  if (pid == 0) {
    run_child(parent, options, argv.data(), envp.data(), options.pipe_stdin ? in.read : null_fd,
              out.write, err.write, report.write);
  }
  // Both sides set the group, so it exists before anyone signals it.
  ::setpgid(pid, pid);
  if (null_fd >= 0) ::close(null_fd);
  ::close(report.take_write());

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->contains = options.end_descendants;
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report.read, &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state->reaped(status);
    return fail(io_error(static_cast<std::uint32_t>(child_error)));
  }
  if (options.pipe_stdin) {
    state->stdin_fd = in.take_write();
    if (::fcntl(state->stdin_fd, F_SETFL, ::fcntl(state->stdin_fd, F_GETFL) | O_NONBLOCK) != 0) {
      return fail(last_io_error());
    }
  }
  if (options.pipe_stdout) state->stdout_fd = out.take_read();
  if (options.pipe_stderr) state->stderr_fd = err.take_read();
  return ChildProcess(std::move(state));
}

std::uint32_t ChildProcess::pid() const { return static_cast<std::uint32_t>(state_->pid); }

Result<void> ChildProcess::write_stdin(std::span<const std::byte> bytes,
                                       std::optional<std::uint64_t> deadline_nanos) {
  if (state_->stdin_fd < 0) return fail(io_error(EBADF));
  // A child that has closed its input would raise SIGPIPE and end us; the
  // signal is blocked for this thread while writing and a SIGPIPE raised
  // here is taken back, so the failure arrives as EPIPE instead.
  sigset_t pipe_signal, previous, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  int error = 0;
  bool late = false;
  while (!bytes.empty()) {
    ssize_t n = ::write(state_->stdin_fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      break;
    }
    // The pipe is full: wait until the child takes some, within the deadline.
    int timeout_ms = -1;
    if (deadline_nanos) {
      const std::uint64_t now = monotonic_nanos();
      if (now >= *deadline_nanos) {
        late = true;
        break;
      }
      const std::uint64_t left_ms = (*deadline_nanos - now + 999999) / 1000000;
      timeout_ms = left_ms > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(left_ms);
    }
    pollfd p{state_->stdin_fd, POLLOUT, 0};
    if (::poll(&p, 1, timeout_ms) < 0 && errno != EINTR) {
      error = errno;
      break;
    }
  }
  if (error == EPIPE && !already_pending) {
    timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (late) return fail(new_error(error_code::child_timeout, std::string(child_input_late)));
  if (error != 0) return fail(io_error(static_cast<std::uint32_t>(error)));
  return {};
}

void ChildProcess::close_stdin() {
  if (state_->stdin_fd >= 0) ::close(std::exchange(state_->stdin_fd, -1));
}

Result<std::size_t> ChildProcess::read(ChildStream stream, std::span<std::byte> out) {
  int fd = state_->fd_of(stream);
  if (fd < 0) return fail(io_error(EBADF));
  for (;;) {
    ssize_t n = ::read(fd, out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_io_error());
  }
}

Result<bool> ChildProcess::wait_readable(ChildStream stream, int timeout_ms) {
  int fd = state_->fd_of(stream);
  if (fd < 0) return fail(io_error(EBADF));
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r >= 0) return r > 0;
    if (errno != EINTR) return fail(last_io_error());
  }
}

Result<std::optional<ChildExit>> ChildProcess::try_wait() {
  if (state_->exit) return state_->exit;
  int status;
  pid_t r = ::waitpid(state_->pid, &status, WNOHANG);
  if (r < 0) return fail(last_io_error());
  if (r == 0) return std::optional<ChildExit>();
  state_->reaped(status);
  return state_->exit;
}

Result<ChildExit> ChildProcess::wait() {
  if (state_->exit) return *state_->exit;
  int status;
  while (::waitpid(state_->pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_io_error());
  }
  state_->reaped(status);
  return *state_->exit;
}

Result<void> ChildProcess::kill() {
  if (state_->exit) return {};
  if (::kill(-state_->pid, SIGKILL) != 0 && errno != ESRCH) return fail(last_io_error());
  return {};
}

Result<void> ChildProcess::end_and_wait() {
  Result<void> killed = kill();
  Result<ChildExit> waited = wait();
  // The child is reaped: whatever it left orphaned has been adopted by now.
  state_->end_descendants();
  if (!killed) return killed;
  if (!waited) return fail(std::move(waited).error());
  return {};
}

}  // namespace kelbrin::platform
