#include "json/writer.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/memory_advice.h"
#include "json/text_out_internal.h"

namespace kelbrin::json {

void TextOut::grow(std::size_t n) {
  const std::size_t used = size();
  text_.resize(used);  // only the written bytes move to the new block
  text_.reserve(used + (n > used ? n : used));
  advise_large_block(text_.data(), text_.capacity());
  stretch();
  cursor_ = text_.data() + used;
}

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

// Non-zero when any of the 8 bytes of `w` needs an escape.
constexpr std::uint64_t escape_bits(std::uint64_t w) {
  return any_byte_below(w, 0x20) | any_byte_below(w ^ (byte_ones * '"'), 1) |
         any_byte_below(w ^ (byte_ones * '\\'), 1);
}

// Longest text of a 64-bit integer ("-9223372036854775808", "18446744073709551615").
constexpr std::size_t longest_integer_text = 20;
// Longest text of a double in the one double form ("-1.2345678901234567e-308").
constexpr std::size_t longest_double_text = 25;
// Longest escape of one byte ("\u001f").
constexpr std::size_t longest_escape = 6;

// Blanks the pretty form indents with, copied in runs; as long as the
// indentation of the deepest document the reader accepts, so deeper runs
// are rare.
constexpr std::size_t blank_run_bytes = 256;
constexpr struct BlankRun {
  char text[blank_run_bytes];
  constexpr BlankRun() : text{} {
    for (char& c : text) c = ' ';
  }
} blank_run;

void put_blanks(TextOut& out, std::size_t n) {
  while (n > blank_run_bytes) {
    out.put(std::string_view(blank_run.text, blank_run_bytes));
    n -= blank_run_bytes;
  }
  out.put(std::string_view(blank_run.text, n));
}

void put_double(TextOut& out, double value) {
  if (!std::isfinite(value)) {
    out.put("null");
    return;
  }
  if (value == 0) {
    out.put(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  out.reserve(longest_double_text);
  if (*p == '-') {
    out.put_unchecked('-');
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
      out.put_unchecked("0.", 2);
      out.put_unchecked("00000", static_cast<std::size_t>(-exponent - 1));
      out.put_unchecked(digits, static_cast<std::size_t>(n));
    } else if (exponent < n - 1) {
      out.put_unchecked(digits, static_cast<std::size_t>(exponent + 1));
      out.put_unchecked('.');
      out.put_unchecked(digits + exponent + 1, static_cast<std::size_t>(n - exponent - 1));
    } else {
      out.put_unchecked(digits, static_cast<std::size_t>(n));
      out.put_unchecked("000000000000000", static_cast<std::size_t>(exponent - n + 1));
      out.put_unchecked(".0", 2);
    }
    return;
  }
  out.put_unchecked(digits[0]);
  if (n > 1) {
    out.put_unchecked('.');
    out.put_unchecked(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out.put_unchecked('e');
  out.put_unchecked(exponent < 0 ? '-' : '+');
  // At most three digits: within the room reserved above.
  out.advance_to(std::to_chars(out.cursor(), out.cursor() + 3, exponent < 0 ? -exponent : exponent).ptr);
}

// Longest text of a number, boolean or null.
constexpr std::size_t longest_scalar_text = longest_double_text;
static_assert(longest_scalar_text >= longest_integer_text);

void put_scalar_unchecked(TextOut& out, const Value& value);

// Writes `prefix` (none when 0) and a number, boolean or null with one room
// check. A block sized from the value may lack room for the longest scalar
// at its very end; the scalar then goes through a small buffer, so that the
// block does not move to one twice its size for bytes it does not need.
void put_scalar(TextOut& out, char prefix, const Value& value) {
  if (out.has_room(1 + longest_scalar_text)) {
    if (prefix != 0) out.put_unchecked(prefix);
    put_scalar_unchecked(out, value);
    return;
  }
  std::string scratch;
  {
    TextOut small(scratch);
    small.reserve(1 + longest_scalar_text);
    if (prefix != 0) small.put_unchecked(prefix);
    put_scalar_unchecked(small, value);
  }
  out.put(scratch);
}

// Writes a number, boolean or null into room the caller reserved
// (longest_scalar_text).
void put_scalar_unchecked(TextOut& out, const Value& value) {
  switch (value.kind()) {
    case Kind::null: out.put_unchecked("null", 4); return;
    case Kind::boolean:
      if (value.as_bool()) out.put_unchecked("true", 4);
      else out.put_unchecked("false", 5);
      return;
    case Kind::unsigned_int:
      out.advance_to(std::to_chars(out.cursor(), out.cursor() + longest_integer_text, value.as_u64()).ptr);
      return;
    case Kind::negative_int:
      out.advance_to(std::to_chars(out.cursor(), out.cursor() + longest_integer_text, value.as_i64()).ptr);
      return;
    case Kind::floating: put_double(out, value.as_double()); return;
    case Kind::string:
    case Kind::array:
    case Kind::object: break;
  }
  assert(false && "not a scalar");
}

constexpr bool is_scalar(Kind kind) { return kind < Kind::string; }

void put_compact(TextOut& out, const Value& value) {
  switch (value.kind()) {
    case Kind::null:
    case Kind::boolean:
    case Kind::unsigned_int:
    case Kind::negative_int:
    case Kind::floating:
      put_scalar(out, 0, value);
      return;
    case Kind::string: put_json_string(out, value.as_string()); return;
    case Kind::array: {
      out.put('[');
      bool first = true;
      for (const Value& v : value.as_array()) {
        if (is_scalar(v.kind())) {
          // Comma and value in one room check: arrays of numbers are common.
          put_scalar(out, first ? 0 : ',', v);
        } else {
          if (!first) out.put(',');
          put_compact(out, v);
        }
        first = false;
      }
      out.put(']');
      return;
    }
    case Kind::object: {
      out.put('{');
      bool first = true;
      for (const Member& m : value.as_object()) {
        if (!first) out.put(',');
        first = false;
        put_json_string(out, m.key);
        if (is_scalar(m.value.kind())) {
          put_scalar(out, ':', m.value);
        } else {
          out.put(':');
          put_compact(out, m.value);
        }
      }
      out.put('}');
      return;
    }
  }
}

void put_pretty(TextOut& out, const Value& value, int level) {
  switch (value.kind()) {
    case Kind::array: {
      const Array& a = value.as_array();
      if (a.empty()) {
        out.put("[]");
        return;
      }
      out.put('[');
      bool first = true;
      for (const Value& v : a) {
        put_line(out, !first, static_cast<std::size_t>(level) + 1);
        first = false;
        put_pretty(out, v, level + 1);
      }
      put_line(out, false, static_cast<std::size_t>(level));
      out.put(']');
      return;
    }
    case Kind::object: {
      const Object& o = value.as_object();
      if (o.empty()) {
        out.put("{}");
        return;
      }
      out.put('{');
      bool first = true;
      for (const Member& m : o) {
        put_line(out, !first, static_cast<std::size_t>(level) + 1);
        first = false;
        put_json_string(out, m.key);
        out.put(": ");
        put_pretty(out, m.value, level + 1);
      }
      put_line(out, false, static_cast<std::size_t>(level));
      out.put('}');
      return;
    }
    default: put_compact(out, value); return;
  }
}

std::size_t decimal_digits(std::uint64_t v) {
  std::size_t n = 1;
  for (; v >= 100; v /= 100) n += 2;
  return v >= 10 ? n + 1 : n;
}

// Arrays up to this many elements are counted element by element.
constexpr std::size_t counted_array_elements = 8192;
// Elements a longer array's size is estimated from.
constexpr std::size_t sampled_array_elements = 1024;
static_assert(sampled_array_elements <= counted_array_elements);
// A long array's estimate is raised by 1/this of itself, so that one a
// little denser than its sample still fits (one that does not is moved
// once, as an unsized text is).
constexpr std::size_t array_estimate_margin = 8;

// Size of the text of `value` at indentation `level` (pretty) or compact:
// exact but for strings that need escapes (counted as written plainly),
// doubles (counted at their longest) and long arrays (estimated from a
// sample, see above). Lets the text be written into one
// allocation instead of one that doubles, each step copying and faulting
// in all that came before.
std::size_t size_hint(const Value& value, bool pretty, std::size_t level) {
  switch (value.kind()) {
    case Kind::null: return 4;
    case Kind::boolean: return value.as_bool() ? 4 : 5;
    case Kind::unsigned_int: return decimal_digits(value.as_u64());
    case Kind::negative_int: return 1 + decimal_digits(0 - static_cast<std::uint64_t>(value.as_i64()));
    case Kind::floating: return longest_double_text;
    case Kind::string: return value.as_string().size() + 2;
    case Kind::array:
    case Kind::object: break;
  }
  const bool is_array = value.is_array();
  const std::size_t count = is_array ? value.as_array().size() : value.as_object().size();
  if (count == 0) return 2;
  // Brackets and commas; pretty: a line and indentation before each
  // element and before the closing bracket.
  std::size_t n = 2 + (count - 1);
  if (pretty) n += count * (1 + 2 * (level + 1)) + 1 + 2 * level;
  if (is_array) {
    const Array& elements = value.as_array();
    if (elements.size() <= counted_array_elements) {
      for (const Value& v : elements) n += size_hint(v, pretty, level + 1);
      return n;
    }
    // Evenly spaced elements stand for the rest, with a margin: a walk of
    // every element would cost about as much as writing them.
    const std::size_t stride = elements.size() / sampled_array_elements;
    std::size_t sampled = 0;
    std::size_t sampled_bytes = 0;
    for (std::size_t i = 0; i < elements.size(); i += stride, ++sampled) {
      sampled_bytes += size_hint(elements[i], pretty, level + 1);
    }
    const auto estimate = static_cast<std::size_t>(static_cast<double>(sampled_bytes) /
                                                   static_cast<double>(sampled) *
                                                   static_cast<double>(elements.size()));
    n += estimate + estimate / array_estimate_margin;
  } else {
    const std::size_t separator = pretty ? 2 : 1;  // ": " or ":"
    for (const Member& m : value.as_object()) {
      n += m.key.size() + 2 + separator + size_hint(m.value, pretty, level + 1);
    }
  }
  return n;
}

}  // namespace

void put_line(TextOut& out, bool comma, std::size_t level) {
  const std::size_t blanks = level * 2;
  if (blanks <= blank_run_bytes) {
    out.reserve(2 + blanks);
    if (comma) out.put_unchecked(',');
    out.put_unchecked('\n');
    out.put_unchecked(blank_run.text, blanks);
    return;
  }
  out.put(comma ? std::string_view(",\n") : std::string_view("\n"));
  put_blanks(out, blanks);
}

namespace {

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

void store_word(char* p, std::uint64_t w) { std::memcpy(p, &w, 8); }

std::uint32_t load_half(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

void store_half(char* p, std::uint32_t w) { std::memcpy(p, &w, 4); }

// Writes a string of fewer than 16 bytes that needs no escape, with its
// closing quote, as two loads and two stores that overlap inside the text;
// false (nothing written) when a byte needs an escape.
bool put_short_clean_string(TextOut& out, const char* p, std::size_t n) {
  char* dest = out.cursor();
  if (n >= 8) {
    const std::uint64_t head = load_word(p);
    const std::uint64_t tail = load_word(p + n - 8);
    if ((escape_bits(head) | escape_bits(tail)) != 0) return false;
    store_word(dest, head);
    store_word(dest + n - 8, tail);
  } else if (n >= 4) {
    const std::uint32_t head = load_half(p);
    const std::uint32_t tail = load_half(p + n - 4);
    if (escape_bits(head | std::uint64_t{tail} << 32) != 0) return false;
    store_half(dest, head);
    store_half(dest + n - 4, tail);
  } else if (n != 0) {
    const char first = p[0];
    const char middle = p[n / 2];
    const char last = p[n - 1];
    if (needs_escape(static_cast<unsigned char>(first)) || needs_escape(static_cast<unsigned char>(middle)) ||
        needs_escape(static_cast<unsigned char>(last))) {
      return false;
    }
    dest[0] = first;
    dest[n / 2] = middle;
    dest[n - 1] = last;
  }
  dest[n] = '"';
  out.advance_to(dest + n + 1);
  return true;
}

}  // namespace

void put_json_string(TextOut& out, std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  // Room for the rest of the text and the closing quote is kept at every
  // step, so clean bytes are copied unchecked, eight at a time.
  out.reserve(text.size() + 2);
  out.put_unchecked('"');
  if (text.size() < 16 && put_short_clean_string(out, p, text.size())) return;
  for (;;) {
    const char* const run = p;
    char* dest = out.cursor();
    while (end - p >= 16) {
      const std::uint64_t a = load_word(p);
      const std::uint64_t b = load_word(p + 8);
      if ((escape_bits(a) | escape_bits(b)) != 0) break;
      store_word(dest, a);
      store_word(dest + 8, b);
      p += 16;
      dest += 16;
    }
    while (end - p >= 8) {
      const std::uint64_t w = load_word(p);
      if (escape_bits(w) != 0) break;
      store_word(dest, w);
      p += 8;
      dest += 8;
    }
    // A last part of under eight bytes: the word ending with the text,
    // when it lies in this clean run (its start was copied as it is).
    if (p < end && end - p < 8 && end - run >= 8) {
      const std::uint64_t w = load_word(end - 8);
      if (escape_bits(w) == 0) {
        store_word(dest + (end - p) - 8, w);
        dest += end - p;
        p = end;
      }
    }
    while (p < end && !needs_escape(static_cast<unsigned char>(*p))) *dest++ = *p++;
    out.advance_to(dest);
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    out.reserve(longest_escape + static_cast<std::size_t>(end - p) + 1);
    switch (c) {
      case '"': out.put_unchecked("\\\"", 2); break;
      case '\\': out.put_unchecked("\\\\", 2); break;
      case 0x08: out.put_unchecked("\\b", 2); break;
      case 0x09: out.put_unchecked("\\t", 2); break;
      case 0x0A: out.put_unchecked("\\n", 2); break;
      case 0x0C: out.put_unchecked("\\f", 2); break;
      case 0x0D: out.put_unchecked("\\r", 2); break;
      default: {
        const char esc[longest_escape] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
        out.put_unchecked(esc, longest_escape);
      }
    }
  }
  out.put_unchecked('"');
}

void write_json_string(std::string& out, std::string_view text) {
  TextOut o(out);
  put_json_string(o, text);
}

void append_double(std::string& out, double value) {
  TextOut o(out);
  put_double(o, value);
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

void write_compact(std::string& out, const Value& value) {
  TextOut o(out);
  put_compact(o, value);
}

void write_pretty(std::string& out, const Value& value, int indent_level) {
  TextOut o(out);
  put_pretty(o, value, indent_level);
}

std::string to_compact_string(const Value& value) {
  std::string out;
  if (value.is_array() || value.is_object()) {
    out.reserve(size_hint(value, false, 0));
    advise_large_block(out.data(), out.capacity());
  }
  write_compact(out, value);
  return out;
}

std::string to_pretty_string(const Value& value) {
  std::string out;
  if (value.is_array() || value.is_object()) {
    out.reserve(size_hint(value, true, 0));
    advise_large_block(out.data(), out.capacity());
  }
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
