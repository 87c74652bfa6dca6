#include "analysis/byte_pattern.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <span>
#include <string>

namespace kelbrin::analysis {
namespace {

// Every match by the scan, under `budget`.
Result<std::vector<std::size_t>> scan_all(const BytePattern& pattern,
                                          std::span<const std::uint8_t> hay,
                                          SearchBudget& budget) {
  std::vector<std::size_t> found;
  PatternScan scan(pattern, hay, budget);
  while (true) {
    KELBRIN_TRY(const std::optional<std::size_t> at, scan.next());
    if (!at) return found;
    found.push_back(*at);
  }
}

std::vector<std::size_t> scan_all(const BytePattern& pattern, std::span<const std::uint8_t> hay) {
  SearchBudget budget;
  auto found = scan_all(pattern, hay, budget);
  EXPECT_TRUE(found.has_value());
  return found.value_or(std::vector<std::size_t>{});
}

// The plain definition: every start, every concrete entry compared.
std::vector<std::size_t> plain_matches(const std::vector<PatternEntry>& entries,
                                       std::span<const std::uint8_t> hay) {
  std::vector<std::size_t> out;
  for (std::size_t p = 0; p + entries.size() <= hay.size(); ++p) {
    bool match = true;
    for (std::size_t i = 0; i < entries.size() && match; ++i) {
      match = entries[i].wildcard || hay[p + i] == entries[i].value;
    }
    if (match) out.push_back(p);
  }
  return out;
}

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

// The scan finds exactly the positions of the plain definition
// (every start, every concrete byte compared), overlapping ones included.
TEST(BytePattern, ScanAgreesWithThePlainDefinition) {
  // Short patterns with wildcards, and concrete runs longer than two bytes
  // can filter (16), planted in the haystack.
  struct Shape {
    std::size_t max_entries;
    unsigned wildcard_one_in;  // 0: none
    bool planted;
  };
  const Shape shapes[] = {{6, 3, false}, {20, 0, true}, {20, 8, true}, {40, 0, true}};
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
      const std::vector<std::size_t> plain = plain_matches(entries, hay);
      const std::vector<std::size_t> found = scan_all(pattern, hay);
      ASSERT_EQ(found, plain) << describe(entries);
    }
  }
}

// A scan asked for matches before a series of ends, each end a block
// further (ends inside a match, on one, past the buffer), finds what one
// unbounded scan finds, in order, none twice.
TEST(BytePattern, BoundedScansResumeWhereTheyStopped) {
  std::mt19937 random(777);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::uint8_t> hay(random() % 2000);
    for (auto& b : hay) b = static_cast<std::uint8_t>(random() % 3);
    std::vector<PatternEntry> entries(1 + random() % 12);
    for (auto& e : entries) e = {static_cast<std::uint8_t>(random() % 3), random() % 4 == 0};
    entries[random() % entries.size()].wildcard = false;
    const BytePattern pattern(entries);
    SearchBudget budget;
    PatternScan scan(pattern, hay, budget);
    std::vector<std::size_t> found;
    const std::size_t step = 1 + random() % 64;
    for (std::size_t end = 0; end <= hay.size() + step; end += step) {
      while (true) {
        const Result<std::optional<std::size_t>> at = scan.next(end);
        ASSERT_TRUE(at.has_value());
        if (!*at) break;
        ASSERT_LT(**at, end);
        found.push_back(**at);
      }
    }
    ASSERT_EQ(found, plain_matches(entries, hay)) << describe(entries) << " step " << step;
  }
}

// A scan that proves the candidates another listed (one sharing its
// filter, no longer than it) finds what it finds alone, block by block,
// and spends the same comparisons: variants of one pattern, as a twin key's
// encodings are, that differ in a byte or in their length.
TEST(BytePattern, ScansSharingCandidatesFindWhatEachFindsAlone) {
  std::mt19937 random(4242);
  std::size_t shared = 0;
  for (int round = 0; round < 400; ++round) {
    std::vector<std::uint8_t> hay(random() % 3000);
    for (auto& b : hay) b = static_cast<std::uint8_t>(random() % 4);
    std::vector<PatternEntry> base(2 + random() % 8);
    for (auto& e : base) e = {static_cast<std::uint8_t>(random() % 4), random() % 4 == 0};
    base[0].wildcard = base[1].wildcard = false;
    std::vector<PatternEntry> variant = base;
    variant[random() % variant.size()].value = static_cast<std::uint8_t>(random() % 4);
    for (int more = random() % 4; more > 0; --more) variant.push_back({static_cast<std::uint8_t>(random() % 4), false});
    const BytePattern lister_pattern(base), member_pattern(variant);
    SearchBudget lister_budget, member_budget, alone_budget;
    const PatternScan lister(lister_pattern, hay, lister_budget);
    PatternScan member(member_pattern, hay, member_budget);
    PatternScan alone(member_pattern, hay, alone_budget);
    if (!lister.shares_candidates(member)) continue;
    ++shared;
    const std::size_t step = 1 + random() % 200;
    std::vector<std::size_t> listed, among, own;
    for (std::size_t begin = 0; begin < hay.size() + step; begin += step) {
      const std::size_t end = begin + step;
      // Behind the block only once past its last start.
      ASSERT_TRUE(member.position() >= begin || member.position() + variant.size() > hay.size());
      listed.clear();
      lister.candidates(begin, end, listed);
      while (true) {
        const Result<std::optional<std::size_t>> at = member.next_among(listed, end);
        ASSERT_TRUE(at.has_value());
        if (!*at) break;
        among.push_back(**at);
      }
      while (true) {
        const Result<std::optional<std::size_t>> at = alone.next(end);
        ASSERT_TRUE(at.has_value());
        if (!*at) break;
        own.push_back(**at);
      }
    }
    ASSERT_EQ(among, own) << describe(base) << " / " << describe(variant);
    ASSERT_EQ(among, plain_matches(variant, hay)) << describe(variant);
    ASSERT_EQ(member_budget.spent, alone_budget.spent) << describe(variant);
    EXPECT_EQ(lister_budget.spent, 0u);
  }
  EXPECT_GT(shared, 50u);
}

// Shapes the random table rarely makes, each against the plain definition:
// wildcards at the ends, overlapping matches, a match ending the buffer,
// one value repeated, long runs, and buffers above the frequency sample
// where the rarest byte decides the anchor.
TEST(BytePattern, ScanAgreesWithThePlainDefinitionOnEdgeShapes) {
  const auto bytes = [](std::initializer_list<int> list) {
    std::vector<std::uint8_t> out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
  };
  // `big`: 256 KiB of zeros with `01 02` at its last two bytes and a 01 in the middle.
  std::vector<std::uint8_t> big(1 << 18, 0);
  big[big.size() - 2] = 1;
  big[big.size() - 1] = 2;
  big[big.size() / 2] = 1;
  std::string zero_run(40 * 3, ' ');
  for (std::size_t i = 0; i < 40; ++i) zero_run.replace(i * 3, 2, "00");
  std::string half_wild;
  for (int i = 0; i < 100; ++i) half_wild += "00 ?? ";
  struct Case {
    const char* name;
    std::string pattern;
    std::vector<std::uint8_t> hay;
  };
  const std::vector<Case> cases = {
      {"wildcards at both ends", "?? 01 ??", bytes({1, 1, 0, 1, 2, 1})},
      {"wildcard at the end only", "01 ?? ??", bytes({0, 1, 5, 1, 7})},
      {"overlapping matches", "00 00", bytes({0, 0, 0, 0, 1, 0})},
      {"overlapping with a wildcard", "07 ?? 07", bytes({7, 7, 7, 7, 7})},
      {"match ending the buffer", "01 02", bytes({0, 1, 2, 0, 1, 2})},
      {"pattern longer than the buffer", "01 ?? 02", bytes({1, 2})},
      {"buffer exactly the pattern", "?? 03 ??", bytes({9, 3, 9})},
      {"one concrete entry, wildcards around", "?? ?? 05 ??", bytes({5, 5, 5, 5, 5, 5})},
      {"long run", "61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 71 72",
       bytes({0, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x6b, 0x6c, 0x6d, 0x6e,
              0x6f, 0x70, 0x71, 0x72})},
      {"long run of the common byte, rare byte after", zero_run + "01 02", big},
      {"common byte at every other entry, rare byte last", half_wild + "01", big},
      {"common byte at every other entry, rare byte first", "01 ?? " + half_wild, big},
      {"rare pair at the very end", "01 02", big},
      {"one rare byte, matched twice", "01", big},
  };
  for (const Case& c : cases) {
    auto pattern = compile_pattern(c.pattern);
    ASSERT_TRUE(pattern) << c.name;
    EXPECT_EQ(scan_all(*pattern, c.hay), plain_matches(pattern->entries(), c.hay)) << c.name;
  }
}

// A long pattern whose concrete bytes are all common stays one pass when a
// rare one exists, and runs into the budget, with its own error, when
// every start is a candidate that compares long.
TEST(BytePattern, ComparisonBudget) {
  const std::vector<std::uint8_t> zeros(1 << 20, 0);
  std::string long_tail;
  for (int i = 0; i < 10'000; ++i) long_tail += "00 ?? ";
  // 20,001 entries ending with a byte the buffer lacks: no candidate at all.
  SearchBudget budget;
  auto none = scan_all(*compile_pattern(long_tail + "01"), zeros, budget);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(budget.spent, 0u);

  // "00 00" over four zeros: three matches, each one candidate and two
  // compared entries; a limit of 9 suffices, 8 does not.
  const std::vector<std::uint8_t> four(4, 0);
  const BytePattern pair = *compile_pattern("00 00");
  SearchBudget exact{.limit = 9};
  auto three = scan_all(pair, four, exact);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->size(), 3u);
  EXPECT_EQ(exact.spent, 9u);
  SearchBudget short_by_one{.limit = 8};
  auto over = scan_all(pair, four, short_by_one);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "PATTERN_SEARCH_LIMIT");
  EXPECT_EQ(over.error().message, "pattern search exceeded its comparison bound");
  EXPECT_EQ(over.error().details.member_or_null("limit").as_u64(), 8u);
  EXPECT_FALSE(over.error().details.member_or_null("nextAction").as_string().empty());

  // Every start matches a pattern of 10,001 zeros among wildcards: the
  // budget, not the buffer, ends the search.
  SearchBudget lowered{.limit = 50'000'000};
  auto all_common = scan_all(*compile_pattern(long_tail + "00"), zeros, lowered);
  ASSERT_FALSE(all_common);
  EXPECT_EQ(all_common.error().code, "PATTERN_SEARCH_LIMIT");
  EXPECT_LE(lowered.spent, lowered.limit + 20'002);
}

}  // namespace
}  // namespace kelbrin::analysis
