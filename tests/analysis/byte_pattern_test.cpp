#include "analysis/byte_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kelbrin::analysis {
namespace {

std::string describe(const std::vector<PatternEntry>& entries) {
  std::string out;
  for (const PatternEntry& e : entries) {
    if (!out.empty()) out += ' ';
    if (e.wildcard) {
      out += "??";
    } else {
      static const char digits[] = "0123456789abcdef";
      out += digits[e.value >> 4];
      out += digits[e.value & 15];
    }
  }
  return out;
}

TEST(BytePattern, Notation) {
  struct Case {
    std::string text;
    const char* expected;  // entries as "48 ??", or the error message
    bool ok;
  };
  const std::vector<Case> cases = {
      {"48 8b 0d ?? ?? ?? ??", "48 8b 0d ?? ?? ?? ??", true},
      {"48 8B 0D", "48 8b 0d", true},
      {"? 48", "?? 48", true},
      {"  48\t\n8b  ", "48 8b", true},
      {"48\u00a08b\u30000d\u2028??", "48 8b 0d ??", true},  // Unicode white space separates
      {"?? ??", "bounded pattern needs at least one concrete byte", false},
      {"", "bounded pattern needs at least one concrete byte", false},
      {" \t ", "bounded pattern needs at least one concrete byte", false},
      {"48 8", "expected byte pairs or ??", false},
      {"488B", "expected byte pairs or ??", false},
      {"48 zz ??", "expected byte pairs or ??", false},
      {"???", "expected byte pairs or ??", false},
      {"4\u00e9", "expected byte pairs or ??", false},
      {"48\xff", "expected byte pairs or ??", false},
  };
  for (const Case& c : cases) {
    auto pattern = compile_pattern(c.text);
    ASSERT_EQ(pattern.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(describe(pattern->entries()), c.expected) << c.text;
    } else {
      EXPECT_EQ(pattern.error().code, "PATTERN_INVALID");
      EXPECT_EQ(pattern.error().message, c.expected) << c.text;
      EXPECT_TRUE(pattern.error().details.is_null());
    }
  }
}

TEST(BytePattern, EntryBound) {
  std::string at_limit;
  for (std::size_t i = 0; i < max_pattern_entries; ++i) at_limit += "90 ";
  auto ok = compile_pattern(at_limit);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), max_pattern_entries);
  auto over = compile_pattern(at_limit + "90");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "bounded pattern needs at least one concrete byte");
  // A bad token after the bound is still reported as a bad token.
  auto bad = compile_pattern(at_limit + "90 9");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "expected byte pairs or ??");
}

TEST(BytePattern, TextForms) {
  EXPECT_EQ(describe(utf8_pattern_bytes("ab\u00e9")), "61 62 c3 a9");
  EXPECT_EQ(describe(utf16le_pattern_bytes("ab")), "61 00 62 00");
  EXPECT_EQ(describe(utf16le_pattern_bytes("\u00e9\u20ac")), "e9 00 ac 20");
  EXPECT_EQ(describe(utf16le_pattern_bytes("\U0001F600")), "3d d8 00 de");  // surrogate pair
  EXPECT_EQ(describe(utf16le_pattern_bytes("a\xff")), "61 00 fd ff");       // ill-formed: U+FFFD
  EXPECT_TRUE(utf16le_pattern_bytes("").empty());
}

// The anchored search finds exactly the positions of the plain definition
// (every start, every concrete byte compared), overlapping ones included.
TEST(BytePattern, FindAgreesWithThePlainDefinition) {
  // Short patterns with wildcards; runs of concrete bytes on both sides of
  // the longest one found by its ends (16), planted in the haystack.
  struct Shape {
    std::size_t max_entries;
    unsigned wildcard_one_in;  // 0: none
    bool planted;
  };
  const Shape shapes[] = {{6, 3, false}, {20, 0, true}, {20, 8, true}};
  std::mt19937 random(12345);
  for (const Shape& shape : shapes) {
    for (int round = 0; round < 300; ++round) {
      std::vector<std::uint8_t> hay(random() % 300);
      for (auto& b : hay) b = static_cast<std::uint8_t>(random() % 4);
      std::vector<PatternEntry> entries(1 + random() % shape.max_entries);
      for (auto& e : entries) {
        e = {static_cast<std::uint8_t>(random() % 4),
             shape.wildcard_one_in != 0 && random() % shape.wildcard_one_in == 0};
      }
      entries[random() % entries.size()].wildcard = false;
      if (shape.planted && hay.size() >= entries.size()) {
        for (int copies = random() % 3; copies > 0; --copies) {
          const std::size_t at = random() % (hay.size() - entries.size() + 1);
          for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].wildcard) hay[at + i] = entries[i].value;
          }
        }
      }
      const BytePattern pattern(entries);
      std::vector<std::size_t> plain;
      for (std::size_t p = 0; p + entries.size() <= hay.size(); ++p) {
        bool match = true;
        for (std::size_t i = 0; i < entries.size(); ++i) {
          if (!entries[i].wildcard && hay[p + i] != entries[i].value) match = false;
        }
        if (match) plain.push_back(p);
      }
      std::vector<std::size_t> found;
      std::size_t from = 0;
      while (const auto at = pattern.find(hay, from)) {
        found.push_back(*at);
        from = *at + 1;
      }
      ASSERT_EQ(found, plain) << describe(entries);
    }
  }
}

}  // namespace
}  // namespace kelbrin::analysis
