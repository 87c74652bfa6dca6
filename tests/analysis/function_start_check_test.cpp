// An answer captured at a function's first instruction must start a
// function on the target too: where new code now comes first, the window's
// instruction lies inside the function and the answer is held back, for a
// leaf without an exception-table entry as for a listed function.
#include "analysis/locator/function_start_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "instruction_test_image.h"
#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

// A caller at 0x1100 (listed) calls the function at 0x1000, listed or a
// leaf; `inserted` puts `xor ecx,ecx` before the function's own code.
AnalysisImage build(bool listed, bool inserted) {
  Bytes text(0x200, 0xcc);
  const Bytes f = hex_bytes(inserted ? "31 c9 b8 01 00 00 00 c3" : "b8 01 00 00 00 c3");
  std::ranges::copy(f, text.begin());
  const Bytes caller = hex_bytes("e8 fb fe ff ff c3");  // call 0x1000
  std::ranges::copy(caller, text.begin() + 0x100);
  std::vector<PdataFunction> functions;
  if (listed) functions.push_back({0x1000, 0x1000 + static_cast<std::uint32_t>(f.size()), 0});
  functions.push_back({0x1100, 0x1106, 0});
  return testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}}, functions);
}

TEST(FunctionStartCheck, AnAnswerPastTheStartOfTheTargetsFunctionIsHeldBack) {
  struct Case {
    const char* what;
    bool listed, inserted;
    std::uint32_t captured, answer;
    bool kept;
  };
  const Case cases[] = {
      {"listed, the same start", true, false, 0x1000, 0x1000, true},
      {"listed, code inserted first", true, true, 0x1000, 0x1002, false},
      {"a leaf, the same start", false, false, 0x1000, 0x1000, true},
      {"a leaf, code inserted first", false, true, 0x1000, 0x1002, false},
      {"captured inside its function", false, true, 0x1005, 0x1007, true},
  };
  for (const Case& c : cases) {
    const AnalysisImage source = build(c.listed, false), target = build(c.listed, c.inserted);
    LocatorMethod method = testing::load(
        R"({"schema":"kelbrin.locator.v2","id":"s","version":1,)"
        R"("output":{"kind":"module_rva","width":64,"signed":false},"steps":[)"
        R"({"kind":"bytes","id":"match","domain":{"kind":"executable"},"pattern":"b8 01 00 00 00"},)"
        R"({"kind":"extract","id":"output","input":"match","operand":"instruction"}]})");
    method.source = LocatorSource{{}, {}, c.captured, rva_text(c.captured)};
    LocatorResolution r = testing::answered(c.answer, c.answer);
    LookalikeTables tables;
    check_function_start(source, method, target, r, &tables);
    EXPECT_EQ(r.complete, c.kept) << c.what;
    if (!c.kept) {
      EXPECT_EQ(testing::issue_codes(r.issues), std::vector<std::string>{"FUNCTION_START_MOVED@output"}) << c.what;
    }
  }
}

}  // namespace
}  // namespace kelbrin::analysis
