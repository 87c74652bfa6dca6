// Child processes on Windows: created suspended, put into a kill-on-close
// job, then resumed; standard streams through anonymous pipes, those it
// shares with us relayed through pipes of our own.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/child_process.h"
#include "platform/child_process_win32_internal.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/os_error.h"
#include "platform/wide_string_win32_internal.h"

namespace kelbrin::platform {

struct ChildProcess::State {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  HANDLE stdin_write = nullptr;
  HANDLE stdout_read = nullptr;
  HANDLE stderr_read = nullptr;
  std::uint32_t pid = 0;
  std::optional<ChildExit> exit;

  HANDLE handle_of(ChildStream s) const { return s == ChildStream::stdout_stream ? stdout_read : stderr_read; }

  ~State() {
    for (HANDLE h : {stdin_write, stdout_read, stderr_read})
      if (h != nullptr) ::CloseHandle(h);
    if (process != nullptr && !exit && job != nullptr) {
      ::TerminateJobObject(job, 1);
      ::WaitForSingleObject(process, INFINITE);
    }
    // Closing the last job handle also ends anything left in the job.
    if (job != nullptr) ::CloseHandle(job);
    if (process != nullptr) ::CloseHandle(process);
  }
};

namespace {

// How often a timed wait looks at a pipe again (milliseconds).
constexpr DWORD pipe_poll_interval_ms = 5;

// Quoting by the rules CommandLineToArgvW and the C runtime undo.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool iequal(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::wstring environment_block(const ChildOptions& options) {
  std::vector<EnvironmentEntry> entries;
  for (auto& e : environment_snapshot()) {
    bool replaced = false;
    for (auto& [name, value] : options.extra_environment) replaced |= iequal(name, e.name);
    if (!replaced) entries.push_back(e);
  }
  for (auto& [name, value] : options.extra_environment) entries.push_back({name, value});
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return to_wide(a.name) < to_wide(b.name); });
  std::wstring block;
  for (auto& e : entries) {
    block += to_wide(e.name + "=" + e.value);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  HANDLE take() { return std::exchange(h, nullptr); }
};

// A pipe whose child end is inheritable and whose parent end is not.
bool make_pipe(Handle& parent_end, Handle& child_end, bool child_reads) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!::CreatePipe(&read, &write, &sa, 0)) return false;
  parent_end.h = child_reads ? write : read;
  child_end.h = child_reads ? read : write;
  return ::SetHandleInformation(parent_end.h, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Bytes one relay read moves from a child's stream to ours.
constexpr DWORD relay_chunk_bytes = 4096;

// The child's end of a pipe whose other end a thread of ours copies, as it
// comes, to our own standard `stream` (nothing when we have none). Our
// handle itself is not handed on: under Wine it may stand for a Unix pipe,
// which a child such as Node cannot open (EBADF). The thread ends when the
// last writer (the child, or what it started in its job) is gone; what
// cannot be written to our stream is dropped so that the child never waits.
bool relayed_stream(DWORD stream, Handle& child_end) {
  const HANDLE ours = ::GetStdHandle(stream);
  if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return true;
  Handle parent_end;
  if (!make_pipe(parent_end, child_end, false)) return false;
  std::thread([from = parent_end.take(), ours] {
    char buffer[relay_chunk_bytes];
    DWORD got = 0;
    while (::ReadFile(from, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      for (DWORD at = 0, put = 0; at < got; at += put) {
        if (!::WriteFile(ours, buffer + at, got - at, &put, nullptr) || put == 0) break;
      }
    }
    ::CloseHandle(from);
  }).detach();
  return true;
}

}  // namespace

Result<HANDLE> assign_child_to_kill_job(HANDLE child) {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return fail(last_api_error(error_code::child_job_create_failed));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // Kill on close and no breakaway flag: whatever the child starts, however
  // detached, stays in the job and ends with it.
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    Error error = last_api_error(error_code::child_job_config_failed);
    ::CloseHandle(job);
    return fail(std::move(error));
  }
  if (!::AssignProcessToJobObject(job, child)) {
    Error error = last_api_error(error_code::child_job_assign_failed);
    ::CloseHandle(job);
    return fail(std::move(error));
  }
  return job;
}

Result<HANDLE> place_suspended_child(HANDLE process, HANDLE thread, JobAssigner assign) {
  auto job = assign(process);
  if (!job) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    ::CloseHandle(thread);
    return job;
  }
  ::ResumeThread(thread);
  ::CloseHandle(thread);
  return job;
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Result<ChildProcess> ChildProcess::spawn(const ChildOptions& options) {
  Handle in_parent, in_child, out_parent, out_child, err_parent, err_child;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  if (options.pipe_stdin) {
    if (!make_pipe(in_parent, in_child, true)) return fail(last_io_error());
  } else {
    in_child.h = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr);
    if (in_child.h == INVALID_HANDLE_VALUE) return fail(last_io_error());
  }
  if (options.pipe_stdout ? !make_pipe(out_parent, out_child, false)
                          : !relayed_stream(STD_OUTPUT_HANDLE, out_child))
    return fail(last_io_error());
  if (options.pipe_stderr ? !make_pipe(err_parent, err_child, false)
                          : !relayed_stream(STD_ERROR_HANDLE, err_child))
    return fail(last_io_error());

  std::wstring program = to_wide(options.program);
  std::wstring command_line;
  append_quoted(command_line, program);
  for (const auto& a : options.arguments) append_quoted(command_line, to_wide(a));
  std::wstring environment = environment_block(options);
  std::wstring directory = options.working_directory ? to_wide(*options.working_directory) : L"";

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_child.h;
  startup.hStdOutput = out_child.h;
  startup.hStdError = err_child.h;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                        environment.data(), options.working_directory ? directory.c_str() : nullptr,
                        &startup, &info))
    return fail(last_io_error());
  auto state = std::make_unique<State>();
  state->process = info.hProcess;
  state->pid = info.dwProcessId;
  auto job = place_suspended_child(info.hProcess, info.hThread, assign_child_to_kill_job);
  if (!job) {
    state->exit = ChildExit{1, 0};
    return fail(std::move(job).error());
  }
  state->job = *job;
  state->stdin_write = in_parent.take();
  state->stdout_read = out_parent.take();
  state->stderr_read = err_parent.take();
  return ChildProcess(std::move(state));
}

std::uint32_t ChildProcess::pid() const { return state_->pid; }

namespace {

Result<void> write_all(HANDLE pipe, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(pipe, bytes.data(), want, &n, nullptr)) return fail(last_io_error());
    bytes = bytes.subspan(n);
  }
  return {};
}

}  // namespace

Result<void> ChildProcess::write_stdin(std::span<const std::byte> bytes,
                                       std::optional<std::uint64_t> deadline_nanos) {
  if (state_->stdin_write == nullptr) return fail(io_error(ERROR_INVALID_HANDLE));
  if (!deadline_nanos || state_->job == nullptr) return write_all(state_->stdin_write, bytes);
  // An anonymous pipe has no timed write: a watchdog ends the job when the
  // deadline passes, which breaks the pipe and so ends the write.
  const std::uint64_t now = monotonic_nanos();
  if (now >= *deadline_nanos) return fail(new_error(error_code::child_timeout, std::string(child_input_late)));
  const auto left = std::chrono::nanoseconds(*deadline_nanos - now);
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool late = false;
  HANDLE job = state_->job;
  std::thread watchdog;
  try {
    watchdog = std::thread([&] {
      std::unique_lock lock(mutex);
      if (!finished.wait_for(lock, left, [&] { return done; })) {
        late = true;
        ::TerminateJobObject(job, 1);
      }
    });
  } catch (const std::system_error&) {
    return fail(last_io_error());
  }
  Result<void> written = write_all(state_->stdin_write, bytes);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  if (late) return fail(new_error(error_code::child_timeout, std::string(child_input_late)));
  return written;
}

void ChildProcess::close_stdin() {
  if (state_->stdin_write != nullptr) ::CloseHandle(std::exchange(state_->stdin_write, nullptr));
}

Result<std::size_t> ChildProcess::read(ChildStream stream, std::span<std::byte> out) {
  HANDLE h = state_->handle_of(stream);
  if (h == nullptr) return fail(io_error(ERROR_INVALID_HANDLE));
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  if (!::ReadFile(h, out.data(), want, &n, nullptr)) {
    if (::GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
    return fail(last_io_error());
  }
  return std::size_t{n};
}

Result<bool> ChildProcess::wait_readable(ChildStream stream, int timeout_ms) {
  HANDLE h = state_->handle_of(stream);
  if (h == nullptr) return fail(io_error(ERROR_INVALID_HANDLE));
  ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(std::max(timeout_ms, 0));
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
      if (::GetLastError() == ERROR_BROKEN_PIPE) return true;  // end of stream is readable
      return fail(last_io_error());
    }
    if (available > 0) return true;
    if (::GetTickCount64() >= deadline) return false;
    ::Sleep(pipe_poll_interval_ms);
  }
}

Result<std::optional<ChildExit>> ChildProcess::try_wait() {
  if (state_->exit) return state_->exit;
  DWORD r = ::WaitForSingleObject(state_->process, 0);
  if (r == WAIT_TIMEOUT) return std::optional<ChildExit>();
  if (r != WAIT_OBJECT_0) return fail(last_io_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(state_->process, &code)) return fail(last_io_error());
  state_->exit = ChildExit{static_cast<int>(code), 0};
  return state_->exit;
}

Result<ChildExit> ChildProcess::wait() {
  if (state_->exit) return *state_->exit;
  if (::WaitForSingleObject(state_->process, INFINITE) != WAIT_OBJECT_0) return fail(last_io_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(state_->process, &code)) return fail(last_io_error());
  state_->exit = ChildExit{static_cast<int>(code), 0};
  return *state_->exit;
}

Result<void> ChildProcess::end_and_wait() {
  // The job holds everything the child started.
  Result<void> killed = kill();
  Result<ChildExit> waited = wait();
  if (!killed) return killed;
  if (!waited) return fail(std::move(waited).error());
  return {};
}

Result<void> ChildProcess::kill() {
  // The whole job, also when the child itself has ended: what it started
  // may still run and hold its pipes.
  if (state_->job == nullptr) return {};
  if (!::TerminateJobObject(state_->job, 1)) return fail(last_io_error());
  return {};
}

}  // namespace kelbrin::platform
