// A child process bound to our lifetime, with pipes for its standard streams.
//
// Windows: the child is created suspended, put into a job object whose last
// handle closing ends it (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), then resumed;
// so it ends with us however we end; nothing started in the job may break
// away from it. Linux: the child asks for SIGKILL when its parent dies
// (PR_SET_PDEATHSIG) and leads its own process group, which `kill` and the
// destructor end as a whole. A child spawned with `end_descendants` also
// makes us adopt every orphaned descendant (child subreaper) until it is
// ended, so that what left its group (a process in its own session) is
// ended too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace kelbrin::platform {

/// CHILD_TIMEOUT message of a write the child did not take by its deadline.
inline constexpr std::string_view child_input_late = "child did not take its input in time";

struct ChildOptions {
  std::string program;            // path of the executable (not searched in PATH)
  std::vector<std::string> arguments;  // after the program name
  std::vector<std::pair<std::string, std::string>> extra_environment;  // added or replaced
  std::optional<std::string> working_directory;
  bool pipe_stdin = true;   // else the child reads nothing (null device)
  bool pipe_stdout = true;  // else inherited
  bool pipe_stderr = true;  // else inherited
  // Linux: adopt orphaned descendants while the child lives and end them
  // with it (Windows: the job always does).
  bool end_descendants = false;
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

  /// Writes every byte to the child's standard input, waiting for the child
  /// to take them until `deadline_nanos` (monotonic clock) at most, then
  /// CHILD_TIMEOUT "child did not take its input in time" (on Windows the
  /// child's job is ended to break off the write). IO_ERROR.
  Result<void> write_stdin(std::span<const std::byte> bytes,
                           std::optional<std::uint64_t> deadline_nanos = std::nullopt);
  Result<void> write_stdin(std::string_view text, std::optional<std::uint64_t> deadline_nanos = std::nullopt);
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
  /// `kill`, then waits for the child; with `end_descendants` (Linux) then
  /// ends and reaps every descendant that was adopted meanwhile.
  Result<void> end_and_wait();

  struct State;

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kelbrin::platform
