// An answer held back on the target only by the twin search's bound, where
// the source build proved the window and the function's code is the same.
#include "analysis/locator/proven_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/locator/source_build_check.h"
#include "analysis/window_margin.h"
#include "instruction_test_image.h"
#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

// One function of `code` at `at` in a .text of `size` int3 bytes; `more`
// lays further functions.
struct WindowFunctionCode {
  std::uint32_t at;
  const char* code;
};
AnalysisImage window_code_image(std::size_t size, const std::vector<WindowFunctionCode>& functions,
                         std::vector<std::uint32_t> slots = {}) {
  Bytes text(size, 0xcc);
  std::vector<PdataFunction> pdata;
  for (const WindowFunctionCode& f : functions) {
    const Bytes b = hex_bytes(f.code);
    std::ranges::copy(b, text.begin() + (f.at - 0x1000));
    pdata.push_back({f.at, f.at + static_cast<std::uint32_t>(b.size()), 0});
  }
  AnalysisImage image = testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}}, pdata);
  image.relocation_slots = std::move(slots);
  return image;
}

// Functions that hold the same code whatever moved around them: what
// reaches outside the function may differ, nothing else.
TEST(ProvenWindow, SameFunctionCode) {
  struct Case {
    const char* what;
    const char* a;
    std::uint32_t b_at;
    const char* b;
    std::vector<std::uint32_t> slots;  // of both
    bool same;
  };
  // mov rax,[rip+X]; call Y; jz +2 (inside); mov eax,1; ret
  const char* moved_from = "48 8b 05 10 00 00 00 e8 00 01 00 00 74 05 b8 01 00 00 00 c3";
  const Case cases[] = {
      {"the same bytes", moved_from, 0x1000, moved_from, {}, true},
      {"moved: a RIP-relative load and a call reaching elsewhere", moved_from, 0x1200,
       "48 8b 05 f0 ff ff ff e8 00 fe ff ff 74 05 b8 01 00 00 00 c3", {}, true},
      {"an immediate changed", moved_from, 0x1000, "48 8b 05 10 00 00 00 e8 00 01 00 00 74 05 b8 02 00 00 00 c3",
       {}, false},
      {"a branch inside the function retargeted", moved_from, 0x1000,
       "48 8b 05 10 00 00 00 e8 00 01 00 00 74 00 b8 01 00 00 00 c3", {}, false},
      {"one byte longer", moved_from, 0x1000, "48 8b 05 10 00 00 00 e8 00 01 00 00 74 05 b8 01 00 00 00 90 c3", {},
       false},
      // mov rax, imm64 (an absolute address); ret
      {"an absolute address in a relocation slot", "48 b8 00 10 00 40 01 00 00 00 c3", 0x1000,
       "48 b8 00 20 00 40 01 00 00 00 c3", {0x1002}, true},
      {"the same address bytes, no slot listed", "48 b8 00 10 00 40 01 00 00 00 c3", 0x1000,
       "48 b8 00 20 00 40 01 00 00 00 c3", {}, false},
  };
  for (const Case& c : cases) {
    const AnalysisImage a = window_code_image(0x400, {{0x1000, c.a}}, c.slots);
    const AnalysisImage b = window_code_image(0x400, {{c.b_at, c.b}}, c.slots);
    const auto same = same_function_code(a, a.pdata_functions.front(), b, b.pdata_functions.front());
    ASSERT_TRUE(same) << c.what << ": " << same.error().message;
    EXPECT_EQ(*same, c.same) << c.what;
  }
}

// `mov eax,[rax+4]; ret` has too few bytes that are no constant to key a
// twin search: in code larger than the search's bound it cannot be ruled
// out, in the small source build it is searched whole.
constexpr const char* getter = "8b 40 04 c3";
constexpr std::size_t small = 0x400, large = max_twin_candidates + 0x1000;

LocatorMethod window_method(const char* pattern, std::uint32_t source_rva) {
  LocatorMethod method = testing::load(
      std::string(R"({"schema":"kelbrin.locator.v2","id":"f","version":1,)"
                  R"("output":{"kind":"module_rva","width":64,"signed":false},"steps":[)"
                  R"({"kind":"bytes","id":"match","domain":{"kind":"executable"},"pattern":")") +
      pattern + R"("},{"kind":"extract","id":"output","input":"match","operand":"match"}]})");
  method.source = LocatorSource{{}, {}, source_rva, std::nullopt};
  return method;
}

TEST(ProvenWindow, AWindowTheSourceProvedStandsOnTheSameCodePastTheTwinSearchsBound) {
  const AnalysisImage source = window_code_image(small, {{0x1000, getter}});
  struct Case {
    const char* what;
    const char* pattern;
    AnalysisImage source, target;
    std::vector<std::string> issues;  // none: complete
    std::uint32_t value = 0x1800;
  };
  const Case cases[] = {
      {"the same function, moved", getter, source, window_code_image(large, {{0x1800, getter}}), {}},
      {"the window's function changed after the window", "8b 40 04", window_code_image(small, {{0x1000, getter}}),
       window_code_image(large, {{0x1800, "8b 40 04 d1 e0 c3"}}), {"TWIN_SEARCH_LIMIT@match"}},
      {"the source build could not search it either", getter, window_code_image(large, {{0x1000, getter}}),
       window_code_image(large, {{0x1800, getter}}), {"TWIN_SEARCH_LIMIT@match"}},
      {"the target holds a look-alike", getter, source,
       window_code_image(large, {{0x1800, getter}, {0x1900, "8b 40 08 c3"}}), {"FUNCTION_LOOKALIKE@output"}},
  };
  for (const Case& c : cases) {
    const LocatorMethod method = window_method(c.pattern, 0x1000);
    testing::MemoryFiles files;
    auto r = resolve_locator(files, c.target, method);
    ASSERT_TRUE(r) << c.what << ": " << display_error(r.error());
    ASSERT_EQ(testing::issue_codes(r->issues), std::vector<std::string>{"TWIN_SEARCH_LIMIT@match"}) << c.what;
    ASSERT_TRUE(check_against_source_build(files, c.source, method, c.target, *r)) << c.what;
    EXPECT_EQ(testing::issue_codes(r->issues), c.issues) << c.what;
    EXPECT_EQ(r->complete, c.issues.empty()) << c.what;
    EXPECT_EQ(r->value.has_value(), c.issues.empty()) << c.what;
    ASSERT_EQ(r->values.size(), 1u) << c.what;
    EXPECT_EQ(r->values.front().rva, c.value) << c.what;
    if (c.issues.empty()) {
      for (const StepResult& step : r->steps) {
        EXPECT_TRUE(step.complete && step.issues.empty()) << c.what << ": " << step.id;
      }
    }
  }
}

// Only the twin search's bound is lifted: any other doubt, or a step kind
// whose completeness no issue accounts for, keeps the answer held back.
TEST(ProvenWindow, OnlyAnAnswerHeldBackByTheBoundAloneIsRestored) {
  const LocatorMethod method = window_method(getter, 0x1000);
  LocatorResolution held;
  held.values.push_back(LocatedValue{"module_rva", "0x1800", 64, false, 0x1800, 0x1800});
  held.steps.resize(2);
  held.steps[0].id = "match";
  held.steps[1].id = "output";
  held.steps[0].complete = held.steps[1].complete = false;
  held.steps[0].issues.push_back(new_locator_issue("TWIN_SEARCH_LIMIT", "match", "bound", {}));
  held.issues = held.steps[0].issues;
  EXPECT_TRUE(held_back_by_twin_search_limit(method, held));

  LocatorResolution also_margin = held;
  also_margin.steps[0].issues.push_back(new_locator_issue("MATCH_MARGIN_INSUFFICIENT", "match", "near", {}));
  also_margin.issues = also_margin.steps[0].issues;
  EXPECT_FALSE(held_back_by_twin_search_limit(method, also_margin));

  LocatorResolution two_values = held;
  two_values.values.push_back(two_values.values.front());
  EXPECT_FALSE(held_back_by_twin_search_limit(method, two_values));

  LocatorResolution on_extract = held;
  on_extract.steps[1].issues = on_extract.steps[0].issues;
  on_extract.steps[0].issues.clear();
  EXPECT_FALSE(held_back_by_twin_search_limit(method, on_extract));

  LocatorMethod by_reference = testing::load(
      R"({"schema":"kelbrin.locator.v2","id":"f","version":1,)"
      R"("output":{"kind":"module_rva","width":64,"signed":false},"steps":[)"
      R"({"kind":"bytes","id":"match","domain":{"kind":"executable"},"pattern":"8b 40 04 c3"},)"
      R"({"kind":"xrefs","id":"output","input":"match"}]})");
  EXPECT_FALSE(held_back_by_twin_search_limit(by_reference, held));
}

}  // namespace
}  // namespace kelbrin::analysis
