// A window the whole target does not tell apart, re-located inside the
// partner of its source function that a matching (made from known pairs)
// proves, or left refused.
#include "analysis/locator/partner_relocation.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/locator/matching_check.h"
#include "instruction_test_image.h"
#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

// mov eax,[rcx+8]; add eax,[rdx+0xc]; shl eax,3; xor eax,0x12345678
const std::string window = "8b 41 08 03 42 0c c1 e0 03 35 78 56 34 12";

struct Laid {
  std::uint32_t at;
  std::string code;
  bool leaf = false;  // outside the exception table
};

// Functions of `code` in a .text at 0x1000 of int3 bytes.
AnalysisImage code_image(const std::vector<Laid>& functions) {
  Bytes text(0x1000, 0xcc);
  std::vector<PdataFunction> pdata;
  for (const Laid& f : functions) {
    const Bytes b = hex_bytes(f.code);
    std::ranges::copy(b, text.begin() + (f.at - 0x1000));
    if (!f.leaf) pdata.push_back({f.at, f.at + static_cast<std::uint32_t>(b.size()), 0});
  }
  return testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}}, pdata);
}

LocatorMethod window_method() {
  LocatorMethod method = testing::load(
      std::string(R"({"schema":"kelbrin.locator.v2","id":"f","version":1,)"
                  R"("output":{"kind":"module_rva","width":64,"signed":false},"steps":[)"
                  R"({"kind":"bytes","id":"match","domain":{"kind":"executable"},"pattern":")") +
      window + R"("},{"kind":"extract","id":"output","input":"match","operand":"match"}]})");
  method.source = LocatorSource{{}, {}, 0x1000, std::nullopt};
  return method;
}

MatchedPair called(std::uint32_t source, std::uint32_t target) {
  return {source, target, {MatchRoute::kth_call, 0x1100, 0x1c00, 1}};
}

// Paired by its place beside the pair of 0x1100 and 0x1c00.
MatchedPair placed(std::uint32_t source, std::uint32_t target) {
  return {source, target, {MatchRoute::neighbours, 0x1100, 0x1c00, 0}};
}

// The source function holds the window once; on the target the window is
// in 0x1800 (the code after it changed) and in 0x1900, another function,
// so the whole target finds it twice. 0x1a00 holds it twice itself.
TEST(PartnerRelocation, OnlyAProvenPartnerHoldingTheWindowOnceAnswers) {
  const AnalysisImage source = code_image({{0x1000, window + " c3"}});
  const AnalysisImage target = code_image({{0x1800, window + " 83 c0 01 c3"},
                                           {0x1900, window + " 83 e8 01 c3"},
                                           {0x1a00, window + " " + window + " c3"}});
  struct Case {
    const char* what;
    BuildMatching matching;
    std::optional<RvaRange> answer;  // the partner answering (at its start); none: refused as before
    const char* route = "kth-call";  // the pair's own
  };
  const MatchedPair one_code{0x1100, 0x1c00, {MatchRoute::same_code, 0, 0, 0}};
  const Case cases[] = {
      {"the partner holds it once", BuildMatching::from_pairs({called(0x1000, 0x1800)}), RvaRange{0x1800, 0x1812}},
      {"the other function is the partner", BuildMatching::from_pairs({called(0x1000, 0x1900)}), RvaRange{0x1900, 0x1912}},
      {"the source function's routes disagree",
       BuildMatching::from_pairs({}, {{0x1000, 0x1800, MatchRoute::kth_call, 0x1900, MatchRoute::same_code, 0}}),
       std::nullopt},
      {"two source functions claim the partner",
       BuildMatching::from_pairs({}, {{0x1000, 0x1800, MatchRoute::kth_call, 0x1800, MatchRoute::callers, 0x1100}}),
       std::nullopt},
      {"the source function is unpaired", BuildMatching::from_pairs({called(0x1100, 0x1800)}), std::nullopt},
      {"the partner holds it twice", BuildMatching::from_pairs({called(0x1000, 0x1a00)}), std::nullopt},
      {"the partner is placed beside a pair told by a call",
       BuildMatching::from_pairs({placed(0x1000, 0x1800), called(0x1100, 0x1c00)}), RvaRange{0x1800, 0x1812},
       "neighbours"},
      {"the partner is placed beside a pair of one code",
       BuildMatching::from_pairs({placed(0x1000, 0x1800), one_code}), std::nullopt},
      {"the partner is placed beside no pair", BuildMatching::from_pairs({placed(0x1000, 0x1800)}), std::nullopt},
      {"the partner is paired by its code alone",
       BuildMatching::from_pairs({{0x1000, 0x1800, {MatchRoute::same_code, 0, 0, 0}}}), std::nullopt},
  };
  const LocatorMethod method = window_method();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::MemoryFiles files;
    auto r = resolve_locator(files, target, method);
    ASSERT_TRUE(r) << display_error(r.error());
    ASSERT_FALSE(r->complete);
    ASSERT_TRUE(relocatable_inside_partner(method, *r)) << ::testing::PrintToString(testing::issue_codes(r->issues));
    const LocatorResolution refused = *r;
    ASSERT_TRUE(relocate_inside_partner(c.matching, files, source, method, target, *r));
    if (!c.answer) {
      EXPECT_EQ(*r, refused) << "left as it was";
      continue;
    }
    ASSERT_TRUE(r->complete) << ::testing::PrintToString(testing::issue_codes(r->issues));
    EXPECT_EQ(r->value->rva, c.answer->start);
    EXPECT_EQ(r->steps.front().ranges, std::vector<RvaRange>{*c.answer}) << "searched inside the partner only";
    ASSERT_TRUE(r->matching && r->matching->size() == 1);
    const MatchJudgement& j = r->matching->front();
    EXPECT_EQ(j.verdict, "agrees");
    ASSERT_GE(j.evidence.size(), 2u) << "the way inside, then the pair's chain";
    EXPECT_EQ(j.evidence[0], (MatchEvidenceStep{"inside-partner", 0x1000, c.answer->start, 0}));
    EXPECT_EQ(j.evidence[1].route, c.route);
    EXPECT_EQ(j.evidence.back().route, "kth-call");
  }
}

// A caller's call names its callee only where the caller calls no near
// look-alike of it too: a rebuild may swap the two calls, and then the
// call's place pairs the source function with its look-alike's partner.
// Many instances in one build, each its own window (its xor constant), a
// look-alike one instruction of the add, sub, lea, mov and xor class more
// at a random place inside it, called before or after it; the first is
// buf.exe 1.30.0 -> 1.76.0's `(*Rand).Read`, whose calls of
// `(*lockedSource).read` and `(*runtimeSource).read` (one field load
// more) swapped places.
TEST(PartnerRelocation, ACallsPlaceIsNoPartnerWhereTheCallerCallsANearLookalikeToo) {
  const std::vector<std::string> body = {"8b 41 08", "03 42 0c", "c1 e0 03"};  // then xor eax,<constant>
  const std::vector<std::string> one_more = {"8b 52 10", "83 c1 04", "48 8d 49 08", "31 d2", "83 ea 02"};
  const auto hex_byte = [](std::uint32_t v) {
    constexpr char digits[] = "0123456789abcdef";
    return std::string{digits[(v >> 4) & 0xf], digits[v & 0xf]};
  };
  const auto rel32 = [&](std::uint32_t site, std::uint32_t to) {
    const auto v = static_cast<std::uint32_t>(to - (site + 5));
    std::string out;
    for (int k = 0; k < 4; ++k) out += std::string(k == 0 ? "" : " ") + hex_byte((v >> (8 * k)) & 0xff);
    return out;
  };
  constexpr int instances = 16;
  // Instance i: its function at 0x1000 + 0x100 i, the other callee at +0x40
  // (a near look-alike, or code of its own), their caller at +0x80; on the
  // target the function's partner at 0x1000 + 0x100 i and the window once
  // more at +0x40.
  const auto window_of = [&](int i) {
    std::string w;
    for (const std::string& x : body) w += x + " ";
    return w + "35 " + hex_byte(0x10 + i) + " 56 34 12";
  };
  // Variants: the caller calls a near look-alike too; it calls another
  // function; it calls another function in the source while on the target
  // it calls, besides the partner, a function as close to the source's.
  for (const int variant : {0, 1, 2}) {
    const bool alike = variant == 0, doubted = variant != 1;
    SCOPED_TRACE(variant == 0   ? "the caller calls a near look-alike too"
                 : variant == 1 ? "the caller calls another function"
                                : "the target's caller calls a function as close to the source's");
    std::mt19937 rng(alike ? 1 : 2);
    std::vector<Laid> from, to;
    std::vector<MatchedPair> pairs;
    for (int i = 0; i < instances; ++i) {
      const std::uint32_t f = 0x1000 + 0x100 * static_cast<std::uint32_t>(i), other = f + 0x40, caller = f + 0x80;
      std::vector<std::string> near = {body[0], body[1], body[2], "35 " + hex_byte(0x10 + i) + " 56 34 12"};
      // buf's: the field load one more after the first instruction.
      near.insert(near.begin() + (i == 0 ? 1 : 1 + static_cast<long>(rng() % 3)),
                  one_more[i == 0 ? 0 : rng() % one_more.size()]);
      std::string near_code;
      for (const std::string& x : near) near_code += x + " ";
      const bool first = i == 0 || rng() % 2 == 0;  // whether the function's call comes first
      const std::uint32_t a = first ? f : other, b = first ? other : f;
      from.push_back({f, window_of(i) + " c3"});
      from.push_back({other, alike ? near_code + "c3" : "31 c0 ff c0 c3"});
      from.push_back({caller, "e8 " + rel32(caller, a) + " e8 " + rel32(caller + 5, b) + " c3"});
      to.push_back({f, window_of(i) + " 83 c0 01 c3"});
      to.push_back({f + 0x40, window_of(i) + " 83 e8 01 c3"});
      if (variant == 2) {
        const std::uint32_t c = first ? f : f + 0x40, d = first ? f + 0x40 : f;
        to.push_back({caller, "e8 " + rel32(caller, c) + " e8 " + rel32(caller + 5, d) + " c3"});
      }
      pairs.push_back({f, f, {MatchRoute::kth_call, caller, caller, first ? 0u : 1u}});
    }
    const AnalysisImage source = code_image(from), target = code_image(to);
    const BuildMatching matching = BuildMatching::from_pairs(pairs);
    for (int i = 0; i < instances; ++i) {
      SCOPED_TRACE("instance " + std::to_string(i));
      const std::uint32_t f = 0x1000 + 0x100 * static_cast<std::uint32_t>(i);
      LocatorMethod method = window_method();
      std::get<BytesStep>(method.steps.front()).pattern = window_of(i);
      method.source->rva = f;
      testing::MemoryFiles files;
      auto r = resolve_locator(files, target, method);
      ASSERT_TRUE(r) << display_error(r.error());
      ASSERT_TRUE(relocatable_inside_partner(method, *r)) << ::testing::PrintToString(testing::issue_codes(r->issues));
      const LocatorResolution refused = *r;
      ASSERT_TRUE(relocate_inside_partner(matching, files, source, method, target, *r));
      if (doubted) {
        EXPECT_EQ(*r, refused) << "left as it was";
      } else {
        ASSERT_TRUE(r->complete) << ::testing::PrintToString(testing::issue_codes(r->issues));
        EXPECT_EQ(r->value->rva, f);
      }
      // An answer its measures alone held back is proved by the same rule.
      LocatorResolution agreed;
      agreed.complete = true;
      agreed.matching.emplace();
      agreed.matching->push_back({"answer", "agrees", f, f, f, {}});
      LookalikeTables tables;
      FunctionExtentMemo memo;
      SearchBudget budget{.limit = max_method_comparisons, .kind = &method_budget_kind};
      PartnerEvidence evidence{source, target, tables, memo, budget};
      EXPECT_EQ(matching_proves_answer(matching, method, agreed, evidence), !doubted);
      // The caller's call answered on the target (its caller unpaired): the
      // callee's pair is that call's place, and the target holds a near
      // look-alike of the answered callee, so where the caller calls a near
      // look-alike too nothing but the call tells the callee.
      const std::uint32_t site = f + 0x80 + (pairs[static_cast<std::size_t>(i)].step.ordinal == 0 ? 0 : 5);
      const LocatorMethod call = testing::call_method(site, f);
      LocatorResolution at_call = testing::answered(f + 0x80, f);
      ASSERT_TRUE(judge_answer_against_matching(matching, source, call, target, at_call));
      EXPECT_EQ(at_call.complete, !doubted) << ::testing::PrintToString(testing::issue_codes(at_call.issues));
      if (doubted) {
        EXPECT_EQ(testing::issue_codes(at_call.issues), std::vector<std::string>{"FUNCTION_LOOKALIKE@output"}) << (at_call.issues.empty() ? "" : at_call.issues.front().reason);
      }
    }
  }
  // The caller's call answered where the answered callee holds the source
  // callee's very code: its code tells it, unless a look-alike of it in the
  // target is as close to the source callee.
  {
    const std::string near_code = "8b 41 08 8b 52 10 03 42 0c c1 e0 03 35 10 56 34 12 c3";
    const AnalysisImage source = code_image({{0x1000, window_of(0) + " c3"},
                                             {0x1040, near_code},
                                             {0x1080, "e8 7b ff ff ff e8 b6 ff ff ff c3"}});
    const BuildMatching matching =
        BuildMatching::from_pairs({{0x1000, 0x1000, {MatchRoute::kth_call, 0x1080, 0x1080, 0}}});
    const LocatorMethod call = testing::call_method(0x1080, 0x1000);
    struct Case {
      const char* what;
      std::string look_alike;  // the target's function at 0x1040
      bool stands;
    };
    const Case cases[] = {
        {"its look-alike's code another", near_code, true},
        {"its look-alike's code the same", window_of(0) + " c3", false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const AnalysisImage target = code_image({{0x1000, window_of(0) + " c3"}, {0x1040, c.look_alike}});
      LocatorResolution at_call = testing::answered(0x1080, 0x1000);
      ASSERT_TRUE(judge_answer_against_matching(matching, source, call, target, at_call));
      EXPECT_EQ(at_call.complete, c.stands) << ::testing::PrintToString(testing::issue_codes(at_call.issues));
    }
  }
  // A pair proved otherwise is a partner beside the look-alike.
  const std::string near = "8b 41 08 8b 52 10 03 42 0c c1 e0 03 35 10 56 34 12 c3";
  const AnalysisImage source = code_image({{0x1000, window_of(0) + " c3"},
                                           {0x1040, near},
                                           {0x1080, "e8 7b ff ff ff e8 b6 ff ff ff c3"}});
  const AnalysisImage target = code_image({{0x1000, window_of(0) + " 83 c0 01 c3"}, {0x1040, window_of(0) + " 83 e8 01 c3"}});
  LocatorMethod method = window_method();
  std::get<BytesStep>(method.steps.front()).pattern = window_of(0);
  testing::MemoryFiles files;
  auto r = resolve_locator(files, target, method);
  ASSERT_TRUE(r) << display_error(r.error());
  ASSERT_TRUE(relocate_inside_partner(BuildMatching::from_pairs({{0x1000, 0x1000, {MatchRoute::own_text, 0, 0, 0}}}),
                                      files, source, method, target, *r));
  EXPECT_TRUE(r->complete) << ::testing::PrintToString(testing::issue_codes(r->issues));
}

// The window (`window` and two instructions after it) is found nowhere on
// the target: the instruction after `window` changed in each function. Its
// longest prefix found inside the partner answers where it holds at least
// four instructions, matches once there, at the partner's start (the
// source's window starts its function), and once in the source function.
TEST(PartnerRelocation, AWindowFoundNowhereAnswersByItsPrefixInsideThePartner) {
  const std::string after = " 83 c0 05 d1 e8";    // add eax,5; shr eax,1
  const std::string changed = " 83 c0 07 d1 e8";  // add eax,7; shr eax,1
  LocatorMethod method = window_method();
  std::get<BytesStep>(method.steps.front()).pattern = window + after;
  const AnalysisImage once = code_image({{0x1000, window + after + " c3"}});
  const AnalysisImage twice = code_image({{0x1000, window + after + " " + window + " c3"}});
  const AnalysisImage target = code_image({{0x1800, window + changed + " c3"},
                                           {0x1900, "90 " + window + changed + " c3"},
                                           {0x1a00, window + changed + " " + window + " c3"},
                                           // shl eax,4: the third instruction changed too
                                           {0x1b00, "8b 41 08 03 42 0c c1 e0 04 35 78 56 34 12" + changed + " c3"}});
  struct Case {
    const char* what;
    const AnalysisImage& source;
    std::uint32_t partner;
    bool answered;
  };
  const Case cases[] = {
      {"its first four instructions at the partner's start", once, 0x1800, true},
      {"found past the partner's start", once, 0x1900, false},
      {"found twice inside the partner", once, 0x1a00, false},
      {"fewer than four instructions found", once, 0x1b00, false},
      {"the prefix is twice in the source function", twice, 0x1800, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::MemoryFiles files;
    auto r = resolve_locator(files, target, method);
    ASSERT_TRUE(r) << display_error(r.error());
    ASSERT_EQ(testing::issue_codes(r->issues),
              (std::vector<std::string>{"LOCATOR_NO_MATCH@match", "LOCATOR_NO_MATCH@output"}));
    const LocatorResolution refused = *r;
    ASSERT_TRUE(relocate_inside_partner(BuildMatching::from_pairs({called(0x1000, c.partner)}), files, c.source,
                                        method, target, *r));
    if (!c.answered) {
      EXPECT_EQ(*r, refused) << "left as it was";
      continue;
    }
    ASSERT_TRUE(r->complete) << ::testing::PrintToString(testing::issue_codes(r->issues));
    EXPECT_EQ(r->value->rva, c.partner);
    ASSERT_TRUE(r->matching && r->matching->size() == 1);
    EXPECT_EQ(r->matching->front().evidence.front(), (MatchEvidenceStep{"inside-partner", 0x1000, c.partner, 0}));
  }
}

// A call found inside the partner answers its callee only where the
// matching pairs that callee with the source's: the call may go elsewhere
// now. node.exe 24.12.0 -> 26.0.0: `napi_type_tag_object` calls the new
// `v8::External::Value(tag)` where it called `Value()`, a leaf kept under
// its name as a jump to the new one, which the matching never pairs.
TEST(PartnerRelocation, ACallFoundInsideThePartnerAnswersOnlyACalleeItPairs) {
  // call <callee>; mov eax,[rcx+8]; add eax,[rdx+0xc]; xor eax,0x12345678
  const std::string tail = " 8b 41 08 03 42 0c 35 78 56 34 12 c3";
  LocatorMethod method = window_method();
  std::get<BytesStep>(method.steps.front()).pattern = "e8 ?? ?? ?? ?? 8b 41 08 03 42 0c 35 78 56 34 12";
  std::get<ExtractStep>(method.steps.back()).operand = "branch";
  method.source->value = "0x1400";
  // The callee at 0x1400 (a leaf of the exception table or not); on the
  // target the call at 0x1800 goes to 0x1c00, the old callee at 0x1e00 a
  // jump there, and 0x1900 holds the window too.
  const auto source = [&](bool leaf) {
    return code_image({{0x1000, "e8 fb 03 00 00" + tail}, {0x1400, "8b 01 c3", leaf}});
  };
  const AnalysisImage target = code_image({{0x1800, "e8 fb 03 00 00" + tail},
                                           {0x1900, "e8 fb 02 00 00" + tail},
                                           {0x1c00, "8b 01 83 c2 01 c3"},
                                           {0x1e00, "31 d2 e9 f9 fd ff ff"}});
  struct Case {
    const char* what;
    bool leaf;
    std::vector<MatchedPair> pairs;
    bool answered;
  };
  const Case cases[] = {
      {"the source's callee a leaf the matching never pairs", true, {called(0x1000, 0x1800)}, false},
      {"the source's callee unpaired", false, {called(0x1000, 0x1800)}, false},
      {"the source's callee paired with the answered one", false, {called(0x1000, 0x1800), called(0x1400, 0x1c00)},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AnalysisImage from = source(c.leaf);
    testing::MemoryFiles files;
    auto r = resolve_locator(files, target, method);
    ASSERT_TRUE(r) << display_error(r.error());
    ASSERT_TRUE(relocatable_inside_partner(method, *r)) << ::testing::PrintToString(testing::issue_codes(r->issues));
    const LocatorResolution refused = *r;
    const Result<void> relocated =
        relocate_inside_partner(BuildMatching::from_pairs(c.pairs), files, from, method, target, *r);
    ASSERT_TRUE(relocated) << display_error(relocated.error());
    if (!c.answered) {
      EXPECT_EQ(*r, refused) << "left as it was";
      continue;
    }
    ASSERT_TRUE(r->complete) << ::testing::PrintToString(testing::issue_codes(r->issues));
    EXPECT_EQ(r->value->value, "0x1c00");
  }
}

}  // namespace
}  // namespace kelbrin::analysis
