#include "runtime/scan/scan_scalar.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/hex.h"
#include "core/text.h"
#include "json/writer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/scan/scan_errors.h"

namespace kelbrin::runtime::scan {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

enum class Family { unsigned_int, signed_int, pointer, u128, guid, f32, f64 };

struct ScanType {
  std::string_view name;
  std::size_t width;
  Family family;
};

constexpr std::array<ScanType, 13> scan_types = {{
    {"u8", 1, Family::unsigned_int},
    {"i8", 1, Family::signed_int},
    {"u16", 2, Family::unsigned_int},
    {"i16", 2, Family::signed_int},
    {"u32", 4, Family::unsigned_int},
    {"i32", 4, Family::signed_int},
    {"u64", 8, Family::unsigned_int},
    {"i64", 8, Family::signed_int},
    {"u128", 16, Family::u128},
    {"guid", 16, Family::guid},
    {"pointer", 8, Family::pointer},
    {"f32", 4, Family::f32},
    {"f64", 8, Family::f64},
}};

const ScanType* find_type(std::string_view name) {
  for (const ScanType& t : scan_types) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

int digit_value(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9')
    d = c - '0';
  else if (c >= 'a' && c <= 'f')
    d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    d = c - 'A' + 10;
  return d < base ? d : -1;
}

/// Digits only (no sign) as an unsigned 128-bit number; nothing on overflow.
std::optional<u128> read_magnitude(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  const u128 max = ~u128{0};
  u128 value = 0;
  for (char c : digits) {
    int d = digit_value(c, base);
    if (d < 0) return std::nullopt;
    if (value > (max - static_cast<u128>(d)) / static_cast<u128>(base)) return std::nullopt;
    value = value * static_cast<u128>(base) + static_cast<u128>(d);
  }
  return value;
}

/// An optional "+" or "-" then digits, as a signed 128-bit number.
std::optional<i128> read_signed(std::string_view text, int base) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  std::optional<u128> magnitude = read_magnitude(text, base);
  if (!magnitude) return std::nullopt;
  const u128 limit = (u128{1} << 127);
  if (negative) {
    if (*magnitude > limit) return std::nullopt;
    return static_cast<i128>(u128{0} - *magnitude);
  }
  if (*magnitude >= limit) return std::nullopt;
  return static_cast<i128>(*magnitude);
}

std::optional<i128> read_integer_text(std::string_view text) {
  if (text.size() >= 3 && text.starts_with("-0x")) {
    std::optional<i128> v = read_signed(text.substr(3), 16);
    if (!v || *v == static_cast<i128>(u128{1} << 127)) return std::nullopt;
    return -*v;
  }
  if (text.size() >= 2 && text.starts_with("0x")) return read_signed(text.substr(2), 16);
  return read_signed(text, 10);
}

std::string low_bytes(u128 value, std::size_t width) {
  std::string out(width, '\0');
  for (std::size_t i = 0; i < width; ++i) {
    out[i] = static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return out;
}

u128 read_le(std::string_view bytes) {
  u128 value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
  }
  return value;
}

/// An optional sign and a decimal number with optional fraction and
/// exponent, or inf / infinity / nan in any case.
std::optional<double> read_float_text(std::string_view text) {
  bool negative = false;
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (ascii_equal_ignore_case(rest, "inf") || ascii_equal_ignore_case(rest, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ascii_equal_ignore_case(rest, "nan")) return negative ? -std::nan("") : std::nan("");
  // digits [. digits] [e [sign] digits], at least one mantissa digit
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++mantissa_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;
  // strtod rounds correctly and saturates to infinity or zero out of range.
  std::string copy(rest);
  double value = std::strtod(copy.c_str(), nullptr);
  return negative ? -value : value;
}

Result<double> float_of(const json::Value& value) {
  if (value.is_u64()) return static_cast<double>(value.as_u64());
  if (value.is_i64()) return static_cast<double>(value.as_i64());
  if (value.is_double()) return value.as_double();
  if (value.is_string()) {
    if (std::optional<double> d = read_float_text(value.as_string())) return *d;
  }
  return fail(error_code::value_invalid, std::string(message::expected_float));
}

Result<std::string> encode_integer(const json::Value& value, const ScanType& type) {
  std::string text = value.is_string() ? value.as_string() : json::to_compact_string(value);
  std::optional<i128> v = read_integer_text(text);
  if (!v) return fail(error_code::value_invalid, std::string(message::invalid_integer));
  const unsigned bits = static_cast<unsigned>(8 * type.width);
  bool in_range;
  if (type.family == Family::signed_int) {
    const i128 max = static_cast<i128>((u128{1} << (bits - 1)) - 1);
    in_range = *v >= -max - 1 && *v <= max;
  } else {
    const u128 max = (u128{1} << bits) - 1;
    in_range = *v >= 0 && static_cast<u128>(*v) <= max;
  }
  if (!in_range) return fail(error_code::value_range, std::string(message::exceeds_width));
  return low_bytes(static_cast<u128>(*v), type.width);
}

i128 integer_of(std::string_view bytes, const ScanType& type) {
  u128 raw = read_le(bytes);
  if (type.family != Family::signed_int) return static_cast<i128>(raw);
  const unsigned bits = static_cast<unsigned>(8 * type.width);
  if (bits < 128 && ((raw >> (bits - 1)) & 1)) raw |= ~u128{0} << bits;
  return static_cast<i128>(raw);
}

double float_of_bytes(std::string_view bytes, const ScanType& type) {
  if (type.family == Family::f32) {
    float f;
    std::memcpy(&f, bytes.data(), sizeof f);
    return f;
  }
  double d;
  std::memcpy(&d, bytes.data(), sizeof d);
  return d;
}

template <class T>
std::strong_ordering order(const T& a, const T& b) {
  return a < b ? std::strong_ordering::less
               : (b < a ? std::strong_ordering::greater : std::strong_ordering::equal);
}

}  // namespace

std::optional<std::size_t> scan_type_width(std::string_view type) {
  const ScanType* t = find_type(type);
  if (t == nullptr) return std::nullopt;
  return t->width;
}

Result<std::string> parse_scan_value(const json::Value& value, std::string_view type_name) {
  const ScanType* type = find_type(type_name);
  if (type == nullptr) {
    return fail(error_code::type_invalid, std::string(message::numeric_scan_requires_scalar));
  }
  switch (type->family) {
    case Family::f32: {
      KELBRIN_TRY(double d, float_of(value));
      const float f = static_cast<float>(d);
      std::string out(4, '\0');
      std::memcpy(out.data(), &f, 4);
      return out;
    }
    case Family::f64: {
      KELBRIN_TRY(double d, float_of(value));
      std::string out(8, '\0');
      std::memcpy(out.data(), &d, 8);
      return out;
    }
    case Family::guid: {
      KELBRIN_TRY(std::string bytes, hex_bytes_from_json(value));
      if (bytes.size() != 16)
        return fail(error_code::value_range, std::string(message::guid_width));
      return bytes;
    }
    case Family::u128: {
      if (!value.is_string()) {
        return fail(error_code::value_invalid, std::string(message::u128_requires_text));
      }
      std::string_view text = value.as_string();
      int base = 10;
      if (text.starts_with("0x")) {
        text.remove_prefix(2);
        base = 16;
      }
      if (text.starts_with("+")) text.remove_prefix(1);
      std::optional<u128> v = read_magnitude(text, base);
      if (!v) return fail(error_code::value_range, std::string(message::invalid_u128));
      return low_bytes(*v, 16);
    }
    case Family::unsigned_int:
    case Family::signed_int:
    case Family::pointer: return encode_integer(value, *type);
  }
  return fail(error_code::type_invalid, std::string(message::numeric_scan_requires_scalar));
}

Result<std::strong_ordering> compare_scan_values(std::string_view left, std::string_view right,
                                                 std::string_view type_name) {
  const ScanType* type = find_type(type_name);
  if (type == nullptr) {
    return fail(error_code::type_invalid,
                std::string(scalar_message::unsupported_prefix) + std::string(type_name));
  }
  if (left.size() != type->width || right.size() != type->width) {
    return fail(kelbrin::runtime::error_code::type_size,
                std::string(scalar_message::width_mismatch));
  }
  switch (type->family) {
    case Family::f32:
    case Family::f64: {
      const double a = float_of_bytes(left, *type);
      if (!std::isfinite(a))
        return fail(error_code::value_invalid, std::string(message::nonfinite_float));
      const double b = float_of_bytes(right, *type);
      if (!std::isfinite(b))
        return fail(error_code::value_invalid, std::string(message::nonfinite_float));
      return order(a, b);
    }
    case Family::u128:
    case Family::guid: return order(read_le(left), read_le(right));
    case Family::unsigned_int:
    case Family::signed_int:
    case Family::pointer: return order(integer_of(left, *type), integer_of(right, *type));
  }
  return std::strong_ordering::equal;
}

}  // namespace kelbrin::runtime::scan
