// Text helpers: Unicode white space, UTF-8 checking and lossy decoding,
// UTF-16 conversion, ASCII-only case folding and the character literal used
// in messages.
//
// Lossy UTF-8 decoding replaces each maximal subpart of an ill-formed
// sequence with one U+FFFD (the Unicode "substitution of maximal subparts"
// rule): a byte that cannot start a sequence is one replacement; a valid
// lead byte followed by some, but not all, of the continuation bytes its
// sequence allows is one replacement for the lead and those continuations,
// and decoding resumes at the first byte that did not fit. So E0 80 gives
// two replacements, F0 9F 98 (cut short) gives one, F0 80 80 gives three.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelbrin {

inline constexpr char32_t replacement_character = U'\uFFFD';
/// Largest Unicode scalar value.
inline constexpr char32_t max_code_point = U'\U0010FFFF';

/// Unicode White_Space: TAB, LF, VT, FF, CR, blank, U+0085, U+00A0, U+1680,
/// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);
/// True when the text is empty or every code point is white space; an
/// ill-formed byte counts as U+FFFD, which is not white space.
bool is_blank_text(std::string_view utf8);

/// One step of UTF-8 decoding from the start of `bytes` (not empty).
struct Utf8Step {
  char32_t code_point;  // U+FFFD when !valid
  std::size_t length;   // bytes consumed, >= 1
  bool valid;
};
/// Decodes the code point at the start of `bytes`, or the maximal ill-formed
/// subpart there. `bytes` must not be empty.
Utf8Step decode_utf8_step(std::string_view bytes);

/// Offset of the first byte of the first ill-formed sequence, or the size
/// when the whole text is well-formed UTF-8.
std::size_t utf8_valid_prefix_length(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

/// Code points of the bytes, ill-formed subparts as U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);
/// The bytes as well-formed UTF-8, ill-formed subparts as U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

/// Appends the UTF-8 form of a scalar value; surrogates and values beyond
/// U+10FFFF are written as U+FFFD.
void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view code_points);

/// UTF-16 code units of the text; ill-formed UTF-8 becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);
/// UTF-8 from UTF-16 units, each unpaired surrogate as U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);
/// UTF-8 from UTF-16 units; nothing when an unpaired surrogate occurs.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units);

/// The units as little-endian bytes.
std::string utf16_to_le_bytes(std::u16string_view units);
/// Little-endian units of the bytes; nothing when the byte count is odd.
std::optional<std::u16string> utf16_from_le_bytes(std::string_view bytes);

/// ASCII letters folded to lower case; every other byte unchanged.
char ascii_lower(char c);
std::string ascii_lower(std::string_view text);
/// Equal when the texts differ only in the case of ASCII letters.
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);

/// The character whose code is `byte`, as a quoted character literal for
/// messages: 'z', '\'', '\\', '\n', '\t', '\r', '\0', and '\u{1b}' for the
/// other non-printable ones (C0, DEL, C1, U+00A0 and U+00AD). Printable
/// characters from U+00A1 up are written as their UTF-8 form ('é').
std::string byte_char_literal(std::uint8_t byte);

}  // namespace kelbrin
