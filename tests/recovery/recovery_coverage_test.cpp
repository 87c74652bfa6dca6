/*
 * Checks how coverage given as JSON ranges is summarised, printed as hexadecimal texts, gathered
 * from steps into merged intervals, and folded into one record for the incomplete steps. The
 * inputs are JSON literals with malformed elements mixed in, so the tests also fix how bad data is
 * treated. That treatment differs: summaries and exact forms read numbers and texts, while
 * gathering from steps accepts numbers only. The last test chains the functions, passing the
 * record from observed_coverage to its compact and exact forms.
 */
#include "recovery/recovery_coverage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "recovery/recovery_report_fixture.h"

namespace kelbrin::recovery {
namespace {

using testing::parse;

TEST(RecoveryRangeStatistics, SummariesOfRangeLists) {
  // Byte totals are compared as decimal texts, since they can reach the 64-bit maximum, and bounds
  // as hexadecimal texts.
  struct Case {
    const char* ranges;
    std::uint64_t count;
    const char* bytes;
    const char* first;  // nullptr: JSON null
    const char* end;
  };
  // In the mixed case the lengths are 1024, 4096 and 1, so the sum is 5121 although the last range
  // lies inside the second. The bounds are the lowest start and the highest end. A range with one
  // unreadable bound is ignored whole: start -1 with end 4 leaves endRva null. The value 1.0 does
  // not count as an integer.
  const Case cases[] = {
      {"[]", 0, "0", nullptr, nullptr},
      {"null", 0, "0", nullptr, nullptr},
      {R"({"start":1,"end":2})", 0, "0", nullptr, nullptr},
      // A reversed range adds no bytes but still bounds the summary.
      {R"([{"start":5,"end":3}])", 1, "0", "0x5", "0x3"},
      // Unreadable elements count but contribute nothing.
      {R"([{"start":"x"},7,{"start":-1,"end":4},{"start":1.0,"end":4}])", 4, "0", nullptr, nullptr},
      // Numbers, decimal and hexadecimal texts mix; ranges are not merged here.
      {R"([{"start":"0x2000","end":"0X2400"},{"start":"4096","end":8192},{"start":4096,"end":4097}])",
       3, "5121", "0x1000", "0x2400"},
      {R"([{"start":0,"end":0}])", 1, "0", "0x0", "0x0"},
      // The byte sum saturates instead of wrapping.
      {R"([{"start":0,"end":"0xffffffffffffffff"},{"start":0,"end":"0xffffffffffffffff"},{"start":0,"end":2}])",
       3, "18446744073709551615", "0x0", "0xffffffffffffffff"},
  };
  for (const Case& c : cases) {
    const json::Value ranges = parse(c.ranges);
    const json::Value s = range_statistics(ranges);
    SCOPED_TRACE(c.ranges);
    EXPECT_EQ(*s.find("rangeCount"), json::Value(c.count));
    EXPECT_EQ(*s.find("bytes"), json::Value(c.bytes));
    EXPECT_EQ(*s.find("firstRva"), c.first ? json::Value(c.first) : json::Value());
    EXPECT_EQ(*s.find("endRva"), c.end ? json::Value(c.end) : json::Value());
    // The digest covers the canonical text of the input as given, malformed elements included, so
    // lists with equal totals can still be told apart.
    EXPECT_EQ(*s.find("sha256"), json::Value(sha256_hex(json::canonical_json(ranges))));
    EXPECT_EQ(s.as_object().size(), 5u);
  }
  EXPECT_EQ(*range_statistics(parse("[]")).find("sha256"), json::Value(sha256_hex("[]")));
}

TEST(RecoveryExactRanges, HexTextsWithNullForUnreadableBounds) {
  // Bounds are converted one by one here, so an unreadable start leaves its end in place, unlike
  // in range_statistics. Elements are not dropped either: "x" becomes a pair of nulls, which keeps
  // positions aligned with the input. The text "+10" is decimal and gives 0xa.
  EXPECT_EQ(
      exact_ranges(
          parse(R"([{"start":16,"end":"0x20"},{"end":1},"x",{"start":"+10","end":4294967296}])")),
      parse(
          R"([{"start":"0x10","end":"0x20"},{"start":null,"end":"0x1"},{"start":null,"end":null},)"
          R"({"start":"0xa","end":"0x100000000"}])"));
  // A single range object is not taken as a list of one.
  EXPECT_EQ(exact_ranges(parse(R"({"start":1,"end":2})")), parse("[]"));
  EXPECT_EQ(exact_ranges(parse("[]")), parse("[]"));
}

TEST(RecoveryStepCoverage, RangesOfAllStepsAreSortedAndMerged) {
  // Steps whose coverage is not an object, or whose requestedDomain is not a list, add nothing;
  // neither does a requestedDomain outside coverage.
  const json::Value steps = parse(R"([
    {"coverage":{"requestedDomain":[{"start":8192,"end":9216},{"start":100,"end":50},{"start":"0x10","end":"0x20"}],
                 "gaps":[{"start":4294967295,"end":4294967296}]}},
    {"coverage":{"requestedDomain":[{"start":4096,"end":8192},{"start":9000,"end":9100},{"start":-5,"end":3}]}},
    {"coverage":{"requestedDomain":{"start":0,"end":1}}},
    {"coverage":"none"},
    {"requestedDomain":[{"start":0,"end":1}]},
    {"coverage":{"requestedDomain":[{"start":20000,"end":20001},{"start":4294967294,"end":4294967295}]}}
  ])");
  // The list points into steps, which must stay alive and unchanged while it is used.
  std::vector<const json::Value*> list;
  for (const json::Value& s : steps.as_array()) list.push_back(&s);
  // Touching [4096,8192)+[8192,9216) and the overlapping [9000,9100) merge;
  // texts, negatives, reversed ranges and bounds past 32 bits are dropped.
  EXPECT_EQ(collect_step_coverage_ranges(list, "requestedDomain"),
            (std::vector<RvaRange>{{4096, 9216}, {20000, 20001}, {4294967294u, 4294967295u}}));
  // The only gap ends at 4294967296, one past the 32-bit maximum, so it is dropped. The domain
  // range ending at 4294967295 was kept.
  EXPECT_TRUE(collect_step_coverage_ranges(list, "gaps").empty());
  EXPECT_TRUE(collect_step_coverage_ranges({}, "gaps").empty());
}

TEST(RecoveryObservedCoverage, WhichStepsAreObserved) {
  struct Case {
    const char* step;
    bool observed;
  };
  // A step counts when truncated is the boolean true or its gaps list is not empty. The exception
  // is a rangeSource starting with "step:" whose ranges are empty or absent, which is left out
  // despite its gaps. A section source with empty ranges still counts.
  const Case cases[] = {
      {R"({"coverage":{"gaps":[{"start":1,"end":2}]}})", true},
      {R"({"truncated":true})", true},
      {R"({"truncated":false,"coverage":{"gaps":[]}})", false},
      {R"({"truncated":"yes","coverage":{"gaps":{}}})", false},
      {R"({"rangeSource":"step:s1","ranges":[],"coverage":{"gaps":[{"start":1,"end":2}]}})", false},
      {R"({"rangeSource":"step:s1","coverage":{"gaps":[{"start":1,"end":2}]}})", false},
      {R"({"rangeSource":"step:s1","ranges":[{"start":1,"end":2}],"coverage":{"gaps":[{"start":1,"end":2}]}})",
       true},
      {R"({"rangeSource":"section:.text","ranges":[],"truncated":true})", true},
      {R"("step")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    EXPECT_EQ(is_incomplete_coverage_step(parse(c.step)), c.observed);
    // With a single step, a record exists exactly when that step counts as incomplete.
    EXPECT_EQ(observed_coverage(parse(std::string("[") + c.step + "]")).has_value(), c.observed);
  }
  EXPECT_FALSE(observed_coverage(parse("null")).has_value());
  EXPECT_FALSE(observed_coverage(parse("[]")).has_value());
}

TEST(RecoveryObservedCoverage, QualifyingStepsMakeOneRecordAndItsTwoForms) {
  // The middle step draws on another step and has no ranges, so its [0,64) must appear in neither
  // domain nor gaps, and its missing flags must not turn scopeComplete false.
  const json::Value steps = parse(R"([
    {"truncated":true,"coverage":{"requestedDomain":[{"start":4096,"end":8192}],"gaps":[{"start":5000,"end":5100}],
                                  "scopeComplete":true,"candidateValidationComplete":true}},
    {"rangeSource":"step:skipped","ranges":[],"coverage":{"requestedDomain":[{"start":0,"end":64}],
                                  "gaps":[{"start":0,"end":64}]}},
    {"coverage":{"requestedDomain":[{"start":8192,"end":9216}],"gaps":[{"start":9000,"end":9216}],
                 "scopeComplete":true,"candidateValidationComplete":"true"}}
  ])");
  const auto observed = observed_coverage(steps);
  ASSERT_TRUE(observed.has_value());
  // The two domains touch at 8192 and merge. One truncated step makes the record truncated, while
  // the completeness flags need every counted step: the text "true" is not the boolean, so
  // candidateValidationComplete is false.
  EXPECT_EQ(*observed, parse(R"({"stepId":null,"rangeSource":"observed-physical-input-coverage",
      "domain":[{"start":4096,"end":9216}],"gaps":[{"start":5000,"end":5100},{"start":9000,"end":9216}],
      "scopeComplete":true,"candidateValidationComplete":false,"truncated":true})"));

  const json::Value compact = compact_coverage(*observed);
  EXPECT_EQ(*compact.find("domain"), range_statistics(*observed->find("domain")));
  // The merged domain spans 9216 - 4096 = 5120 bytes.
  EXPECT_EQ(*compact.find("domain")->find("bytes"), json::Value("5120"));
  EXPECT_EQ(*compact.find("gaps")->find("rangeCount"), json::Value(2));
  EXPECT_EQ(*compact.find("truncated"), json::Value(true));
  // The compact form has as many members as the full record, with the two range lists replaced by
  // their summaries.
  EXPECT_EQ(compact.as_object().size(), 7u);

  // The exact form keeps only stepId and the ranges; 5000 becomes 0x1388 and 9216 becomes 0x2400.
  EXPECT_EQ(exact_coverage(*observed),
            parse(R"({"stepId":null,"domain":[{"start":"0x1000","end":"0x2400"}],
      "gaps":[{"start":"0x1388","end":"0x13ec"},{"start":"0x2328","end":"0x2400"}]})"));
}

}  // namespace
}  // namespace kelbrin::recovery
