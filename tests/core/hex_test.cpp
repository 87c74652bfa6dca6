#include "core/hex.h"

#include <gtest/gtest.h>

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
    if (c.message.empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message;
      EXPECT_EQ(*r, c.bytes);
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().code, "HEX_INVALID");
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_TRUE(r.error().details.is_null());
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
  }
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 37));
  std::string appended = "pre";
  append_hex(appended, bytes);
  EXPECT_EQ(appended, "pre" + hex_encode(bytes));
  EXPECT_EQ(hex_decode(appended.substr(3)), bytes);
}

}  // namespace
}  // namespace kelbrin
