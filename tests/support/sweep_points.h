// Which points a sweep tries: every test that stops a command at each of its
// file calls in turn samples them, unless KELBRIN_CRASH_FULL=1 asks for all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace kelbrin::test_support {

/// KELBRIN_CRASH_FULL=1 asks every sweep to try every point.
inline bool full_sweep() {
  const char* full = std::getenv("KELBRIN_CRASH_FULL");
  return full != nullptr && std::string_view(full) == "1";
}

/// The points of a sweep over `total` calls: every one in a full sweep,
/// else an even spread of about `sampled` that always holds the first and
/// the last.
inline std::vector<std::uint64_t> crash_points(std::uint64_t total, std::uint64_t sampled) {
  std::vector<std::uint64_t> points;
  if (total == 0) return points;
  const std::uint64_t stride = full_sweep() ? 1 : std::max<std::uint64_t>(1, (total + sampled - 1) / sampled);
  for (std::uint64_t n = 1; n <= total; n = (n == total || n + stride <= total) ? n + stride : total) {
    points.push_back(n);
  }
  return points;
}

}  // namespace kelbrin::test_support
