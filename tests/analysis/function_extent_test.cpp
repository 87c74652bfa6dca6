// A re-located answer measured against the function it was captured in:
// one that lies in a function of plainly another size is unverified.
#include "analysis/locator/function_extent.h"

#include <gtest/gtest.h>

#include "instruction_test_image.h"
#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

TEST(FunctionExtent, PlainlyDiffers) {
  struct Case {
    const char* what;
    FunctionExtent a, b;
    bool differ;
  };
  const Case cases[] = {
      {"same extent", {0, 200, 50}, {0x1000, 0x10c8, 50}, false},
      {"grown by half", {0, 200, 50}, {0, 300, 75}, false},
      {"more than doubled", {0, 206, 40}, {0, 439, 90}, true},
      {"halved, the other way round", {0, 439, 90}, {0, 206, 40}, true},
      {"tripled but within the byte slack", {0, 20, 5}, {0, 60, 15}, false},
      {"just past twice, within the byte slack", {0, 60, 15}, {0, 121, 30}, false},
      {"more than twice the instructions, past their slack", {0, 400, 20}, {0, 420, 60}, true},
      {"more than twice the instructions, within their slack", {0, 100, 10}, {0, 100, 25}, false},
      {"an empty function against a large one", {0, 0, 0}, {0, 200, 50}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extents_plainly_differ(c.a, c.b), c.differ) << c.what;
  }
}

// Two functions of nops ending in ret: a small one at 0x1000 and a large
// one at 0x1100; 0x1400 lies in no function.
AnalysisImage two_functions(std::uint32_t small_size, std::uint32_t large_size) {
  Bytes text(0x500, 0x90);
  text[small_size - 1] = 0xc3;
  text[0x100 + large_size - 1] = 0xc3;
  return testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}},
                                  {{0x1000, 0x1000 + small_size, 0}, {0x1100, 0x1100 + large_size, 0}});
}

LocatorResolution located_at(std::uint32_t rva) {
  LocatorResolution r;
  r.steps.push_back(StepResult{});
  r.steps.back().id = "output";
  r.value = LocatedValue{"module_rva", "0x" + std::to_string(rva), 64, false, rva, std::nullopt};
  r.values = {*r.value};
  r.complete = true;
  return r;
}

TEST(FunctionExtent, AnAnswerInAPlainlyOtherFunctionIsUnverified) {
  const AnalysisImage source = two_functions(0x40, 0x200);
  struct Case {
    const char* what;
    std::uint32_t source_rva, target_rva;
    AnalysisImage target;
    bool kept;
  };
  const Case cases[] = {
      {"the same function", 0x1000, 0x1000, two_functions(0x40, 0x200), true},
      {"the same function, grown a little", 0x1100, 0x1100, two_functions(0x40, 0x240), true},
      {"a small function answered as a large one", 0x1000, 0x1100, two_functions(0x40, 0x200), false},
      {"inside the functions, not at their start", 0x1010, 0x1180, two_functions(0x40, 0x200), false},
      {"no function on the target", 0x1000, 0x1400, two_functions(0x40, 0x200), true},
      {"no function in the source", 0x1400, 0x1100, two_functions(0x40, 0x200), true},
  };
  for (const Case& c : cases) {
    LocatorResolution r = located_at(c.target_rva);
    ASSERT_TRUE(check_function_extent(source, c.source_rva, c.target, r)) << c.what;
    EXPECT_EQ(r.complete, c.kept) << c.what;
    EXPECT_EQ(r.value.has_value(), c.kept) << c.what;
    EXPECT_EQ(r.values.size(), 1u) << c.what;
    if (c.kept) {
      EXPECT_TRUE(r.issues.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(testing::issue_codes(r.issues), std::vector<std::string>{"FUNCTION_EXTENT_MISMATCH@output"})
        << c.what;
    EXPECT_EQ(r.issues[0].ranges, (std::vector<RvaRange>{{0x1100, 0x1300}})) << c.what;
    EXPECT_NE(r.issues[0].reason.find("source [0x1000, 0x1040) 64 bytes, 64 instructions"), std::string::npos)
        << r.issues[0].reason;
  }

  // An incomplete resolution stays as it was.
  LocatorResolution ambiguous = located_at(0x1100);
  ambiguous.complete = false;
  ambiguous.value.reset();
  ASSERT_TRUE(check_function_extent(source, 0x1000, source, ambiguous));
  EXPECT_TRUE(ambiguous.issues.empty());
}

}  // namespace
}  // namespace kelbrin::analysis
