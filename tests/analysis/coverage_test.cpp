#include "analysis/coverage.h"

#include <gtest/gtest.h>

#include "analysis/pe_image.h"
#include "json/writer.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
namespace {

using Ranges = std::vector<RvaRange>;

TEST(Coverage, NormalizeRanges) {
  EXPECT_EQ(
      normalize_ranges({{0x30, 0x40}, {0x10, 0x20}, {0x20, 0x25}, {0x50, 0x50}, {0x60, 0x58}}),
      (Ranges{{0x10, 0x25}, {0x30, 0x40}}));
  EXPECT_EQ(normalize_ranges({{0x10, 0x30}, {0x12, 0x14}, {0x30, 0x31}}), (Ranges{{0x10, 0x31}}));
  EXPECT_TRUE(normalize_ranges({}).empty());
}

TEST(Coverage, IntersectRanges) {
  struct Case {
    Ranges requested, known, examined, gaps;
  };
  const Case cases[] = {
      {{{0x100, 0x200}},
       {{0x80, 0x120}, {0x180, 0x190}},
       {{0x100, 0x120}, {0x180, 0x190}},
       {{0x120, 0x180}, {0x190, 0x200}}},
      // overlapping requests merge first, so no byte is reported twice
      {{{0x100, 0x180}, {0x140, 0x200}}, {{0x0, 0x150}}, {{0x100, 0x150}}, {{0x150, 0x200}}},
      {{}, {{0, 10}}, {}, {}},
      {{{0, 10}}, {}, {}, {{0, 10}}},
      {{{0, 10}}, {{0, 4}, {4, 10}}, {{0, 10}}, {}},
  };
  for (const Case& c : cases) {
    const CoverageReport r = intersect_ranges(c.requested, c.known);
    EXPECT_EQ(r.examined, c.examined);
    EXPECT_EQ(r.gaps, c.gaps);
    EXPECT_EQ(r.scope_complete, c.gaps.empty());
    EXPECT_EQ(r.candidate_validation_complete, c.gaps.empty());
    EXPECT_TRUE(r.unavailable_sections.empty());
  }
}

TEST(Coverage, ReportJsonForm) {
  const CoverageReport r = intersect_ranges({{0x100, 0x200}}, {{0x80, 0x120}});
  EXPECT_EQ(json::to_compact_string(coverage_report_to_value(r)),
            R"({"candidateValidationComplete":false,"examined":[{"end":288,"start":256}],)"
            R"("gaps":[{"end":512,"start":288}],"requestedDomain":[{"end":512,"start":256}],)"
            R"("scopeComplete":false,"unavailableSections":[]})");
}

class ReadByRva : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parsed = parse_pe64(testing::build_pe(testing::sample_pe_layout()), "s.dll", {});
    ASSERT_TRUE(parsed);
    image = std::move(*parsed);
  }
  AnalysisImage image;
};

TEST_F(ReadByRva, ReadsKnownBytesAcrossAdjacentSections) {
  EXPECT_TRUE(read_rva_range(image, 0x9999999, 0)->empty());  // length 0 needs no section
  const auto text = read_rva_range(image, 0x1000, 4);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, (Bytes{0x90, 0x91, 0x92, 0x93}));
  // Two adjacent fully known sections read as one run.
  AnalysisImage joined = image;
  joined.sections[0].size = 0x1000;
  testing::rewrite_bytes(joined.sections[0], [](Bytes& bytes) { bytes.resize(0x1000, 0); });
  joined.sections[0].known_ranges = {{0x1000, 0x2000}};
  const auto across = read_rva_range(joined, 0x1FFE, 4);
  ASSERT_TRUE(across);
  EXPECT_EQ(*across, (Bytes{0, 0, 0, 0}));
}

TEST_F(ReadByRva, RefusesUnknownBytesAndOverflow) {
  const auto overflow = read_rva_range(image, 0xFFFFFFFF, 1);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().code, "RANGE_INVALID");
  EXPECT_EQ(overflow.error().message, "range overflow");
  EXPECT_FALSE(read_rva_range(image, 0xFFFFFFFE, 1).error().code.empty());

  // .data knows 0x200 of its 0x1000 bytes; reading into the tail fails and names the gap.
  const auto tail = read_rva_range(image, 0x31F0, 0x20);
  ASSERT_FALSE(tail);
  EXPECT_EQ(tail.error().code, "RVA_COVERAGE_UNKNOWN");
  EXPECT_EQ(tail.error().message, "requested bytes include absent section/page");
  const json::Value* gaps = tail.error().details.find("gaps");
  ASSERT_TRUE(gaps);
  EXPECT_EQ(*gaps, rva_ranges_to_value({{0x3200, 0x3210}}));
}

// A view gives the bytes a read gives, in place where one section holds
// them, and fails as the read does.
TEST_F(ReadByRva, ViewsGiveTheBytesOfAReadAndItsFailures) {
  AnalysisImage joined = image;
  joined.sections[0].size = 0x1000;
  testing::rewrite_bytes(joined.sections[0], [](Bytes& bytes) { bytes.resize(0x1000, 0); });
  joined.sections[0].known_ranges = {{0x1000, 0x2000}};
  struct Case {
    std::uint32_t start;
    std::uint32_t length;
    bool in_place;
  };
  for (const Case& c : {Case{0x1000, 4, true}, Case{0x1FFE, 4, false}, Case{0x31F0, 0x20, false},
                        Case{0xFFFFFFFF, 1, false}, Case{0x9999999, 0, true}}) {
    SCOPED_TRACE(c.start);
    const auto read = read_rva_range(joined, c.start, c.length);
    const auto view = view_rva_range(joined, c.start, c.length);
    ASSERT_EQ(view.has_value(), read.has_value());
    if (!read) {
      EXPECT_EQ(view.error().code, read.error().code);
      EXPECT_EQ(view.error().details, read.error().details);
      continue;
    }
    EXPECT_EQ(Bytes(view->bytes.begin(), view->bytes.end()), *read);
    EXPECT_EQ(view->copy.empty(), c.in_place);
  }
}

TEST(Coverage, WindowKnownIntersections) {
  EXPECT_EQ(window_known_intersections({{0, 10}, {20, 30}}, {{5, 25}, {8, 9}}),
            (Ranges{{5, 10}, {8, 9}, {20, 25}}));
}

}  // namespace
}  // namespace kelbrin::analysis
