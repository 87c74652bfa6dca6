/*
 * Fills a buffer from the system-preferred generator, piece by piece because the length parameter
 * is a 32-bit ULONG.
 */
#include <windows.h>
#include <bcrypt.h>

#include "platform/os_error.h"
#include "platform/random.h"

namespace kelbrin::platform {

Result<void> fill_random(std::span<std::byte> out) {
  while (!out.empty()) {
    // At most 1 GiB a call, so the cast never cuts off a larger size.
    ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size(), 1u << 30));
    NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), n,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return fail(io_error(static_cast<std::uint32_t>(status)));
    out = out.subspan(n);
  }
  return {};
}

}  // namespace kelbrin::platform
