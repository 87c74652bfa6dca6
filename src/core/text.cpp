/*
 * Converts text between UTF-8, UTF-32 and UTF-16, with ASCII-only case folding and character
 * literals beside it. The UTF-8 readers share decode_utf8_step, which reports one code point or
 * one ill-formed subpart together with the bytes it used, so checking and lossy decoding agree on
 * where an error ends. Their loops cut that length off the front and end because it is never zero.
 * UTF-8 output goes through append_utf8, and both UTF-16 readers pair surrogates in walk_utf16. No
 * state is kept between calls.
 */
#include "core/text.h"

#include <cstring>

namespace kelbrin {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Allowed range of the second byte of a sequence, by its lead byte; the
// later continuation bytes are always 80..BF.
struct LeadInfo {
  std::size_t length;  // 0 = cannot start a sequence
  unsigned char second_low;
  unsigned char second_high;
};

// The narrowed second-byte ranges refuse bad values before any bits are combined. C0, C1, E0 below
// A0 and F0 below 90 would be overlong forms, ED above 9F would give a surrogate, and F4 above 8F
// would pass U+10FFFF. The tests run in ascending order, so the special leads E0, ED and F0 must
// come before the wider range that contains them.
LeadInfo lead_info(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Eight bytes at a time while all of them are ASCII.
std::size_t ascii_run_length(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    // memcpy reads the word without needing p + i to be aligned. The mask is the same in each
    // byte, so byte order does not matter; the loop after this one finds the exact position of a
    // non-ASCII byte.
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ull) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Walks units, calling `emit` with each scalar value or with U+FFFD for an
// unpaired surrogate; stops early when `emit` returns false.
template <class Emit>
bool walk_utf16(std::u16string_view units, Emit&& emit) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
      // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++i then skips
      // the low half, which would otherwise be reported as unpaired.
      char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
      ++i;
      if (!emit(c, true)) return false;
    } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
      // One unit is consumed here, so whatever follows a lone high surrogate is still read by
      // itself: D800 0041 gives U+FFFD and then "A".
      if (!emit(replacement_character, false)) return false;
    } else {
      if (!emit(char32_t(u), true)) return false;
    }
  }
  return true;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\v': case U'\f': case U'\r': case U' ':
    case U'\u0085': case U'\u00A0': case U'\u1680':
    case U'\u2028': case U'\u2029': case U'\u202F': case U'\u205F': case U'\u3000':
      return true;
    default:
      return c >= U'\u2000' && c <= U'\u200A';
  }
}

bool is_blank_text(std::string_view utf8) {
  while (!utf8.empty()) {
    Utf8Step step = decode_utf8_step(utf8);
    if (!step.valid || !is_white_space(step.code_point)) return false;
    utf8.remove_prefix(step.length);
  }
  return true;
}

Utf8Step decode_utf8_step(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  unsigned char b0 = p[0];
  LeadInfo info = lead_info(b0);
  if (info.length == 1) return {char32_t(b0), 1, true};
  if (info.length == 0) return {replacement_character, 1, false};

  // A second byte that does not fit is left unread and the lead alone is the error, so the next
  // step starts at that byte, which may begin a good sequence.
  if (n < 2 || p[1] < info.second_low || p[1] > info.second_high) {
    return {replacement_character, 1, false};
  }
  static constexpr unsigned char lead_mask[5] = {0, 0, 0x1F, 0x0F, 0x07};
  // E2 82 AC starts as (0x2 << 6) | 0x02 = 0x82, and the loop makes it (0x82 << 6) | 0x2C =
  // 0x20AC.
  char32_t c = (char32_t(b0) & lead_mask[info.length]) << 6 | (char32_t(p[1]) & 0x3F);
  for (std::size_t i = 2; i < info.length; ++i) {
    // Here i equals the number of bytes that did fit, lead included, and so is the length of the
    // ill-formed subpart. Running out of input counts the same as a wrong byte.
    if (i >= n || !is_continuation(p[i])) return {replacement_character, i, false};
    c = c << 6 | (char32_t(p[i]) & 0x3F);
  }
  return {c, info.length, true};
}

std::size_t utf8_valid_prefix_length(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs are skipped in bulk; the step decoder is needed just at the byte that stopped the
    // run. The check below keeps it from being called with empty input.
    i += ascii_run_length(p + i, bytes.size() - i);
    if (i >= bytes.size()) break;
    Utf8Step step = decode_utf8_step(bytes.substr(i));
    if (!step.valid) return i;
    i += step.length;
  }
  return bytes.size();
}

bool is_valid_utf8(std::string_view bytes) {
  return utf8_valid_prefix_length(bytes) == bytes.size();
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  // Each step uses at least one byte for one code point, so the byte count is enough room.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Utf8Step step = decode_utf8_step(bytes);
    out.push_back(step.code_point);
    bytes.remove_prefix(step.length);
  }
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t good = utf8_valid_prefix_length(bytes);
    out.append(bytes.data(), good);
    bytes.remove_prefix(good);
    if (bytes.empty()) break;
    // The prefix ended at an ill-formed sequence, so this step serves to measure it. Its
    // replacement takes three bytes, and the result can outgrow the input.
    Utf8Step step = decode_utf8_step(bytes);
    append_utf8(out, replacement_character);
    bytes.remove_prefix(step.length);
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // This must come before the branches below, which rely on c being a scalar value; the last one
  // would otherwise write more than 21 bits into four bytes.
  if (is_surrogate(c) || c > max_code_point) c = replacement_character;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) append_utf8(out, c);
  return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    Utf8Step step = decode_utf8_step(utf8);
    utf8.remove_prefix(step.length);
    char32_t c = step.code_point;
    if (c >= 0x10000) {
      // Subtracting 0x10000 leaves 20 bits, ten for each half: 0x1F600 becomes 0xF600, giving D800
      // + 0x3D and DC00 + 0x200.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  walk_utf16(units, [&](char32_t c, bool) {
    append_utf8(out, c);
    return true;
  });
  return out;
}

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  bool ok = walk_utf16(units, [&](char32_t c, bool valid) {
    // Returning false ends the walk at the first unpaired surrogate, and the partly built text is
    // then dropped.
    if (!valid) return false;
    append_utf8(out, c);
    return true;
  });
  if (!ok) return std::nullopt;
  return out;
}

std::string utf16_to_le_bytes(std::u16string_view units) {
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::optional<std::u16string> utf16_from_le_bytes(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string out;
  out.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    // Going through unsigned char stops a byte of 80 or more from being sign-extended where char
    // is signed, which would fill the high half with ones.
    auto lo = static_cast<unsigned char>(bytes[i]);
    auto hi = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  return out;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_equal_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string byte_char_literal(std::uint8_t byte) {
  std::string out = "'";
  switch (byte) {
    case '\0': out += "\\0"; break;
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    default: {
      bool printable = (byte >= 0x20 && byte < 0x7F) || (byte > 0xA0 && byte != 0xAD);
      if (printable) {
        append_utf8(out, char32_t(byte));
      } else {
        static constexpr char digits[] = "0123456789abcdef";
        out += "\\u{";
        if (byte >= 0x10) out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
        out += "}";
      }
    }
  }
  out += "'";
  return out;
}

}  // namespace kelbrin
