// A call answered on another build whose callee the matching has no partner
// for: judged by recursion and by the pairs among the callee's callers.
#include "analysis/locator/callee_consistency.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "analysis/locator/matching_check.h"
#include "locator_test_support.h"
#include "match_test_program.h"

namespace kelbrin::analysis {
namespace {

using testing::call_op;
using testing::constant_op;
using testing::ProgramFunction;

// Where the `op`-th operation of `function` lies in `built`.
std::uint32_t op_site(const testing::TestProgram& program, const testing::BuiltProgram& built,
                      const std::string& function, std::size_t op) {
  for (const ProgramFunction& f : program.functions) {
    if (f.name != function) continue;
    std::uint32_t at = built.start_of.at(function);
    for (std::size_t k = 0; k < op; ++k) at += testing::program_op_bytes(f.ops[k]);
    return at;
  }
  return 0;
}

// One answer of the call at `caller`'s op `op` for `callee`, on `source` and
// `target`, with the pairs `matched` (names in both) as seeds.
struct CallCase {
  const char* what;
  testing::TestProgram source, target;
  std::string caller;
  std::size_t op = 0;
  std::string callee, answered;
  std::vector<std::string> matched;
  bool stands = false;
  std::string named;                     // in the reason where held back
  std::vector<std::string> leaves = {};  // functions left out of both exception tables
  std::string code = "FUNCTION_MATCH_DISAGREES";  // of the issue where held back
};

void drop_entries(testing::BuiltProgram& built, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    std::erase_if(built.image.pdata_functions,
                  [&](const PdataFunction& f) { return f.begin == built.start_of.at(name); });
  }
}

LocatorResolution judged(const CallCase& c) {
  testing::BuiltProgram a = testing::build_test_program(c.source),
                        b = testing::build_test_program(c.target);
  drop_entries(a, c.leaves);
  drop_entries(b, c.leaves);
  std::vector<MatchedPair> pairs;
  for (const std::string& name : c.matched) {
    pairs.push_back({a.start_of.at(name), b.start_of.at(name), {MatchRoute::same_code}});
  }
  const BuildMatching matching = BuildMatching::from_pairs(pairs);
  const LocatorMethod method =
      testing::call_method(op_site(c.source, a, c.caller, c.op), a.start_of.at(c.callee));
  LocatorResolution r =
      testing::answered(op_site(c.target, b, c.caller, c.op), b.start_of.at(c.answered));
  FunctionExtentMemo memo;
  EXPECT_TRUE(judge_answer_against_matching(matching, a.image, method, b.image, r, &memo));
  return r;
}

ProgramFunction fn(std::string name, std::vector<testing::ProgramOp> ops) {
  return {std::move(name), std::move(ops)};
}

// X, a switch whose arms call the siblings S<k> in `order`.
ProgramFunction switch_of(const std::vector<int>& order) {
  std::vector<testing::ProgramOp> x{constant_op(9)};
  for (const int k : order) {
    x.push_back(call_op("S" + std::to_string(k)));
    x.push_back(constant_op(8));
  }
  return fn("X", std::move(x));
}

// E, an entry that calls every sibling S<k> in order (as a client's start
// may call each of its functions): matched, it calls on both builds the
// sibling a swapped call now reaches as much as the one it reached.
ProgramFunction entry_calling(int siblings) {
  std::vector<testing::ProgramOp> e{constant_op(7)};
  for (int k = 0; k < siblings; ++k) {
    e.push_back(call_op("S" + std::to_string(k)));
    e.push_back(constant_op(6));
  }
  return fn("E", std::move(e));
}

// The arms of a switch in order, and rotated by one in a rebuild.
std::pair<std::vector<int>, std::vector<int>> arms_reordered(int arms) {
  std::vector<int> order(static_cast<std::size_t>(arms));
  for (int k = 0; k < arms; ++k) order[static_cast<std::size_t>(k)] = k;
  std::vector<int> reordered = order;
  std::ranges::rotate(reordered, reordered.begin() + 1);
  return {order, reordered};
}

TEST(CalleeConsistency, AnUnpairedCalleeIsJudgedByRecursionAndByItsCallersPairs) {
  // Two siblings of one code but their constant, the callers A and B, and
  // X whose call of N1 is anchored.
  const auto siblings = [](std::vector<ProgramFunction> callers) {
    std::vector<ProgramFunction> fs{fn("N1", {constant_op(1)}), fn("N2", {constant_op(2)})};
    fs.insert(fs.end(), callers.begin(), callers.end());
    return testing::TestProgram{fs, {}, 0};
  };
  const testing::TestProgram both_call_n1 =
      siblings({fn("A", {call_op("N1")}), fn("B", {call_op("N1")}),
                fn("X", {constant_op(7), call_op("N1")})});
  const testing::TestProgram x_calls_n2 =
      siblings({fn("A", {call_op("N1")}), fn("B", {call_op("N1")}),
                fn("X", {constant_op(7), call_op("N2")})});
  const testing::TestProgram a_calls_n2 =
      siblings({fn("A", {call_op("N2")}), fn("B", {constant_op(3)}),
                fn("X", {constant_op(7), call_op("N1")})});
  const testing::TestProgram a_calls_n2_x_too =
      siblings({fn("A", {call_op("N2")}), fn("B", {constant_op(3)}),
                fn("X", {constant_op(7), call_op("N2")})});
  const testing::TestProgram b_and_x_call_n2 =
      siblings({fn("A", {call_op("N1")}), fn("B", {call_op("N2")}),
                fn("X", {constant_op(7), call_op("N2")})});
  const testing::TestProgram recursive{
      {fn("N1", {constant_op(1)}), fn("F", {constant_op(5), call_op("F"), call_op("N1")})}, {}, 0};
  const testing::TestProgram calls_on{
      {fn("N1", {constant_op(1)}), fn("F", {constant_op(5), call_op("N1"), call_op("N1")})}, {}, 0};
  const std::vector<CallCase> cases = {
      {"a recursive call answered by a call of another function",
       recursive,
       calls_on,
       "F",
       1,
       "F",
       "N1",
       {},
       false,
       "own function"},
      {"a call of another function answered by a recursive one",
       calls_on,
       recursive,
       "F",
       1,
       "N1",
       "F",
       {},
       false,
       "own function"},
      {"a recursive call answered recursively",
       recursive,
       recursive,
       "F",
       1,
       "F",
       "F",
       {},
       true,
       ""},
      {"the callee's matched callers call it still, not the answer",
       both_call_n1,
       x_calls_n2,
       "X",
       1,
       "N1",
       "N2",
       {"A", "B"},
       false,
       "does not call the answered"},
      {"the answer's matched callers called another in the source",
       a_calls_n2,
       a_calls_n2_x_too,
       "X",
       1,
       "N1",
       "N2",
       {"A"},
       false,
       "does not call the source build's"},
      {"the callee's matched callers call the answer",
       both_call_n1,
       both_call_n1,
       "X",
       1,
       "N1",
       "N1",
       {"A", "B"},
       true,
       ""},
      {"no caller matched, and the answer has a look-alike: nothing but the call ties it",
       both_call_n1,
       x_calls_n2,
       "X",
       1,
       "N1",
       "N2",
       {},
       false,
       "look-alikes",
       {},
       "FUNCTION_LOOKALIKE"},
      {"as many pairs for as against",
       both_call_n1,
       b_and_x_call_n2,
       "X",
       1,
       "N1",
       "N2",
       {"A", "B"},
       true,
       ""},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.what);
    const LocatorResolution r = judged(c);
    EXPECT_EQ(r.complete, c.stands);
    ASSERT_TRUE(r.matching && r.matching->size() == 2);
    EXPECT_EQ((*r.matching)[1].of, "callee");
    const bool contradicted = !c.stands && c.code == "FUNCTION_MATCH_DISAGREES";
    EXPECT_EQ((*r.matching)[1].verdict, contradicted ? "contradicts" : "uncorroborated");
    if (c.stands) continue;
    ASSERT_EQ(testing::issue_codes(r.issues), std::vector<std::string>{c.code + "@output"});
    EXPECT_NE(r.issues[0].reason.find(contradicted ? "the branch target lies in" : "the answered branch reaches"),
              std::string::npos)
        << r.issues[0].reason;
    EXPECT_NE(r.issues[0].reason.find(c.named), std::string::npos) << r.issues[0].reason;
  }
}

TEST(CalleeConsistency, ACalleeOutsideTheExceptionTableIsJudgedWhereAPairSpeaksAgainstIt) {
  const auto program = [](const char* b_calls, const char* x_calls) {
    return testing::TestProgram{
        {fn("N1", {constant_op(1)}), fn("N2", {constant_op(2)}), fn("A", {call_op("N1")}),
         fn("B", {call_op(b_calls)}), fn("X", {constant_op(7), call_op(x_calls)})},
        {},
        0};
  };
  struct Case {
    CallCase call;
    std::size_t written;  // judgements: the answer's, and the callee's where written
  };
  const std::vector<Case> cases = {
      {{"a leaf answered by another function's partner",
        program("N1", "N1"),
        program("N1", "N2"),
        "X",
        1,
        "N1",
        "N2",
        {"N2"},
        false,
        "pairs with the source build's",
        {"N1"}},
       2},
      {{"the callee's callers both keep calling it",
        program("N1", "N1"),
        program("N1", "N2"),
        "X",
        1,
        "N1",
        "N2",
        {"A", "B"},
        false,
        "does not call the answered",
        {"N1", "N2"}},
       2},
      {{"one caller's pair for it, one against",
        program("N1", "N1"),
        program("N2", "N2"),
        "X",
        1,
        "N1",
        "N2",
        {"A", "B"},
        true,
        "",
        {"N1", "N2"}},
       2},
      {{"no caller matched: its look-alike leaf holds it back",
        program("N1", "N1"),
        program("N1", "N2"),
        "X",
        1,
        "N1",
        "N2",
        {},
        false,
        "",
        {"N1", "N2"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call.what);
    const LocatorResolution r = judged(c.call);
    EXPECT_EQ(r.complete, c.call.stands);
    ASSERT_TRUE(r.matching.has_value());
    ASSERT_EQ(r.matching->size(), c.written);
    if (c.written == 1) continue;
    EXPECT_EQ(r.matching->back().of, "callee");
    EXPECT_EQ(r.matching->back().verdict, c.call.stands ? "uncorroborated" : "contradicts");
    if (c.call.stands) continue;
    ASSERT_EQ(testing::issue_codes(r.issues),
              std::vector<std::string>{"FUNCTION_MATCH_DISAGREES@output"});
    EXPECT_NE(r.issues[0].reason.find(c.call.named), std::string::npos) << r.issues[0].reason;
  }
}

// Families of look-alike siblings, each called by a few callers, one of
// which, X, calls another sibling on the target. Its call answered by the
// new sibling is held back wherever a caller of either is matched, and
// where none is (their look-alikes then leave the call alone to tell them
// apart), leaves outside the exception table as much as listed functions;
// its old sibling answered (a target where X kept its call) stands where a
// matched caller of it calls it on both builds.
TEST(CalleeConsistency, AChangedCallOfAFamilyIsHeldBackWhereACallerOfEitherSiblingIsMatched) {
  std::mt19937 random(20261229);
  for (int round = 0; round < 60; ++round) {
    const int siblings = 2 + static_cast<int>(random() % 4),
              callers = 1 + static_cast<int>(random() % 6);
    const int was = static_cast<int>(random() % siblings);
    const int now = (was + 1 + static_cast<int>(random() % (siblings - 1))) % siblings;
    std::vector<int> calls;  // the sibling each caller calls
    for (int k = 0; k < callers; ++k) calls.push_back(static_cast<int>(random() % siblings));
    // A third of the rounds, a matched entry calls every sibling too: it
    // ties none, so it neither keeps the old one nor lets the new one stand.
    const bool entry = round % 3 == 2;
    std::vector<std::string> matched;
    if (entry) matched.push_back("E");
    bool witness = false;  // a matched caller of `was` or `now`
    bool keeps = false;    // a matched caller of `was`
    for (int k = 0; k < callers; ++k) {
      if (random() % 2 == 0) continue;
      matched.push_back("C" + std::to_string(k));
      witness = witness || calls[k] == was || calls[k] == now;
      keeps = keeps || calls[k] == was;
    }
    const auto program = [&](int x_calls) {
      testing::TestProgram p;
      for (int s = 0; s < siblings; ++s)
        p.functions.push_back(fn("N" + std::to_string(s), {constant_op(100u + s)}));
      for (int k = 0; k < callers; ++k) {
        p.functions.push_back(
            fn("C" + std::to_string(k), {constant_op(k), call_op("N" + std::to_string(calls[k]))}));
      }
      p.functions.push_back(fn("X", {constant_op(9), call_op("N" + std::to_string(x_calls))}));
      if (entry) {
        std::vector<testing::ProgramOp> e{constant_op(7)};
        for (int s = 0; s < siblings; ++s) e.push_back(call_op("N" + std::to_string(s)));
        p.functions.push_back(fn("E", std::move(e)));
      }
      return p;
    };
    const std::string old_sibling = "N" + std::to_string(was),
                      new_sibling = "N" + std::to_string(now);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(siblings) +
                 " siblings, " + std::to_string(callers) + " callers, " +
                 std::to_string(matched.size()) + " matched" + (entry ? ", an entry among them" : ""));
    // Half the rounds, the siblings are leaves outside the exception table.
    std::vector<std::string> leaves;
    const bool leaf = round % 2 == 1;
    if (leaf) {
      for (int s = 0; s < siblings; ++s) leaves.push_back("N" + std::to_string(s));
    }
    const CallCase wrong{"",          program(was), program(now), "X", 1,     old_sibling,
                         new_sibling, matched,      !witness,     "",  leaves};
    EXPECT_FALSE(judged(wrong).complete);
    const CallCase right{"",          program(was), program(was), "X", 1,     old_sibling,
                         old_sibling, matched,      true,         "",  leaves};
    EXPECT_EQ(judged(right).complete, keeps);
  }
}

// A type switch whose arms call siblings that differ by a field loaded
// (one move more), the arms reordered in the rebuild, the matching silent
// on both: the anchored call now reaches the other sibling. First the
// trait of buf.exe's `(*Rand).Read` (`runtimeSource.read`, then
// `lockedSource.read`); then bodies, arms and the extra move placed
// variously. Where nothing ties a sibling to itself, its answer is held
// back whichever the call reaches; where each references a text of its
// own, the old sibling stands and the other is held back. A matched entry
// calling every sibling ties none but the one of the source callee's code:
// the old sibling stands, the other is held back.
TEST(CalleeConsistency, ASwitchsArmsReorderedSendTheCallToANearSibling) {
  std::mt19937 random(20261230);
  for (int round = 0; round < 40; ++round) {
    const bool trait = round == 0;
    const int body = trait ? 3 : 1 + static_cast<int>(random() % 5);
    const int extra_at = trait ? 1 : static_cast<int>(random() % (body + 1));
    const int arms = trait ? 2 : 2 + static_cast<int>(random() % 3);
    const int anchored = trait ? 0 : static_cast<int>(random() % arms);
    const bool own_texts = !trait && round % 2 == 0;
    const bool entry = !trait && round % 3 == 1;
    // Sibling k: the body, with k moves more (one more than the sibling before it).
    const auto sibling = [&](int k) {
      std::vector<testing::ProgramOp> ops;
      for (int i = 0; i < body; ++i) {
        if (i == extra_at) {
          for (int m = 0; m < k; ++m) ops.push_back(constant_op(50u + m));
        }
        ops.push_back(constant_op(10u + i));
      }
      if (extra_at == body) {
        for (int m = 0; m < k; ++m) ops.push_back(constant_op(50u + m));
      }
      if (own_texts) ops.push_back(testing::text_op(static_cast<std::uint32_t>(k)));
      return fn("S" + std::to_string(k), std::move(ops));
    };
    const auto program = [&](const std::vector<int>& order) {
      testing::TestProgram p;
      for (int k = 0; k < arms; ++k) {
        p.functions.push_back(sibling(k));
        p.texts.push_back("sibling " + std::to_string(k));
      }
      p.functions.push_back(fn("U", {constant_op(77), constant_op(78)}));
      p.functions.push_back(switch_of(order));
      if (entry) p.functions.push_back(entry_calling(arms));
      return p;
    };
    const auto [order, reordered] = arms_reordered(arms);
    const std::size_t op = 1 + 2 * static_cast<std::size_t>(anchored);
    const std::string was = "S" + std::to_string(order[anchored]), now = "S" + std::to_string(reordered[anchored]);
    std::vector<std::string> matched = round % 3 == 0 ? std::vector<std::string>{"U"} : std::vector<std::string>{};
    if (entry) matched.push_back("E");
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(arms) + " arms, the call of " + was +
                 " now of " + now + (own_texts ? ", each sibling with a text of its own" : "") +
                 (entry ? ", a matched entry calling every sibling" : ""));
    const CallCase wrong{"", program(order), program(reordered), "X", op, was, now, matched, false, "look-alikes",
                         {},  "FUNCTION_LOOKALIKE"};
    const LocatorResolution held = judged(wrong);
    EXPECT_FALSE(held.complete);
    ASSERT_EQ(testing::issue_codes(held.issues), std::vector<std::string>{"FUNCTION_LOOKALIKE@output"});
    EXPECT_NE(held.issues[0].reason.find("the answered branch reaches"), std::string::npos) << held.issues[0].reason;
    // The entry ties the sibling the call kept: of all it calls, that one's
    // code is the source callee's.
    const CallCase right{"", program(order), program(order), "X", op, was, was, matched, own_texts || entry, ""};
    EXPECT_EQ(judged(right).complete, own_texts || entry);
  }
}

// The same switch where the siblings differ by more than one instruction,
// so no two are look-alikes (another compiler's arms: clang's leaves of a
// generated client read a field more through a `lea` for an `add`, a move
// and an add more). A call the rebuild sent to another sibling reaches code
// no closer to the source's callee than the sibling the caller calls
// elsewhere: held back; the call kept reaches the closest and stands. First
// that generated client's two leaves; then siblings of 2 to 4 moves apart,
// leaves or listed, more arms, a switch that is a leaf itself, and a
// matched entry calling every sibling, which ties the swapped call to none.
TEST(CalleeConsistency, ASwappedCallReachingASiblingOfOtherCodeIsHeldBackUnlessItsCodeIsTheClosest) {
  std::mt19937 random(20270101);
  for (int round = 0; round < 40; ++round) {
    const bool trait = round == 0;
    const int spread = trait ? 2 : 2 + static_cast<int>(random() % 3);
    const int arms = trait ? 2 : 2 + static_cast<int>(random() % 3);
    const int anchored = trait ? 0 : static_cast<int>(random() % arms);
    const bool leaf = trait || round % 2 == 1;
    const bool entry = !trait && round % 3 == 1;
    // Sibling k: a body of 3, with `spread` moves more than the sibling before it.
    const auto sibling = [&](int k) {
      std::vector<testing::ProgramOp> ops{constant_op(10), constant_op(11)};
      for (int m = 0; m < k * spread; ++m) ops.push_back(constant_op(50u + m));
      ops.push_back(constant_op(12));
      return fn("S" + std::to_string(k), std::move(ops));
    };
    const auto program = [&](const std::vector<int>& order) {
      testing::TestProgram p;
      for (int k = 0; k < arms; ++k) p.functions.push_back(sibling(k));
      p.functions.push_back(switch_of(order));
      if (entry) p.functions.push_back(entry_calling(arms));
      return p;
    };
    const auto [order, reordered] = arms_reordered(arms);
    std::vector<std::string> leaves;
    for (int k = 0; leaf && k < arms; ++k) leaves.push_back("S" + std::to_string(k));
    const bool leaf_switch = round % 4 == 3;
    if (leaf_switch) leaves.push_back("X");
    const std::size_t op = 1 + 2 * static_cast<std::size_t>(anchored);
    const std::string was = "S" + std::to_string(order[anchored]), now = "S" + std::to_string(reordered[anchored]);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(arms) + " arms " + std::to_string(spread) +
                 " moves apart" + (leaf ? ", leaves" : "") + (leaf_switch ? ", the switch a leaf" : "") +
                 (entry ? ", a matched entry calling every sibling" : "") + ", the call of " + was + " now of " + now);
    const std::vector<std::string> matched = entry ? std::vector<std::string>{"E"} : std::vector<std::string>{};
    const CallCase wrong{"", program(order), program(reordered), "X", op, was, now, matched, false, "", leaves};
    const LocatorResolution held = judged(wrong);
    EXPECT_FALSE(held.complete);
    ASSERT_EQ(testing::issue_codes(held.issues), std::vector<std::string>{"FUNCTION_LOOKALIKE@output"});
    EXPECT_NE(held.issues[0].reason.find("no closer in code"), std::string::npos) << held.issues[0].reason;
    const CallCase right{"", program(order), program(order), "X", op, was, was, matched, true, "", leaves};
    EXPECT_TRUE(judged(right).complete);
  }
  // A callee that grew, beside a small callee of its caller that kept its
  // code: that one is as close to the old callee's code as the grown one,
  // and closer still to its own, so it is no rival and the answer stands;
  // where the caller's other callee is new, of the old callee's code,
  // nothing explains it.
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "its caller's other callee kept" : "its caller's other callee new");
    const auto program = [&](bool grown, const std::string& other) {
      std::vector<testing::ProgramOp> grew{constant_op(10), constant_op(11)};
      for (int m = 0; grown && m < 12; ++m) grew.push_back(constant_op(60u + m));
      return testing::TestProgram{{fn("G", std::move(grew)), fn("H", {constant_op(20)}), fn("N", {constant_op(21), constant_op(22)}),
                                   fn("X", {constant_op(9), call_op("G"), constant_op(8), call_op(other)})},
                                  {},
                                  0};
    };
    const CallCase c{"", program(false, "H"), program(true, kept ? "H" : "N"), "X", 1, "G", "G", {}, kept, "",
                     {"G", "H", "N"}};
    EXPECT_EQ(judged(c).complete, kept);
  }
}

}  // namespace
}  // namespace kelbrin::analysis
