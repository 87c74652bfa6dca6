// Answers on another build judged against a whole-build matching made from
// known pairs: what stands, what is held back and what each names.
#include "analysis/locator/matching_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/function_match/match_verdict.h"
#include "instruction_test_image.h"
#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

// Functions of 0x20 int3 bytes at each start, in a .text at 0x1000.
AnalysisImage functions_at(const std::vector<std::uint32_t>& starts) {
  std::vector<PdataFunction> pdata;
  for (const std::uint32_t s : starts) pdata.push_back({s, s + 0x20, 0});
  return testing::make_test_image({{".text", 0x1000, Bytes(0x1000, 0xcc), true, std::nullopt}}, pdata);
}

LocatorMethod method_at(std::uint32_t source_rva, const char* operand = "match",
                        std::optional<std::string> value = std::nullopt) {
  LocatorMethod method = testing::load(
      std::string(R"({"schema":"kelbrin.locator.v2","id":"m","version":1,)"
                  R"("output":{"kind":"module_rva","width":64,"signed":false},"steps":[)"
                  R"({"kind":"bytes","id":"match","domain":{"kind":"executable"},"pattern":"cc"},)"
                  R"({"kind":"extract","id":"output","input":"match","operand":")") +
      operand + R"("}]})");
  method.source = LocatorSource{{}, {}, source_rva, std::move(value)};
  return method;
}

using testing::answered;

MatchedPair seed(std::uint32_t source, std::uint32_t target) { return {source, target, {MatchRoute::same_code}}; }

TEST(MatchingCheck, TheFunctionTheAnswerLiesInMustBeTheSourcesPartner) {
  const AnalysisImage source = functions_at({0x1000, 0x1100, 0x1200});
  const AnalysisImage target = functions_at({0x1800, 0x1900, 0x1a00});
  struct Case {
    const char* what;
    BuildMatching matching;
    std::uint32_t answer;
    std::string verdict;
    bool stands;
    std::vector<std::string> named;  // in the issue's reason
    std::optional<std::uint32_t> partner;
    std::vector<std::string> routes;  // the evidence written
  };
  const std::vector<Case> cases = {
      {"the partner: through its callers back to a seed",
       BuildMatching::from_pairs({{0x1000, 0x1800, {MatchRoute::callers, 0x1100, 0x1900, 2}}, seed(0x1100, 0x1900)}),
       0x1804, "agrees", true, {}, 0x1800, {"callers", "same-code"}},
      {"another function is the partner", BuildMatching::from_pairs({seed(0x1000, 0x1900)}), 0x1804, "contradicts",
       false, {"0x1800", "0x1000", "0x1900", "same-code"}, 0x1900, {"same-code"}},
      {"the answered function is another source function's partner",
       BuildMatching::from_pairs({seed(0x1100, 0x1800)}), 0x1804, "contradicts", false,
       {"0x1800", "0x1100", "0x1000"}, std::nullopt, {"same-code"}},
      {"the source function's routes disagree",
       BuildMatching::from_pairs({}, {{0x1000, 0x1800, MatchRoute::same_code, 0x1a00, MatchRoute::callers, 0}}),
       0x1804, "disputed", false, {"0x1800", "0x1000", "0x1a00", "same-code", "callers"}, std::nullopt, {}},
      {"the answer lies in no function, the partner elsewhere", BuildMatching::from_pairs({seed(0x1000, 0x1800)}),
       0x1f00, "contradicts", false, {"no function", "0x1800"}, 0x1800, {"same-code"}},
      {"no pair and no dispute", BuildMatching::from_pairs({seed(0x1200, 0x1a00)}), 0x1804, "uncorroborated", true,
       {}, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocatorResolution r = answered(c.answer, c.answer);
    ASSERT_TRUE(judge_answer_against_matching(c.matching, source, method_at(0x1008), target, r));
    EXPECT_EQ(r.complete, c.stands);
    EXPECT_EQ(r.value.has_value(), c.stands);
    EXPECT_EQ(r.values.size(), 1u) << "the candidate stays listed";
    ASSERT_TRUE(r.matching && r.matching->size() == 1);
    const MatchJudgement& j = r.matching->front();
    EXPECT_EQ(j.of, "answer");
    EXPECT_EQ(j.verdict, c.verdict);
    EXPECT_EQ(j.source_function, 0x1000u);
    EXPECT_EQ(j.partner, c.partner);
    std::vector<std::string> routes;
    for (const MatchEvidenceStep& s : j.evidence) routes.push_back(s.route);
    EXPECT_EQ(routes, c.routes);
    if (c.stands) {
      EXPECT_TRUE(r.issues.empty());
      continue;
    }
    ASSERT_EQ(testing::issue_codes(r.issues), std::vector<std::string>{"FUNCTION_MATCH_DISAGREES@output"});
    for (const std::string& n : c.named) EXPECT_NE(r.issues[0].reason.find(n), std::string::npos) << r.issues[0].reason;
    EXPECT_FALSE(r.issues[0].next_action.empty());
  }
}

TEST(MatchingCheck, ABranchAnswerIsJudgedByItsCalleeToo) {
  // The call at 0x1010 in the caller 0x1000 reaches 0x1100; on the target
  // the caller 0x1800 is the partner, and its call reaches 0x1a00.
  const AnalysisImage source = functions_at({0x1000, 0x1100});
  const AnalysisImage target = functions_at({0x1800, 0x1900, 0x1a00});
  const LocatorMethod method = method_at(0x1010, "branch", "0x1100");
  struct Case {
    const char* what;
    BuildMatching matching;
    bool stands;
    std::vector<std::string> verdicts;  // answer, callee
  };
  const std::vector<Case> cases = {
      {"the callee's partner is another function",
       BuildMatching::from_pairs({seed(0x1000, 0x1800), seed(0x1100, 0x1900)}), false, {"agrees", "contradicts"}},
      {"both are the partners", BuildMatching::from_pairs({seed(0x1000, 0x1800), seed(0x1100, 0x1a00)}), true,
       {"agrees", "agrees"}},
      {"the callee unmatched, its look-alikes unknown (it holds no instruction)",
       BuildMatching::from_pairs({seed(0x1000, 0x1800)}), false, {"agrees", "uncorroborated"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocatorResolution r = answered(0x1810, 0x1a00);
    ASSERT_TRUE(judge_answer_against_matching(c.matching, source, method, target, r));
    EXPECT_EQ(r.complete, c.stands);
    ASSERT_TRUE(r.matching && r.matching->size() == 2);
    EXPECT_EQ((*r.matching)[0].of, "answer");
    EXPECT_EQ((*r.matching)[1].of, "callee");
    EXPECT_EQ((std::vector<std::string>{(*r.matching)[0].verdict, (*r.matching)[1].verdict}), c.verdicts);
    EXPECT_EQ((*r.matching)[1].answered_function, std::optional<std::uint32_t>(0x1a00));
    if (!c.stands && c.verdicts[1] == "uncorroborated") {
      ASSERT_EQ(testing::issue_codes(r.issues), std::vector<std::string>{"FUNCTION_LOOKALIKE@output"});
      EXPECT_NE(r.issues[0].reason.find("the function at 0x1a00 that the answered branch reaches"), std::string::npos)
          << r.issues[0].reason;
    } else if (!c.stands) {
      ASSERT_EQ(testing::issue_codes(r.issues), std::vector<std::string>{"FUNCTION_MATCH_DISAGREES@output"});
      EXPECT_NE(r.issues[0].reason.find("the branch target lies in 0x1a00"), std::string::npos) << r.issues[0].reason;
      ASSERT_EQ(r.issues[0].ranges.size(), 2u);
      EXPECT_EQ(r.issues[0].ranges[0].start, 0x1a00u);
      EXPECT_EQ(r.issues[0].ranges[1].start, 0x1900u);
    }
  }
}

// Functions of `code` (hex) at their starts in a .text at 0x1000, and a
// read-only .rdata at 0x3000.
AnalysisImage code_and_data(const std::vector<std::pair<std::uint32_t, const char*>>& functions) {
  Bytes text(0x1000, 0xcc);
  std::vector<PdataFunction> pdata;
  for (const auto& [at, code] : functions) {
    const Bytes b = testing::hex_bytes(code);
    std::ranges::copy(b, text.begin() + (at - 0x1000));
    pdata.push_back({at, at + static_cast<std::uint32_t>(b.size()), 0});
  }
  return testing::make_test_image(
      {{".text", 0x1000, text, true, std::nullopt}, {".rdata", 0x3000, Bytes(0x100, 0), false, std::nullopt}}, pdata);
}

TEST(MatchingCheck, ADatumAnsweredIsJudgedByTheFunctionsThatReferenceIt) {
  // A's 0x1000 loads &0x3000 (the method's datum), 0x1100 loads &0x3010;
  // B's 0x1800 loads &0x3020, the answer.
  const AnalysisImage source =
      code_and_data({{0x1000, "48 8d 05 f9 1f 00 00 c3"}, {0x1100, "48 8d 05 09 1f 00 00 c3"}});
  const AnalysisImage target = code_and_data({{0x1800, "48 8d 05 19 18 00 00 c3"}});
  struct Case {
    const char* what;
    BuildMatching matching;
    bool stands;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {"its reader's partner reads it", BuildMatching::from_pairs({seed(0x1000, 0x1800)}), true, "agrees"},
      {"read by the partner of another datum's reader", BuildMatching::from_pairs({seed(0x1100, 0x1800)}), false,
       "contradicts"},
      {"its reader unmatched", BuildMatching::from_pairs({}), true, "uncorroborated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocatorResolution r = answered(0x3020, 0x3020);
    ASSERT_TRUE(judge_answer_against_matching(c.matching, source, method_at(0x3000), target, r));
    EXPECT_EQ(r.complete, c.stands);
    ASSERT_TRUE(r.matching && r.matching->size() == 1);
    EXPECT_EQ(r.matching->front().of, "reference");
    EXPECT_EQ(r.matching->front().verdict, c.verdict);
    EXPECT_EQ(r.matching->front().answered_function, std::optional<std::uint32_t>(0x1800));
    if (!c.stands) {
      ASSERT_EQ(testing::issue_codes(r.issues), std::vector<std::string>{"FUNCTION_MATCH_DISAGREES@output"});
      for (const char* n : {"0x3020", "0x1800", "0x1100", "0x3000"}) {
        EXPECT_NE(r.issues[0].reason.find(n), std::string::npos) << r.issues[0].reason;
      }
    }
  }
}

TEST(MatchingCheck, WhatIsNotJudged) {
  const AnalysisImage source = functions_at({0x1000});
  const AnalysisImage target = functions_at({0x1800});
  const BuildMatching matching = BuildMatching::from_pairs({seed(0x1000, 0x1900)});
  // An answer already held back, and a source RVA outside every function.
  LocatorResolution held = answered(0x1804, 0x1804);
  held.complete = false;
  ASSERT_TRUE(judge_answer_against_matching(matching, source, method_at(0x1008), target, held));
  EXPECT_FALSE(held.matching.has_value());
  LocatorResolution outside = answered(0x1804, 0x1804);
  ASSERT_TRUE(judge_answer_against_matching(matching, source, method_at(0x1f00), target, outside));
  EXPECT_TRUE(outside.complete);
  EXPECT_FALSE(outside.matching.has_value());
}

}  // namespace
}  // namespace kelbrin::analysis
