#include <windows.h>

#include "platform/clock.h"

namespace kelbrin::platform {

std::uint64_t unix_time_millis() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  std::uint64_t t = std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
  return (t - unix_epoch_filetime) / 10000;
}

std::uint64_t unix_time_nanos() {
  FILETIME now;
  ::GetSystemTimePreciseAsFileTime(&now);
  std::uint64_t t = std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime;
  return t < unix_epoch_filetime ? 0 : (t - unix_epoch_filetime) * 100;
}

std::uint64_t monotonic_nanos() {
  LARGE_INTEGER count, frequency;
  ::QueryPerformanceCounter(&count);
  ::QueryPerformanceFrequency(&frequency);
  std::uint64_t c = static_cast<std::uint64_t>(count.QuadPart);
  std::uint64_t f = static_cast<std::uint64_t>(frequency.QuadPart);
  return c / f * 1000000000 + c % f * 1000000000 / f;
}

}  // namespace kelbrin::platform
