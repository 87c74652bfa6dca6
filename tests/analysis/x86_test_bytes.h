// Byte buffers for the x86 tests, written as hex text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace kelbrin::analysis::testing {

/// "48 8b 81" or "488b81" -> bytes; blanks are ignored.
inline std::vector<std::uint8_t> hex_bytes(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  int high = -1;
  for (char c : text) {
    const int d = digit(c);
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  return out;
}

}  // namespace kelbrin::analysis::testing
