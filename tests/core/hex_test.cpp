#include "core/hex.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace kelbrin {
namespace {

TEST(Hex, EncodeIsLowerCase) {
  EXPECT_EQ(hex_encode(""), "");
  EXPECT_EQ(hex_encode(std::string("\x00\x0a\xAB\xff", 4)), "000aabff");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string text = hex_encode(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(504), "fcfdfeff");
  EXPECT_EQ(hex_decode(text), all);
}

TEST(Hex, Decode) {
  struct Case {
    std::string text;
    std::string bytes;    // when it decodes
    std::string message;  // when it fails
  };
  const Case cases[] = {
      {"", "", ""},
      {"0A0b", "\x0a\x0b", ""},
      {"FFff00", std::string("\xff\xff\x00", 3), ""},
      {"abc", "", "Odd number of digits"},
      {"zz", "", "Invalid character 'z' at position 0"},
      {"0z", "", "Invalid character 'z' at position 1"},
      {"00g0", "", "Invalid character 'g' at position 2"},
      {"zzz", "", "Odd number of digits"},  // length is checked first
      {"0x10", "", "Invalid character 'x' at position 1"},
      {"12 4", "", "Invalid character ' ' at position 2"},
      {"0\n", "", "Invalid character '\\n' at position 1"},
      {"'0", "", "Invalid character '\\'' at position 0"},
      {"\\0", "", "Invalid character '\\\\' at position 0"},
      {std::string("0\0", 2), "", "Invalid character '\\0' at position 1"},
      {"\x1b" "0", "", "Invalid character '\\u{1b}' at position 0"},
      {"00\xC3\xA9", "", "Invalid character '\xC3\x83' at position 2"},  // byte C3 is 'Ã'
      {"\xFF" "0", "", "Invalid character '\xC3\xBF' at position 0"},
  };
  for (const auto& c : cases) {
    auto r = hex_decode(c.text);
    // The check alone and the decode into a buffer answer as the decode does.
    Result<void> checked = hex_check(c.text);
    std::string into(c.text.size() / 2, '?');
    Result<void> decoded_into = hex_decode_into(c.text, into.data());
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, c.bytes);
      EXPECT_TRUE(checked) << c.text;
      ASSERT_TRUE(decoded_into) << c.text;
      EXPECT_EQ(into, c.bytes);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().code, "HEX_INVALID");
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_TRUE(r.error().details.is_null());
      for (const Result<void>* other : {&checked, &decoded_into}) {
        ASSERT_FALSE(*other) << c.text;
        EXPECT_EQ(other->error().code, "HEX_INVALID");
        EXPECT_EQ(other->error().message, c.message);
      }
    }
  }
}

TEST(Hex, DecodeReportsTheFirstBadByteOfALongText) {
  std::string text(100000, 'a');
  text[77777] = 'q';
  text[88888] = 'r';
  auto r = hex_decode(text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Invalid character 'q' at position 77777");
}

TEST(Hex, DecodeFindsTheBadByteAroundBlockBorders) {
  // Decoding works in blocks of pairs; the reported position must not
  // depend on where a block starts or ends.
  for (std::size_t bad : {0u, 1u, 126u, 127u, 128u, 129u, 255u, 256u, 1022u, 1023u}) {
    std::string text = hex_encode(std::string(512, '\x5a'));
    text[bad] = 'G';
    if (bad + 9 < text.size()) text[bad + 9] = 'h';  // a later bad byte is not the one reported
    auto r = hex_decode(text);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "Invalid character 'G' at position " + std::to_string(bad));
    Result<void> checked = hex_check(text);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message, r.error().message);
  }
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 37));
  std::string appended = "pre";
  append_hex(appended, bytes);
  EXPECT_EQ(appended, "pre" + hex_encode(bytes));
  EXPECT_EQ(hex_decode(appended.substr(3)), bytes);
}

// Every byte value at every place of a word-sized stretch of digits, and
// every digit pair in both cases: the several-digits-at-once paths agree
// with the digit table.
TEST(Hex, EveryByteValueAtEveryPlace) {
  auto is_digit = [](int b) {
    return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'f') || (b >= 'A' && b <= 'F');
  };
  for (int b = 0; b < 256; ++b) {
    for (std::size_t at = 0; at < 18; ++at) {
      std::string text = "0123456789abcdefAB";
      text[at] = static_cast<char>(b);
      Result<std::string> decoded = hex_decode(text);
      Result<void> checked = hex_check(text);
      ASSERT_EQ(decoded.has_value(), is_digit(b)) << b << " at " << at;
      ASSERT_EQ(checked.has_value(), is_digit(b)) << b << " at " << at;
      if (!decoded) {
        EXPECT_TRUE(decoded.error().message.ends_with(" at position " + std::to_string(at)));
        EXPECT_EQ(checked.error().message, decoded.error().message);
      }
    }
  }
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  std::string upper = hex_encode(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(hex_decode(upper), bytes);
  std::string mixed = hex_encode(bytes);
  for (std::size_t i = 0; i < mixed.size(); i += 3) {
    mixed[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[i])));
  }
  EXPECT_EQ(hex_decode(mixed), bytes);
}

// The digit run ends at the first byte that is no digit, wherever it stands
// against the several-words-at-once steps; bytes after it do not count.
TEST(Hex, DigitPrefixEndsAtTheFirstNonDigit) {
  const std::string digits = "0123456789abcdefABCDEF0123456789abcdefAB";  // 40
  EXPECT_EQ(hex_digit_prefix(""), 0u);
  EXPECT_EQ(hex_digit_prefix(digits), digits.size());
  for (int b = 0; b < 256; ++b) {
    const bool digit = hex_check(std::string(2, static_cast<char>(b))).has_value();
    for (std::size_t at = 0; at < digits.size(); ++at) {
      std::string text = digits;
      text[at] = static_cast<char>(b);
      if (at + 3 < text.size()) text[at + 3] = '"';
      const std::size_t expected = digit ? (at + 3 < text.size() ? at + 3 : text.size()) : at;
      ASSERT_EQ(hex_digit_prefix(text), expected) << b << " at " << at;
    }
  }
}

}  // namespace
}  // namespace kelbrin
