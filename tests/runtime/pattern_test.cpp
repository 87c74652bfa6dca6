// Byte patterns: the text syntax and the matcher against a plain reference.
#include <gtest/gtest.h>

#include <random>

#include "runtime/scan/byte_pattern.h"
#include "runtime/scan/pointer_search.h"

namespace kelbrin::runtime::scan {
namespace {

// Checks the two halves of byte search: turning text into tokens, and finding tokens or pointer
// values in a buffer. Parsed tokens are rendered back to one normal spelling, so a table of texts
// can state what each means. The matchers report offsets to a Collect sink, whose hits are
// compared with a slow reference or a fixed list; its return value also tells the scan whether to
// go on.
std::string render(const std::vector<PatternToken>& tokens) {
  std::string out;
  for (const PatternToken& t : tokens) {
    if (!out.empty()) out += ' ';
    if (!t.literal) {
      out += "??";
      continue;
    }
    const char* digits = "0123456789abcdef";
    out += digits[t.byte >> 4];
    out += digits[t.byte & 15];
  }
  return out;
}

TEST(PatternText, ParsesPiecesAndRefusesOthers) {
  // Commas and white space separate pieces in any number, Unicode spaces included; a piece may
  // have a plus sign or leading zeros, so "004" is 04. The Unicode case is split into several
  // literals because a hexadecimal escape swallows every hex digit after it.
  const std::pair<const char*, const char*> accepted[] = {
      {"4 +4 04 004", "04 04 04 04"},
      {"?  ??", "?? ??"},
      {"de,ad,,be\tEF", "de ad be ef"},
      {" , 0ff\n00ff ", "ff ff"},
      {"01\xc2\xa0"
       "02\xe3\x80\x80"
       "03\xe2\x80\xa8"
       "04",
       "01 02 03 04"},  // U+00A0 U+3000 U+2028
      {"", ""},
      {" ,, ", ""},
  };
  for (const auto& [text, expected] : accepted) {
    Result<std::vector<PatternToken>> got = parse_pattern_tokens(text);
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(render(*got), expected) << text;
  }
  // "100" exceeds a byte, "1?" shows there are no half wildcards, and "1 2 zz" is refused whole
  // despite its good start. The bytes c2 a1 are U+00A1, right after the accepted space U+00A0.
  const char* refused[] = {"0x10", "-1", "100", "???", "g", "+", "1 2 zz", "\xc2\xa1", "1?"};
  for (const char* text : refused) {
    Result<std::vector<PatternToken>> got = parse_pattern_tokens(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().code, "PATTERN_INVALID");
    EXPECT_EQ(got.error().message, "pattern token must be hexadecimal byte or ??");
  }
}

class Collect final : public HitSink {
 public:
  // The default limit is the largest size_t, in effect no limit.
  explicit Collect(std::size_t limit = ~std::size_t{0}) : limit_(limit) {}
  bool hit(std::size_t offset) override {
    hits.push_back(offset);
    // The hit is stored before the limit is tested, so with limit 3 the third hit is kept and
    // answers false.
    return hits.size() < limit_;
  }
  std::vector<std::size_t> hits;

 private:
  std::size_t limit_;
};

std::vector<std::size_t> reference(const std::vector<std::uint8_t>& buffer,
                                   const std::vector<PatternToken>& tokens, std::size_t first,
                                   std::size_t step) {
  std::vector<std::size_t> hits;
  // Adding on the left avoids a subtraction that would wrap when the pattern is longer than the
  // buffer; such a pattern simply finds nothing. The step must not be zero.
  for (std::size_t i = first; i + tokens.size() <= buffer.size(); i += step) {
    bool ok = true;
    for (std::size_t k = 0; k < tokens.size() && ok; ++k) {
      ok = !tokens[k].literal || buffer[i + k] == tokens[k].byte;
    }
    if (ok) hits.push_back(i);
  }
  return hits;
}

// The anchored and slot-wise paths agree with a plain byte-by-byte test on
// buffers dense with near-misses, for every alignment phase.
TEST(PatternMatcher, AgreesWithPlainMatchingOverRandomBuffers) {
  // A fixed seed repeats the same rounds on every run, so a failing round can be reproduced.
  std::mt19937 random(12345);
  // Few values, so partial hits are many; common and rare bytes both, so
  // both ways of finding the anchor run.
  const std::uint8_t alphabet[] = {0x00, 0x02, 0x41, 0x9c};
  for (int round = 0; round < 800; ++round) {
    const std::size_t size = 1 + random() % 700;
    std::vector<std::uint8_t> buffer(size);
    for (auto& b : buffer)
      b = alphabet[random() % 4];
    // With buffers from 1 byte and patterns up to 9, some patterns do not fit at all.
    const std::size_t length = 1 + random() % 9;
    std::vector<PatternToken> tokens(length);
    for (auto& t : tokens) {
      t.literal = random() % 4 != 0;
      t.byte = alphabet[random() % 4];
    }
    // Random tokens are often wildcards, so every fifth round is made fully literal to cover long
    // unbroken patterns.
    if (round % 5 == 0) {
      for (auto& t : tokens) t.literal = true;
    }
    const std::size_t steps[] = {1, 2, 3, 4, 8, length, 64};
    const std::size_t step = steps[random() % 7];
    const std::size_t first = random() % 12;
    SCOPED_TRACE(render(tokens) + " step " + std::to_string(step) + " first " +
                 std::to_string(first));
    PatternMatcher matcher(tokens);
    Collect got;
    matcher.scan(buffer, first, step, got);
    EXPECT_EQ(got.hits, reference(buffer, tokens, first, step));
  }
}

TEST(PatternMatcher, StopsWhenTheSinkSaysSo) {
  std::vector<std::uint8_t> buffer(64, 0x41);
  PatternMatcher matcher({{true, 0x41}, {true, 0x41}});
  // The buffer holds 63 overlapping matches; the scan must end at the third.
  Collect got(3);
  matcher.scan(buffer, 0, 1, got);
  EXPECT_EQ(got.hits, (std::vector<std::size_t>{0, 1, 2}));
  // Slot by slot, where blocks of slots are compared together: the stop
  // comes inside the first block, and a later block is never reported.
  std::vector<std::uint8_t> long_buffer(512, 0x41);
  Collect slots(3);
  matcher.scan(long_buffer, 2, 2, slots);
  EXPECT_EQ(slots.hits, (std::vector<std::size_t>{2, 4, 6}));
}

// A slot hits when it is not zero, lies below 0x800000000000 and is at most max_offset under the
// target.
TEST(PointerMatcher, MatchesValuesAtOrBelowTheTarget) {
  struct Case {
    std::uint64_t slot, target, max_offset;
    bool hit;
  };
  // For target 0x1010, offset 0x10 reaches down to 0x1000 and hits, but 0xf stops at 0x1001 and
  // misses. Zero never hits, even as its own target. 0x7FFFFFFFFFFF still hits for target
  // 0x800000000010, being 0x11 below it, while 0x800000000000 is refused though it equals its
  // target.
  const Case cases[] = {
      {0x1000, 0x1010, 0x10, true},
      {0x1000, 0x1010, 0xf, false},
      {0x1010, 0x1010, 0, true},
      {0x1011, 0x1010, 0x100, false},
      {0, 0x10, 0x100, false},
      {0, 0, 0, false},
      {0x7FFFFFFFFFFF, 0x800000000010, 0x100, true},
      {0x7FFFFFFFFFFF, 0x800000000200, 0x100, false},
      {0x7FFFFFFFFFF0, 0x800000000000, 0x100, true},
      {0x800000000000, 0x800000000000, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> buffer(8);
    // Stores the slot least significant byte first, the order in which the matcher reads it.
    for (int i = 0; i < 8; ++i) buffer[i] = static_cast<std::uint8_t>(c.slot >> (8 * i));
    PointerMatcher matcher(c.target, c.max_offset);
    Collect got;
    matcher.scan(buffer, 0, 8, got);
    EXPECT_EQ(!got.hits.empty(), c.hit)
        << std::hex << c.slot << " " << c.target << " " << c.max_offset;
  }
}

}  // namespace
}  // namespace kelbrin::runtime::scan
