// Answers on another build judged against a whole-build matching made from
// known pairs: what stands, what is held back and what each names.
#include "analysis/locator/matching_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/function_match/match_verdict.h"
#include "instruction_test_image.h"
#include "locator_test_support.h"
#include "match_test_program.h"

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

// An answer in a leaf (no exception-table entry): the matching pairs no
// leaf, yet where the answer lies in a function it proves the partner of
// another source function, or where the leaf's callers' partners do not
// call the answer (a body moved into a helper), the answer is held back;
// elsewhere it stands, saying so.
TEST(MatchingCheck, AnAnswerInALeafIsHeldBackWhereTheMatchingSpeaksAgainstIt) {
  // The source: 0x1000 (listed) calls the leaf at 0x1300; 0x1100 listed.
  // The target: 0x1800 (listed) calls the leaf at 0x1d00; 0x1900 and
  // 0x1b00 listed; a leaf at 0x1c00 nothing calls.
  const auto build = [](std::vector<std::pair<std::uint32_t, const char*>> code, std::vector<PdataFunction> pdata) {
    Bytes text(0x1000, 0xcc);
    for (const auto& [at, bytes] : code) std::ranges::copy(testing::hex_bytes(bytes), text.begin() + (at - 0x1000));
    return testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}}, std::move(pdata));
  };
  const char* leaf = "b8 01 00 00 00 c3";
  const AnalysisImage source =
      build({{0x1000, "e8 fb 02 00 00 c3"}, {0x1300, leaf}}, {{0x1000, 0x1020, 0}, {0x1100, 0x1120, 0}});
  const AnalysisImage target =
      build({{0x1800, "e8 fb 04 00 00 c3"}, {0x1b00, leaf}, {0x1c00, leaf}, {0x1d00, leaf}},
            {{0x1800, 0x1820, 0}, {0x1900, 0x1920, 0}, {0x1b00, 0x1b06, 0}});
  const BuildMatching matching = BuildMatching::from_pairs({seed(0x1000, 0x1800), seed(0x1100, 0x1b00)});
  const struct {
    std::uint32_t answer;
    const char* verdict;
    bool stands;
    const char* named;  // in the issue's reason
  } cases[] = {
      {0x1b00, "contradicts", false, "0x1100"},
      {0x1c00, "contradicts", false, "0x1800"},
      {0x1d00, "uncorroborated", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    LocatorResolution r = answered(c.answer, c.answer);
    ASSERT_TRUE(judge_answer_against_matching(matching, source, method_at(0x1300, "instruction"), target, r));
    EXPECT_EQ(r.complete, c.stands);
    ASSERT_TRUE(r.matching && r.matching->size() == 1);
    EXPECT_EQ(r.matching->front().of, "answer");
    EXPECT_EQ(r.matching->front().verdict, c.verdict);
    EXPECT_EQ(r.matching->front().source_function, 0x1300u);
    if (!c.stands) {
      ASSERT_EQ(testing::issue_codes(r.issues), std::vector<std::string>{"FUNCTION_MATCH_DISAGREES@output"});
      EXPECT_NE(r.issues[0].reason.find(c.named), std::string::npos) << r.issues[0].reason;
    }
  }
}

// A function answered at the function the matching pairs it with by its
// code alone, or a leaf's (which the matching pairs with none), judged by
// its callers. First the generated client's body
// moved into a helper: the source's K, called by U (twice) and by an entry
// E that calls every function; the target's K a cache that calls the new
// H, which holds K's code, U calling K, E calling H, K and U. The answer at
// H is held back: U's partner calls K in its stead, and E, which calls H
// and K alike, tells neither; so too where both are leaves and a caller
// of H stands beside U. Then callers at random: the name keeps n of
// them and the body m more that call it on both builds; a function whose
// callers' pairs count against it more than for it (a leaf's, as many) is
// held back; one whose callers kept calling it stands, as does one whose
// changed callers are outweighed by others kept.
TEST(MatchingCheck, AnAnswerPairedByItsCodeAloneIsJudgedByItsCallers) {
  using testing::call_op;
  using testing::constant_op;
  using testing::ProgramFunction;
  std::mt19937 random(20270101);
  for (int round = 0; round < 30; ++round) {
    const bool first = round == 0;
    // Then the leaves' case the entry decides: one caller of each kind.
    const bool second = round == 2;
    const bool moved = first || round % 2 == 0;  // the body moved into H, the name a cache calling it
    int changed = first ? 1 : static_cast<int>(random() % 3);  // callers of the name only
    int kept = first ? 0 : static_cast<int>(random() % 3);     // callers of the body on both
    if (second) changed = kept = 1;
    const bool entry = first || second || round % 3 == 0;
    const bool leaf = !first && round % 4 == 2;  // the body a leaf on both builds
    const auto program = [&](bool target) {
      testing::TestProgram p;
      const std::vector<testing::ProgramOp> body{constant_op(11), constant_op(12), constant_op(13)};
      const bool split = target && moved;
      if (split) {
        p.functions.push_back(ProgramFunction{"H", body, false, leaf});
        p.functions.push_back(ProgramFunction{"K", {constant_op(90), call_op("H"), constant_op(91)}});
      } else {
        p.functions.push_back(ProgramFunction{"K", body, false, leaf});
      }
      // Callers that call the name: on a moved target they call the cache.
      for (int k = 0; k < changed; ++k) {
        p.functions.push_back(ProgramFunction{"U" + std::to_string(k),
                                              {constant_op(20u + k), call_op("K"), constant_op(30u + k), call_op("K")}});
      }
      // Callers of the body: on a moved target they call H.
      for (int k = 0; k < kept; ++k) {
        p.functions.push_back(ProgramFunction{"V" + std::to_string(k), {constant_op(40u + k), call_op(split ? "H" : "K")}});
      }
      if (entry) {
        std::vector<testing::ProgramOp> e{constant_op(7)};
        for (const ProgramFunction& f : std::vector<ProgramFunction>(p.functions)) e.push_back(call_op(f.name));
        p.functions.push_back(ProgramFunction{"E", std::move(e)});
      }
      return p;
    };
    const testing::BuiltProgram a = testing::build_test_program(program(false)),
                                b = testing::build_test_program(program(true));
    const std::string partner = moved ? "H" : "K";
    // The matching pairs no leaf.
    std::vector<MatchedPair> pairs;
    if (!leaf) pairs.push_back(seed(a.start_of.at("K"), b.start_of.at(partner)));
    for (const auto& [name, start] : a.start_of) {
      if (name != "K") pairs.push_back(seed(start, b.start_of.at(name)));
    }
    const BuildMatching matching = BuildMatching::from_pairs(pairs);
    // Held back where the callers' pairs count against more than for; a
    // leaf's where as many do, and one.
    const bool held = moved && (leaf ? changed > 0 && changed >= kept : changed > kept);
    SCOPED_TRACE("round " + std::to_string(round) + (moved ? ": moved" : ": kept") + ", " + std::to_string(changed) +
                 " callers of the name, " + std::to_string(kept) + " of the body" + (entry ? ", an entry" : "") +
                 (leaf ? ", leaves" : ""));
    const std::uint32_t answer = b.start_of.at(partner);
    LocatorResolution r = answered(answer, answer);
    FunctionExtentMemo memo;
    ASSERT_TRUE(judge_answer_against_matching(matching, a.image, method_at(a.start_of.at("K"), "instruction"),
                                              b.image, r, &memo));
    EXPECT_EQ(r.complete, !held);
    if (held) {
      ASSERT_EQ(testing::issue_codes(r.issues), std::vector<std::string>{"FUNCTION_MATCH_DISAGREES@output"});
      EXPECT_NE(r.issues[0].reason.find(leaf ? "no exception-table entry" : "by its code alone"), std::string::npos)
          << r.issues[0].reason;
    }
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
