// Wall clock and monotonic clock.
#pragma once

#include <cstdint>

namespace kelbrin::platform {

/// Now as Unix milliseconds, from the precise system clock
/// (GetSystemTimePreciseAsFileTime / CLOCK_REALTIME).
std::uint64_t unix_time_millis();
/// Now as Unix nanoseconds from the same clock; 0 for a clock before 1970.
std::uint64_t unix_time_nanos();

/// Nanoseconds from an arbitrary fixed point; never goes back. For budgets.
std::uint64_t monotonic_nanos();

inline constexpr std::uint64_t nanos_per_milli = 1000000;
/// The Unix epoch as a FILETIME: 100-nanosecond units from 1601.
inline constexpr std::uint64_t unix_epoch_filetime = 116444736000000000ULL;

}  // namespace kelbrin::platform
