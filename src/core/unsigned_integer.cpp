/*
 * Reads an unsigned 64-bit integer from a JSON number or a string and refuses anything inexact.
 * parse_unsigned passes strings to parse_unsigned_text, which picks the base and leaves digits and
 * overflow to read_digits.
 */
#include "core/unsigned_integer.h"

#include <limits>
#include <optional>

namespace kelbrin {

namespace {

int digit_value(char c, unsigned base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v >= 0 && static_cast<unsigned>(v) < base ? v : -1;
}

// One optional "+" then one or more digits of `base`, fitting 64 bits.
std::optional<std::uint64_t> read_digits(std::string_view text, unsigned base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    // Tests before multiplying, since unsigned arithmetic would wrap silently. In base 10 with
    // value 1844674407370955161, a digit of 5 reaches the 64-bit maximum and passes, while 6
    // lowers the quotient by one and is refused.
    if (value > (max - static_cast<std::uint64_t>(d)) / base) return std::nullopt;
    value = value * base + static_cast<std::uint64_t>(d);
  }
  return value;
}

}  // namespace

Result<std::uint64_t> parse_unsigned_text(std::string_view text) {
  bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  // The prefix is cut off before the sign is looked for, so "0x+1F" gives 31 but "+0x1F" fails at
  // the "x".
  auto value = hex ? read_digits(text.substr(2), 16) : read_digits(text, 10);
  if (!value) {
    std::string message(unsigned_integer_message::invalid_prefix);
    message += text;
    return fail(error_code::integer_invalid, std::move(message));
  }
  return *value;
}

Result<std::uint64_t> parse_unsigned(const json::Value& value) {
  if (value.is_u64()) return value.as_u64();
  if (value.is_string()) return parse_unsigned_text(value.as_string());
  return fail(error_code::integer_invalid, std::string(unsigned_integer_message::expected));
}

}  // namespace kelbrin
