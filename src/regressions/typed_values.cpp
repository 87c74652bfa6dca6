/*
 * Brings a JSON value into a canonical form for a declared type, so that two values can be
 * compared with plain equality. canonical_typed_value picks the converter by type name: integers
 * become decimal text, floats their bit pattern and GUIDs lower-case digits, while strings,
 * booleans and JSON pass through after a check. Expected and actual values take the same path, and
 * the mode matters just for 64-bit integers. A value that does not fit its type gives an error
 * instead of a form.
 */
#include "regressions/typed_values.h"

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/unsigned_integer.h"
#include "regressions/regression_errors.h"

namespace kelbrin::regressions {
namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// Typing failures share one error code, so the message is what tells them apart.
std::unexpected<Error> typing_error(std::string_view message) {
  return fail(error_code::value_type, std::string(message));
}

/// The width of an integer type text ("u16" -> 16), 0 for a text without one.
unsigned width_of(std::string_view type) {
  // The caller has already matched the text with is_integer_type, so it is not empty and the width
  // is 8, 16, 32 or 64. For "u16" `w` goes 0, 1, 16.
  unsigned w = 0;
  for (char c : type.substr(1)) {
    if (c < '0' || c > '9') return 0;
    w = w * 10 + static_cast<unsigned>(c - '0');
  }
  return w;
}

bool is_integer_type(std::string_view type, char letter) {
  return type == std::string(1, letter) + "8" || type == std::string(1, letter) + "16" ||
         type == std::string(1, letter) + "32" || type == std::string(1, letter) + "64";
}

int digit_value(char c, int radix) {
  int v = -1;
  if (c >= '0' && c <= '9') v = c - '0';
  else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
  // The comparison with the radix rejects letters in decimal text: "a" has value 10, which is not
  // below 10. A character that is no digit keeps -1 and passes through unchanged.
  return v < radix ? v : -1;
}

/// A signed number in one radix with an optional leading sign, as a signed
/// 128-bit value; nothing when it does not read or overflows.
std::optional<Int128> parse_signed_radix(std::string_view text, int radix) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Two's complement has one more negative value than positive ones, so the limit depends on the
  // sign.
  const UInt128 limit = negative ? (UInt128{1} << 127) : (UInt128{1} << 127) - 1;
  UInt128 magnitude = 0;
  for (char c : text) {
    int d = digit_value(c, radix);
    if (d < 0) return std::nullopt;
    // Tests before multiplying, so the product cannot exceed the limit. With a limit of 127 in
    // radix 10 and magnitude 12, digit 7 gives (127 - 7) / 10 = 12 and is accepted, while digit 8
    // gives 119 / 10 = 11 and is refused.
    if (magnitude > (limit - static_cast<UInt128>(d)) / static_cast<UInt128>(radix)) return std::nullopt;
    magnitude = magnitude * static_cast<UInt128>(radix) + static_cast<UInt128>(d);
  }
  if (!negative) return static_cast<Int128>(magnitude);
  // The magnitude 2^127 has no positive signed counterpart to negate, so the minimum is returned
  // directly.
  if (magnitude == (UInt128{1} << 127)) return std::numeric_limits<Int128>::min();
  return -static_cast<Int128>(magnitude);
}

std::string decimal_text(Int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  // Adding one before negating avoids overflow at the lowest value. For -128 this is -(-127) =
  // 127, then 127 + 1 = 128.
  UInt128 magnitude = negative ? static_cast<UInt128>(-(value + 1)) + 1 : static_cast<UInt128>(value);
  std::string digits;
  while (magnitude != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + digits : digits;
}

// An expected u64 has to be a string. In either mode a JSON number above max_exact_json_integer is
// refused, whereas text is left to parse_unsigned.
Result<json::Value> type_unsigned(const json::Value& value, unsigned width, TypingMode mode) {
  if (width == 64 && mode == TypingMode::expected && !value.is_string()) {
    return typing_error(message::exact_string_required);
  }
  if (value.is_u64() && value.as_u64() > max_exact_json_integer) return typing_error(message::unsafe_integer);
  auto parsed = parse_unsigned(value);
  if (!parsed) return typing_error(message::expected_unsigned);
  // The width test comes first because shifting a 64-bit value by 64 is undefined. For u8 the
  // bound is 1 << 8 = 256, so 255 passes and 256 does not.
  if (width < 64 && *parsed >= (std::uint64_t{1} << width)) return typing_error(message::unsigned_width);
  return json::Value(std::to_string(*parsed));
}

Result<json::Value> type_signed(const json::Value& value, unsigned width, TypingMode mode) {
  if (width == 64 && mode == TypingMode::expected && !value.is_string()) {
    return typing_error(message::exact_string_required);
  }
  std::int64_t number = 0;
  if (value.is_number()) {
    if (value.is_double()) return typing_error(message::expected_signed);
    if (value.is_u64()) {
      // Refusing 2^63 and above first, then values past the exact limit, keeps the later cast to a
      // signed integer within range.
      if (value.as_u64() >= (std::uint64_t{1} << 63)) return typing_error(message::expected_signed);
      if (value.as_u64() > max_exact_json_integer) return typing_error(message::unsafe_integer);
      number = static_cast<std::int64_t>(value.as_u64());
    } else {
      if (value.as_i64() < -static_cast<std::int64_t>(max_exact_json_integer)) {
        return typing_error(message::unsafe_integer);
      }
      number = value.as_i64();
    }
  } else if (value.is_string()) {
    bool out_of_range = false;
    auto parsed = parse_signed_integer_text(value.as_string(), out_of_range);
    if (out_of_range) return typing_error(message::signed_i64);
    if (!parsed) return typing_error(message::expected_signed);
    number = *parsed;
  } else {
    return typing_error(message::expected_signed);
  }
  if (width < 64) {
    // For i8 `high` is (1 << 7) - 1 = 127 and the lower bound is -127 - 1 = -128. Width 64 is
    // skipped because the int64 type already bounds it.
    const std::int64_t high = (std::int64_t{1} << (width - 1)) - 1;
    if (number < -high - 1 || number > high) return typing_error(message::signed_width);
  }
  return json::Value(decimal_text(number));
}

double as_binary64(const json::Value& value) {
  if (value.is_u64()) return static_cast<double>(value.as_u64());
  if (value.is_i64()) return static_cast<double>(value.as_i64());
  return value.as_double();
}

// Comparison is by bits, so 0.0 and -0.0 differ and there is no tolerance. For f32 both sides are
// first rounded to single precision: 0.1 and 0.10000000149011612 become the same float and
// therefore match.
Result<json::Value> type_float(const json::Value& value, bool single) {
  if (!value.is_number()) return typing_error(message::float_number);
  const double d = as_binary64(value);
  if (!std::isfinite(d)) return typing_error(message::float_number);
  // The 64 bits are kept as decimal text, while the 32-bit pattern below is returned as a number:
  // 1.0 as f32 gives 1065353216.
  if (!single) return json::Value(std::to_string(std::bit_cast<std::uint64_t>(d)));
  const float f = static_cast<float>(d);  // IEEE round to nearest, ties to even
  if (std::isinf(f)) return typing_error(message::f32_overflow);
  return json::Value(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(f)));
}

// Accepts exactly 32 hex digits after an optional lower-case "0x". Dashes and braces are refused,
// and upper-case digits are lowered so that case does not affect equality.
Result<json::Value> type_guid(const json::Value& value) {
  if (!value.is_string()) return typing_error(message::guid_string);
  std::string_view text = value.as_string();
  if (text.size() < 2) return typing_error(message::guid_digits);
  if (text.starts_with("0x")) text.remove_prefix(2);
  if (text.size() != 32) return typing_error(message::guid_digits);
  std::string digits;
  for (char c : text) {
    if (digit_value(c, 16) < 0) return typing_error(message::guid_digits);
    digits.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return json::Value(std::move(digits));
}

}  // namespace

// `out_of_range` is set for a number that reads but does not fit 64 bits, such as
// "0x8000000000000000", which is 2^63. Malformed text, and a number too large even for 128 bits,
// return nothing with the flag false.
std::optional<std::int64_t> parse_signed_integer_text(std::string_view text, bool& out_of_range) {
  out_of_range = false;
  std::optional<Int128> parsed;
  if (text.starts_with("-0x")) {
    parsed = parse_signed_radix(text.substr(3), 16);
    // The minimum has no positive counterpart, so it is turned away before the negation on the
    // next line.
    if (parsed && *parsed == std::numeric_limits<Int128>::min()) return std::nullopt;
    if (parsed) parsed = -*parsed;
  } else if (text.starts_with("0x")) {
    parsed = parse_signed_radix(text.substr(2), 16);
  } else {
    parsed = parse_signed_radix(text, 10);
  }
  if (!parsed) return std::nullopt;
  if (*parsed < std::numeric_limits<std::int64_t>::min() || *parsed > std::numeric_limits<std::int64_t>::max()) {
    out_of_range = true;
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*parsed);
}

// Walks arrays and objects recursively and stops at the first integer beyond the exact limit on
// either side. Doubles and integers written as strings are not examined.
Result<void> check_nested_json_integers(const json::Value& value) {
  if (value.is_u64() && value.as_u64() > max_exact_json_integer) return typing_error(message::nested_integers);
  if (value.is_i64() && value.as_i64() < -static_cast<std::int64_t>(max_exact_json_integer)) {
    return typing_error(message::nested_integers);
  }
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) KELBRIN_CHECK(check_nested_json_integers(element));
  } else if (value.is_object()) {
    for (const json::Member& member : value.as_object()) KELBRIN_CHECK(check_nested_json_integers(member.value));
  }
  return {};
}

Result<json::Value> canonical_typed_value(const json::Value& value, std::string_view type, TypingMode mode) {
  if (is_integer_type(type, 'u')) return type_unsigned(value, width_of(type), mode);
  if (is_integer_type(type, 'i')) return type_signed(value, width_of(type), mode);
  if (type == "f32" || type == "f64") return type_float(value, type == "f32");
  if (type == "guid") return type_guid(value);
  if (type == "string") {
    if (!value.is_string()) return typing_error(message::type_mismatch);
    return value;
  }
  if (type == "bool") {
    if (!value.is_bool()) return typing_error(message::type_mismatch);
    return value;
  }
  if (type == "json") {
    // The value is returned as it stands, so nested numbers and strings are not normalised the way
    // typed fields are: a nested "0x5" stays different from "5".
    KELBRIN_CHECK(check_nested_json_integers(value));
    return value;
  }
  return typing_error(message::type_mismatch);
}

// Two values that both fail to fit the type are unequal, even when they are identical. The typing
// errors are dropped here; field_result makes the same comparison itself because it reports the
// actual value's error.
bool typed_values_equal(const json::Value& expected, const json::Value& actual, std::string_view type) {
  auto e = canonical_typed_value(expected, type, TypingMode::expected);
  auto a = canonical_typed_value(actual, type, TypingMode::actual);
  return e && a && *e == *a;
}

}  // namespace kelbrin::regressions
