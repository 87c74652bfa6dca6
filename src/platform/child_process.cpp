// The parts of ChildProcess that do not depend on the system.
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/os_error.h"

namespace kelbrin::platform {

Result<void> ChildProcess::write_stdin(std::string_view text, std::optional<std::uint64_t> deadline_nanos) {
  return write_stdin(std::as_bytes(std::span(text.data(), text.size())), deadline_nanos);
}

Result<std::optional<std::string>> ChildProcess::read_line(ChildStream stream, int timeout_ms) {
  const std::uint64_t deadline = monotonic_nanos() + static_cast<std::uint64_t>(timeout_ms) * 1000000;
  std::string line;
  for (;;) {
    std::uint64_t now = monotonic_nanos();
    int left = now >= deadline ? 0 : static_cast<int>((deadline - now) / 1000000);
    KELBRIN_TRY(bool ready, wait_readable(stream, left));
    if (!ready)
      return fail(new_error(error_code::child_timeout, "child did not answer in time"));
    // One byte at a time, so nothing after the line is taken from the pipe.
    std::byte b;
    KELBRIN_TRY(std::size_t n, read(stream, std::span(&b, 1)));
    if (n == 0) {
      if (line.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::move(line));
    }
    char c = static_cast<char>(b);
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    line += c;
  }
}

}  // namespace kelbrin::platform
