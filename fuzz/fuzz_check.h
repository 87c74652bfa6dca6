// What every fuzz target shares: a failed property traps, so libFuzzer and
// the replay driver both stop at the input that broke it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelbrin::fuzz {

/// Stops the run: the property named by `what` does not hold.
[[noreturn]] inline void fault(const char* what) {
  (void)what;  // visible in the debugger's frame
  __builtin_trap();
}

inline void check(bool holds, const char* what) {
  if (!holds) fault(what);
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kelbrin::fuzz
