// A child process bound to our lifetime, with pipes for its standard streams.
//
// Windows: the child is created suspended, put into a job object whose last
// handle closing ends it (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), then resumed;
// so it ends with us however we end. Linux: the child asks for SIGKILL when
// its parent dies (PR_SET_PDEATHSIG) and leads its own process group, which
// `kill` and the destructor end as a whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"

namespace kelbrin::platform {

struct ChildOptions {
  std::string program;            // path of the executable (not searched in PATH)
  std::vector<std::string> arguments;  // after the program name
  std::vector<std::pair<std::string, std::string>> extra_environment;  // added or replaced
  std::optional<std::string> working_directory;
  bool pipe_stdin = true;   // else the child reads nothing (null device)
  bool pipe_stdout = true;  // else inherited
  bool pipe_stderr = true;  // else inherited
};

/// How a child ended: its exit code, or (Linux) the signal that killed it.
struct ChildExit {
  int code = 0;
  int signal = 0;  // 0 when it exited by itself
  friend bool operator==(const ChildExit&, const ChildExit&) = default;
};

enum class ChildStream : std::uint8_t { stdout_stream, stderr_stream };

class ChildProcess {
 public:
  /// IO_ERROR when a pipe or the process cannot be made (an executable that
  /// cannot be started included); CHILD_JOB_* on Windows.
  static Result<ChildProcess> spawn(const ChildOptions& options);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  /// Ends the child (and, on Linux, its process group) if it still runs.
  ~ChildProcess();

  /// The child's process id as this system numbers it.
  std::uint32_t pid() const;

  /// Writes every byte to the child's standard input. IO_ERROR.
  Result<void> write_stdin(std::span<const std::byte> bytes);
  Result<void> write_stdin(std::string_view text);
  /// Closes the child's standard input (it then reads end of file).
  void close_stdin();

  /// Up to out.size() bytes, 0 at end of stream; blocks. IO_ERROR.
  Result<std::size_t> read(ChildStream stream, std::span<std::byte> out);
  /// True when a read would not block, false when `timeout_ms` passed first.
  Result<bool> wait_readable(ChildStream stream, int timeout_ms);
  /// One line without its line feed (a final line without one included);
  /// none at end of stream; CHILD_TIMEOUT "child did not answer in time" when
  /// `timeout_ms` passes first.
  Result<std::optional<std::string>> read_line(ChildStream stream, int timeout_ms);

  /// The exit if the child has ended, without waiting.
  Result<std::optional<ChildExit>> try_wait();
  /// Waits for the end of the child.
  Result<ChildExit> wait();
  /// Ends the child at once with everything it started: SIGKILL to its
  /// process group (Linux; while the child has not been waited for, so the
  /// group id cannot have been reused) or TerminateJobObject (Windows, also
  /// after the child itself ended).
  Result<void> kill();

  struct State;

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelbrin::platform
