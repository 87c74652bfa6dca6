/*
 * Fills a buffer from getrandom, looping because one call may be interrupted or return fewer bytes
 * than asked.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/random.h"

namespace kelbrin::platform {

Result<void> fill_random(std::span<std::byte> out) {
  while (!out.empty()) {
    ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      // Nothing was delivered, so the same span is requested again.
      if (errno == EINTR) continue;
      return fail(last_io_error());
    }
    out = out.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kelbrin::platform
