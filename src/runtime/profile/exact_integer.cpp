#include "runtime/profile/exact_integer.h"

#include <optional>
#include <string_view>

#include "runtime/profile/profile_errors.h"

namespace kelbrin::runtime::profile {
namespace {

constexpr ExactInteger i128_max = static_cast<ExactInteger>(~static_cast<unsigned __int128>(0) >> 1);

int digit_value(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  return v < base ? v : -1;
}

// One optional sign, at least one digit, nothing else; the value must fit a
// signed 128-bit integer.
std::optional<ExactInteger> read_base(std::string_view text, int base) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude; the negative range is one larger.
  const unsigned __int128 limit = static_cast<unsigned __int128>(i128_max) + (negative ? 1 : 0);
  unsigned __int128 magnitude = 0;
  for (const char c : text) {
    const int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    if (magnitude > (limit - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) return std::nullopt;
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  if (negative) return static_cast<ExactInteger>(0 - magnitude);
  return static_cast<ExactInteger>(magnitude);
}

Error overflow() {
  return new_error(error_code::selector_overflow,
                   "integer arithmetic exceeds signed-i64/unsigned-u64 domain");
}

}  // namespace

Result<ExactInteger> parse_exact_integer(const json::Value& value) {
  if (value.is_u64()) return static_cast<ExactInteger>(value.as_u64());
  if (value.is_i64()) return static_cast<ExactInteger>(value.as_i64());
  if (!value.is_string()) return fail(error_code::profile_invalid, std::string(profile_message::expected_string));
  std::string_view text = value.as_string();
  const bool negate = text.starts_with('-');
  if (negate) text.remove_prefix(1);
  std::optional<ExactInteger> parsed;
  if (text.size() > 1 && text.starts_with("0x")) parsed = read_base(text.substr(2), 16);
  else parsed = read_base(text, 10);
  if (!parsed) return fail(error_code::profile_invalid, "invalid exact integer");
  ExactInteger result = *parsed;
  if (negate) {
    // The negation of the smallest 128-bit value is outside the domain anyway.
    if (result < -i128_max) return std::unexpected(overflow());
    result = -result;
  }
  if (result < exact_integer_min || result > exact_integer_max) return std::unexpected(overflow());
  return result;
}

}  // namespace kelbrin::runtime::profile
