#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelbrin::json {

namespace {

// Bytes that need an escape: '"', '\\' and everything below 0x20.
constexpr bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

constexpr char hex_digits[] = "0123456789abcdef";

constexpr std::uint64_t byte_ones = 0x0101010101010101ull;
constexpr std::uint64_t byte_highs = 0x8080808080808080ull;

// Whether any of the 8 bytes of `w` is below `n` (n <= 128); exact as a
// yes or no whatever the other bytes hold.
constexpr std::uint64_t any_byte_below(std::uint64_t w, std::uint64_t n) {
  return (w - byte_ones * n) & ~w & byte_highs;
}

// Whether any of the 8 bytes of `w` needs an escape.
constexpr bool any_needs_escape(std::uint64_t w) {
  return (any_byte_below(w, 0x20) | any_byte_below(w ^ (byte_ones * '"'), 1) |
          any_byte_below(w ^ (byte_ones * '\\'), 1)) != 0;
}

void append_unsigned(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_signed(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Copy the longest run that needs no escape in one go.
    const char* run = p;
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (any_needs_escape(w)) break;
      p += 8;
    }
    while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
    out.append(run, p);
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.push_back('"');
}

void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  if (*p == '-') {
    out.push_back('-');
    ++p;
  }
  char digits[32];
  int n = 0;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exponent);
  while (n > 1 && digits[n - 1] == '0') --n;

  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<std::size_t>(n));
    } else if (exponent < n - 1) {
      out.append(digits, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits + exponent + 1, static_cast<std::size_t>(n - exponent - 1));
    } else {
      out.append(digits, static_cast<std::size_t>(n));
      out.append(static_cast<std::size_t>(exponent - n + 1), '0');
      out += ".0";
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  append_unsigned(out, static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

void write_compact(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::null: out += "null"; return;
    case Kind::boolean: out += value.as_bool() ? "true" : "false"; return;
    case Kind::unsigned_int: append_unsigned(out, value.as_u64()); return;
    case Kind::negative_int: append_signed(out, value.as_i64()); return;
    case Kind::floating: append_double(out, value.as_double()); return;
    case Kind::string: write_json_string(out, value.as_string()); return;
    case Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const Value& v : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_compact(out, v);
      }
      out.push_back(']');
      return;
    }
    case Kind::object: {
      out.push_back('{');
      bool first = true;
      for (const Member& m : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_json_string(out, m.key);
        out.push_back(':');
        write_compact(out, m.value);
      }
      out.push_back('}');
      return;
    }
  }
}

void write_pretty(std::string& out, const Value& value, int indent_level) {
  switch (value.kind()) {
    case Kind::array: {
      const Array& a = value.as_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        out += i == 0 ? "\n" : ",\n";
        append_indent(out, indent_level + 1);
        write_pretty(out, a[i], indent_level + 1);
      }
      out.push_back('\n');
      append_indent(out, indent_level);
      out.push_back(']');
      return;
    }
    case Kind::object: {
      const Object& o = value.as_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const Member& m : o) {
        out += first ? "\n" : ",\n";
        first = false;
        append_indent(out, indent_level + 1);
        write_json_string(out, m.key);
        out += ": ";
        write_pretty(out, m.value, indent_level + 1);
      }
      out.push_back('\n');
      append_indent(out, indent_level);
      out.push_back('}');
      return;
    }
    default: write_compact(out, value); return;
  }
}

namespace {

// Longest text of a double in the one double form ("-1.2345678901234567e-308").
constexpr std::size_t longest_double_text = 25;

std::size_t decimal_digits(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 10; v /= 10) ++n;
  return n;
}

// Size of the compact text of `value`: exact but for strings that need
// escapes (counted as written plainly) and doubles (counted at their
// longest). Lets the text be written into one allocation instead of one
// that doubles, each step copying and faulting in all that came before.
std::size_t compact_size_hint(const Value& value) {
  switch (value.kind()) {
    case Kind::null: return 4;
    case Kind::boolean: return value.as_bool() ? 4 : 5;
    case Kind::unsigned_int: return decimal_digits(value.as_u64());
    case Kind::negative_int: return 1 + decimal_digits(0 - static_cast<std::uint64_t>(value.as_i64()));
    case Kind::floating: return longest_double_text;
    case Kind::string: return value.as_string().size() + 2;
    case Kind::array: {
      const std::size_t count = value.as_array().size();
      std::size_t n = 2 + (count == 0 ? 0 : count - 1);  // brackets and commas
      for (const Value& v : value.as_array()) n += compact_size_hint(v);
      return n;
    }
    case Kind::object: {
      const std::size_t count = value.as_object().size();
      std::size_t n = 2 + (count == 0 ? 0 : count - 1);  // braces and commas
      for (const Member& m : value.as_object()) n += m.key.size() + 3 + compact_size_hint(m.value);  // quotes and colon
      return n;
    }
  }
  return 0;
}

}  // namespace

std::string to_compact_string(const Value& value) {
  std::string out;
  if (value.is_array() || value.is_object()) out.reserve(compact_size_hint(value));
  write_compact(out, value);
  return out;
}

std::string to_pretty_string(const Value& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

std::string hex_address(std::uint64_t value) {
  char buf[2 + 16];
  buf[0] = '0';
  buf[1] = 'x';
  auto r = std::to_chars(buf + 2, buf + sizeof buf, value, 16);
  return std::string(buf, r.ptr);
}

Value hex_address_to_json(std::uint64_t value) { return Value(hex_address(value)); }

}  // namespace kelbrin::json
