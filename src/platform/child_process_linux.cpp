// Child processes on Linux: fork/exec with PR_SET_PDEATHSIG and a process
// group of their own; pipes opened with O_CLOEXEC. The death signal follows
// the thread that spawned the child, so children are spawned from the main
// thread, which lives as long as the program.
#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_process.h"
#include "platform/environment.h"
#include "platform/os_error.h"

namespace kelbrin::platform {

struct ChildProcess::State {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  std::optional<ChildExit> exit;

  int fd_of(ChildStream s) const { return s == ChildStream::stdout_stream ? stdout_fd : stderr_fd; }

  ~State() {
    for (int fd : {stdin_fd, stdout_fd, stderr_fd})
      if (fd >= 0) ::close(fd);
    if (pid > 0 && !exit) {
      ::kill(-pid, SIGKILL);
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
};

namespace {

ChildExit exit_of(int status) {
  if (WIFSIGNALED(status)) return {0, WTERMSIG(status)};
  return {WEXITSTATUS(status), 0};
}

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

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int saved = errno;
    if (null_fd >= 0) ::close(null_fd);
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
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(report.read, &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof child_error)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state->exit = exit_of(status);
    return fail(io_error(static_cast<std::uint32_t>(child_error)));
  }
  if (options.pipe_stdin) state->stdin_fd = in.take_write();
  if (options.pipe_stdout) state->stdout_fd = out.take_read();
  if (options.pipe_stderr) state->stderr_fd = err.take_read();
  return ChildProcess(std::move(state));
}

std::uint32_t ChildProcess::pid() const { return static_cast<std::uint32_t>(state_->pid); }

Result<void> ChildProcess::write_stdin(std::span<const std::byte> bytes) {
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
  while (!bytes.empty()) {
    ssize_t n = ::write(state_->stdin_fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  if (error == EPIPE && !already_pending) {
    timespec no_wait{};
    while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
  state_->exit = exit_of(status);
  return state_->exit;
}

Result<ChildExit> ChildProcess::wait() {
  if (state_->exit) return *state_->exit;
  int status;
  while (::waitpid(state_->pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(last_io_error());
  }
  state_->exit = exit_of(status);
  return *state_->exit;
}

Result<void> ChildProcess::kill() {
  if (state_->exit) return {};
  if (::kill(-state_->pid, SIGKILL) != 0 && errno != ESRCH) return fail(last_io_error());
  return {};
}

}  // namespace kelbrin::platform
