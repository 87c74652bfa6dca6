/*
 * Moves raw bytes directly through the file descriptors, while text goes through the C runtime's
 * buffered streams.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/os_error.h"
#include "platform/standard_streams.h"

namespace kelbrin::platform {

void use_binary_standard_streams() {}

Result<std::size_t> read_standard_input(std::span<std::byte> out) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, out.data(), out.size());
    // A short read is returned as it is, so a caller that needs a fixed number of bytes must loop.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_io_error());
  }
}

Result<void> write_standard_output(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_io_error());
    }
    // write may take only part of the bytes, on a pipe for instance; the next round sends the
    // rest.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

void write_standard_text(TextStream stream, std::string_view text) {
  std::FILE* out = stream == TextStream::output ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), out);
  // write_standard_output bypasses this buffer, so text left in it could appear after raw bytes
  // written later.
  std::fflush(out);
}

}  // namespace kelbrin::platform
