#include "core/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelbrin {
namespace {

TEST(WhiteSpace, ExactlyTheListedCodePoints) {
  const std::vector<char32_t> listed = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                                        0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
                                        0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F,
                                        0x205F, 0x3000};
  std::size_t count = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    bool expected = std::find(listed.begin(), listed.end(), c) != listed.end();
    ASSERT_EQ(is_white_space(c), expected) << std::hex << static_cast<unsigned>(c);
    count += expected;
  }
  EXPECT_EQ(count, listed.size());
  // Near misses that other definitions count as space.
  for (char32_t c : {0x1C, 0x1D, 0x1E, 0x1F, 0x180E, 0x200B, 0xFEFF}) EXPECT_FALSE(is_white_space(c));
}

TEST(WhiteSpace, BlankText) {
  struct Case {
    std::string text;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {"   ", true},
      {"\t\n\v\f\r ", true},
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE3\x80\x80", true},
      {" a ", false},
      {"\xE2\x80\x8B", false},  // zero-width space is not white space
      {" \xC2", false},         // cut-short sequence is U+FFFD
      {"\xA0", false},          // a bare continuation byte is not U+00A0
  };
  for (const auto& c : cases) EXPECT_EQ(is_blank_text(c.text), c.blank) << c.text;
}

struct Utf8Case {
  std::string bytes;
  std::u32string decoded;
};

// Maximal-subpart substitution, including the Unicode standard's own
// examples (Table 3-8) and the boundaries of every lead byte.
const Utf8Case utf8_cases[] = {
    {"", U""},
    {"abc", U"abc"},
    {"\xC2\x80", U"\u0080"},
    {"\xDF\xBF", U"\u07FF"},
    {"\xE0\xA0\x80", U"\u0800"},
    {"\xED\x9F\xBF", U"\uD7FF"},
    {"\xEE\x80\x80", U"\uE000"},
    {"\xEF\xBF\xBF", U"\uFFFF"},
    {"\xF0\x90\x80\x80", U"\U00010000"},
    {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
    {"\xF0\x9F\x98\x80", U"\U0001F600"},
    {"\x80", U"\uFFFD"},
    {"\xBF\x80", U"\uFFFD\uFFFD"},
    {"\xC0\x80", U"\uFFFD\uFFFD"},  // overlong lead C0
    {"\xC1\xBF", U"\uFFFD\uFFFD"},
    {"\xC2", U"\uFFFD"},
    {"\xC2x", U"\uFFFDx"},
    {"\xE0\x80", U"\uFFFD\uFFFD"},                  // E0 needs A0..BF next
    {"\xE0\x9F\xBF", U"\uFFFD\uFFFD\uFFFD"},
    {"\xE0\xA0", U"\uFFFD"},                        // cut short after a good second byte
    {"\xE1\x80", U"\uFFFD"},
    {"\xE1\x80x", U"\uFFFDx"},
    {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},        // encoded surrogate
    {"\xED\xBF\xBF", U"\uFFFD\uFFFD\uFFFD"},
    {"\xF0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},        // F0 needs 90..BF next
    {"\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xF0\x9F\x98", U"\uFFFD"},
    {"\xF0\x9F\x98x", U"\uFFFDx"},
    {"\xF0\x9F", U"\uFFFD"},
    {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    {"\xF5\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xFE\xFF", U"\uFFFD\uFFFD"},
    // Table 3-8 of the Unicode standard: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
};

TEST(Utf8, LossyDecodingReplacesMaximalSubparts) {
  for (const auto& c : utf8_cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.decoded) << testing::PrintToString(c.bytes);
    EXPECT_EQ(to_valid_utf8(c.bytes), encode_utf8(c.decoded)) << testing::PrintToString(c.bytes);
    bool valid = c.decoded.find(replacement_character) == std::u32string::npos;
    EXPECT_EQ(is_valid_utf8(c.bytes), valid) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8, ValidPrefixLengthPointsAtTheFirstBadByte) {
  EXPECT_EQ(utf8_valid_prefix_length("abc"), 3u);
  EXPECT_EQ(utf8_valid_prefix_length("abcdefghij\xC3\xA9xyz\x80"), 15u);
  EXPECT_EQ(utf8_valid_prefix_length("abcdefgh\xE0\x80"), 8u);
  EXPECT_EQ(utf8_valid_prefix_length("\xF0\x9F\x98\x80\xF0\x9F\x98"), 4u);
  // A long ASCII run with the fault past the word-at-a-time loop.
  std::string long_text(1000, 'a');
  long_text += "\xFF";
  EXPECT_EQ(utf8_valid_prefix_length(long_text), 1000u);
}

TEST(Utf8, EncodingRoundTripsEveryScalarValue) {
  for (char32_t c = 0; c <= max_code_point; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string bytes;
    append_utf8(bytes, c);
    Utf8Step step = decode_utf8_step(bytes);
    ASSERT_TRUE(step.valid) << static_cast<unsigned>(c);
    ASSERT_EQ(step.code_point, c);
    ASSERT_EQ(step.length, bytes.size());
  }
  // Values that have no UTF-8 form are written as U+FFFD.
  EXPECT_EQ(encode_utf8(U"\xD800"), "\xEF\xBF\xBD");
  EXPECT_EQ(encode_utf8(std::u32string(1, char32_t{0x110000})), "\xEF\xBF\xBD");
}

TEST(Utf16, ConversionsAndSurrogates) {
  struct Case {
    std::u16string units;
    std::string lossy;
    bool strict_ok;
  };
  const Case cases[] = {
      {u"", "", true},
      {u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC", true},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", true},              // pair
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF", true},              // last pair
      {{0xD800}, "\xEF\xBF\xBD", false},                         // lone high at end
      {{0xD800, 0x0041}, "\xEF\xBF\xBD" "A", false},             // high then non-low
      {{0xDC00, 0xD800}, "\xEF\xBF\xBD\xEF\xBF\xBD", false},     // reversed pair
      {{0xD800, 0xD800, 0xDC00}, "\xEF\xBF\xBD\xF0\x90\x80\x80", false},
      {{0x0041, 0xDFFF}, "A\xEF\xBF\xBD", false},                // lone low
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16_to_utf8_lossy(c.units), c.lossy);
    auto strict = utf16_to_utf8_strict(c.units);
    EXPECT_EQ(strict.has_value(), c.strict_ok);
    if (strict) {
      EXPECT_EQ(*strict, c.lossy);
    }
    if (c.strict_ok) {
      EXPECT_EQ(utf8_to_utf16(c.lossy), c.units);
    }
  }
  EXPECT_EQ(utf8_to_utf16("a\xFF"), (std::u16string{u'a', 0xFFFD}));
}

TEST(Utf16, LittleEndianBytes) {
  std::u16string units = {0x0041, 0xD83D, 0xDE00, 0x1234};
  std::string bytes = utf16_to_le_bytes(units);
  EXPECT_EQ(bytes, std::string("\x41\x00\x3D\xD8\x00\xDE\x34\x12", 8));
  EXPECT_EQ(utf16_from_le_bytes(bytes), units);
  EXPECT_EQ(utf16_from_le_bytes(""), std::u16string());
  EXPECT_FALSE(utf16_from_le_bytes("abc").has_value());
  // 00 D8 41 00: an unpaired high surrogate, then "A".
  auto lone = utf16_from_le_bytes(std::string("\x00\xD8\x41\x00", 4));
  ASSERT_TRUE(lone);
  EXPECT_EQ(utf16_to_utf8_lossy(*lone), "\xEF\xBF\xBD" "A");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("Hello, WORLD@[`{"), "hello, world@[`{");
  EXPECT_EQ(ascii_lower("\xC3\x89"), "\xC3\x89");  // É stays
  EXPECT_TRUE(ascii_equal_ignore_case("Wow.EXE", "wow.exe"));
  EXPECT_FALSE(ascii_equal_ignore_case("wow.exe", "wow.ex"));
  EXPECT_FALSE(ascii_equal_ignore_case("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(ascii_equal_ignore_case("@", "`"));  // 0x40 vs 0x60
}

TEST(ByteCharLiteral, EveryByte) {
  struct Case {
    unsigned byte;
    std::string literal;
  };
  const Case cases[] = {
      {'z', "'z'"},        {'\'', "'\\''"},     {'\\', "'\\\\'"},   {'"', "'\"'"},
      {'\n', "'\\n'"},     {'\t', "'\\t'"},     {'\r', "'\\r'"},    {0, "'\\0'"},
      {0x1B, "'\\u{1b}'"}, {0x01, "'\\u{1}'"},  {0x0B, "'\\u{b}'"}, {0x7F, "'\\u{7f}'"},
      {0x80, "'\\u{80}'"}, {0x9F, "'\\u{9f}'"}, {0xA0, "'\\u{a0}'"}, {0xAD, "'\\u{ad}'"},
      {' ', "' '"},        {'~', "'~'"},        {0xA1, "'\xC2\xA1'"}, {0xE9, "'\xC3\xA9'"},
      {0xFF, "'\xC3\xBF'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(byte_char_literal(static_cast<std::uint8_t>(c.byte)), c.literal) << c.byte;
  }
}

}  // namespace
}  // namespace kelbrin
