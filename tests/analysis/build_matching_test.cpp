// The whole-build matching: seeds, each propagation route, routes that
// disagree, and renumbered builds made at random where every pair made must
// be right.
#include "analysis/function_match/build_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "analysis/function_match/match_verdict.h"
#include "analysis/matches/matching_export.h"
#include "json/writer.h"
#include "match_test_program.h"

namespace kelbrin::analysis {
namespace {

using namespace testing;

ProgramFunction fn(std::string name, std::vector<ProgramOp> ops, bool exported = false) {
  return {std::move(name), std::move(ops), exported};
}

struct Matched {
  BuiltProgram a, b;
  BuildMatching m;

  /// The partner's name, "" when unmatched.
  std::string partner(const std::string& name) const {
    const MatchedPair* p = m.pair_of_source(a.start_of.at(name));
    return p == nullptr ? "" : b.name_at.at(p->target);
  }
  std::optional<MatchRoute> route(const std::string& name) const {
    const MatchedPair* p = m.pair_of_source(a.start_of.at(name));
    if (p == nullptr) return std::nullopt;
    return p->step.route;
  }
  bool disputed(const std::string& name) const { return m.conflict_of_source(a.start_of.at(name)) != nullptr; }
  /// Pairs whose names differ.
  std::vector<std::string> wrong() const {
    std::vector<std::string> out;
    for (const MatchedPair& p : m.pairs()) {
      if (a.name_at.at(p.source) != b.name_at.at(p.target)) {
        out.push_back(a.name_at.at(p.source) + " -> " + b.name_at.at(p.target) + " (" +
                      std::string(match_route_name(p.step.route)) + ")");
      }
    }
    return out;
  }
};

Matched match(const TestProgram& a, const TestProgram& b) {
  Matched out{build_test_program(a), build_test_program(b), {}};
  SearchBudget budget;
  Result<BuildMatching> m = match_builds(out.a.image, out.b.image, budget);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message);
  if (m) out.m = std::move(*m);
  EXPECT_EQ(out.wrong(), std::vector<std::string>{});
  return out;
}

TEST(BuildMatching, FunctionsOfUniqueCodeArePairedWhereverTheyMoved) {
  TestProgram a{{fn("f1", {constant_op(1)}), fn("f2", {constant_op(2), constant_op(3)}), fn("f3", {constant_op(3)}),
                 fn("g1", {constant_op(9)}), fn("g2", {constant_op(9)})},
                {},
                0};
  TestProgram b{{fn("f3", {constant_op(3)}), fn("new", {constant_op(4), constant_op(4), constant_op(4)}),
                 fn("f1", {constant_op(1)}),
                 fn("f2", {constant_op(2), constant_op(3)}), fn("g2", {constant_op(9)}), fn("g1", {constant_op(9)})},
                {},
                0};
  const Matched m = match(a, b);
  for (const char* f : {"f1", "f2", "f3"}) {
    EXPECT_EQ(m.partner(f), f);
    EXPECT_EQ(m.route(f), MatchRoute::same_code);
  }
  // Twins tell nothing apart by their code, and no other route reaches them.
  EXPECT_EQ(m.partner("g1"), "");
  EXPECT_EQ(m.partner("g2"), "");
  EXPECT_EQ(m.m.source_functions(), 5u);
  EXPECT_EQ(m.m.target_functions(), 6u);
  EXPECT_EQ(m.m.pair_of_target(m.b.start_of.at("new")), nullptr);
}

TEST(BuildMatching, EachRouteReachesTwinsThroughAMatchedPair) {
  struct Case {
    const char* what;
    TestProgram a, b;
    std::vector<std::pair<const char*, MatchRoute>> expected;
  };
  const std::vector<Case> cases = {
      {"the k-th call of a matched caller",
       {{fn("p", {constant_op(1), call_op("h1"), constant_op(2), call_op("h2")}), fn("h1", {constant_op(7)}),
         fn("h2", {constant_op(7)})},
        {},
        0},
       {{fn("h2", {constant_op(7)}), fn("p", {constant_op(1), call_op("h1"), constant_op(2), call_op("h2")}),
         fn("h1", {constant_op(7)})},
        {},
        0},
       {{"h1", MatchRoute::kth_call}, {"h2", MatchRoute::kth_call}}},
      {"calls at the same place of several matched callers",
       {{fn("p", {constant_op(1), call_op("h1")}), fn("q", {constant_op(2), call_op("h1")}),
         fn("h1", {constant_op(7)}), fn("h2", {constant_op(7)})},
        {},
        0},
       {{fn("h2", {constant_op(7)}), fn("h1", {constant_op(7)}), fn("q", {constant_op(2), call_op("h1")}),
         fn("p", {constant_op(1), call_op("h1")})},
        {},
        0},
       {{"h1", MatchRoute::callers}}},
      {"calls aligned by their surroundings where one was inserted",
       {{fn("p", {text_op(0), constant_op(1), call_op("h1"), constant_op(3), constant_op(2), call_op("h2"),
                  constant_op(4)}),
         fn("h1", {constant_op(7)}), fn("h2", {constant_op(7)}), fn("n", {constant_op(8)})},
        {"p's own text"},
        0},
       {{fn("h2", {constant_op(7)}),
         fn("p", {text_op(0), constant_op(1), call_op("h1"), constant_op(3), constant_op(5), call_op("n"),
                  constant_op(6), constant_op(2), call_op("h2"), constant_op(4)}),
         fn("h1", {constant_op(7)}), fn("n", {constant_op(8)})},
        {"p's own text"},
        0},
       {{"h1", MatchRoute::kth_call}, {"h2", MatchRoute::kth_call}}},
      {"functions whose addresses a matched function takes",
       {{fn("table", {constant_op(1), address_op("fa"), constant_op(2), address_op("fb")}), fn("fa", {constant_op(5)}),
         fn("fb", {constant_op(5)})},
        {},
        0},
       {{fn("fb", {constant_op(5)}), fn("fa", {constant_op(5)}),
         fn("table", {constant_op(1), address_op("fa"), constant_op(2), address_op("fb")})},
        {},
        0},
       {{"fa", MatchRoute::references}, {"fb", MatchRoute::references}}},
      {"getters of data a matched function references, the data moved",
       {{fn("init", {constant_op(1), datum_op(0), constant_op(2), datum_op(1)}), fn("get0", {datum_op(0)}),
         fn("get1", {datum_op(1)})},
        {},
        2},
       {{fn("init", {constant_op(1), datum_op(1), constant_op(2), datum_op(0)}), fn("get1", {datum_op(0)}),
         fn("get0", {datum_op(1)})},
        {},
        2},
       {{"get0", MatchRoute::own_datum}, {"get1", MatchRoute::own_datum}}},
      {"the only function between two matched neighbours",
       {{fn("f1", {constant_op(1)}), fn("m", {constant_op(5)}), fn("f2", {constant_op(2), constant_op(2)}),
         fn("z", {constant_op(5)})},
        {},
        0},
       {{fn("f1", {constant_op(1)}), fn("m", {constant_op(5)}), fn("f2", {constant_op(2), constant_op(2)}),
         fn("n", {constant_op(3), constant_op(3), constant_op(3)}), fn("z", {constant_op(5)})},
        {},
        0},
       {{"m", MatchRoute::neighbours}}},
      {"an exported name",
       {{fn("e1", {constant_op(5)}, true), fn("e2", {constant_op(5)}, true)}, {}, 0},
       {{fn("e2", {constant_op(5)}, true), fn("e1", {constant_op(5)}, true)}, {}, 0},
       {{"e1", MatchRoute::export_name}, {"e2", MatchRoute::export_name}}},
      {"a text only one function references",
       {{fn("t1", {text_op(0)}), fn("t2", {text_op(1)})}, {"first text", "second text"}, 0},
       {{fn("t2", {text_op(0)}), fn("t1", {text_op(1)})}, {"second text", "first text"}, 0},
       {{"t1", MatchRoute::own_text}, {"t2", MatchRoute::own_text}}},
      {"a text without a NUL only one function references, its length moved beside it (Go's, Rust's)",
       {{fn("t1", {text_op(0)}), fn("t2", {text_op(1)})}, {"first text", "other text"}, 0, {}, {}, {}, true},
       {{fn("t2", {text_op(0)}), fn("t1", {text_op(1)})}, {"other text", "first text"}, 0, {}, {}, {}, true},
       {{"t1", MatchRoute::own_text}, {"t2", MatchRoute::own_text}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Matched m = match(c.a, c.b);
    for (const auto& [name, route] : c.expected) {
      EXPECT_EQ(m.partner(name), name);
      EXPECT_EQ(m.route(name), route) << name;
    }
  }
}

TEST(BuildMatching, ACallThatNowGoesElsewhereMatchesNothingThroughIt) {
  // c1's call to x calls the new y in b; x keeps its code and, in the first
  // case, another caller.
  const TestProgram a{{fn("c1", {constant_op(1), call_op("x")}), fn("c2", {constant_op(2), call_op("x")}),
                       fn("x", {constant_op(5), constant_op(6)})},
                      {},
                      0};
  const TestProgram b{{fn("c1", {constant_op(1), call_op("y")}), fn("c2", {constant_op(2), call_op("x")}),
                       fn("x", {constant_op(5), constant_op(6)}), fn("y", {constant_op(8)})},
                      {},
                      0};
  const Matched m = match(a, b);
  EXPECT_EQ(m.partner("x"), "x");
  EXPECT_EQ(m.route("x"), MatchRoute::same_code);
  EXPECT_EQ(m.m.pair_of_target(m.b.start_of.at("y")), nullptr);

  // Its only caller now calls y: the call and the code disagree.
  const TestProgram a1{{fn("c1", {constant_op(1), call_op("x")}), fn("x", {constant_op(5), constant_op(6)})}, {}, 0};
  const TestProgram b1{{fn("c1", {constant_op(1), call_op("y")}), fn("x", {constant_op(5), constant_op(6)}),
                        fn("y", {constant_op(8)})},
                       {},
                       0};
  const Matched m1 = match(a1, b1);
  EXPECT_TRUE(m1.partner("x") == "x" || m1.disputed("x"));
  EXPECT_EQ(m1.m.pair_of_target(m1.b.start_of.at("y")), nullptr);

  // x and its twin z, no seed for either: the twins are still two in b, and
  // y is not of their code.
  const TestProgram a2{{fn("c1", {constant_op(1), call_op("x")}), fn("x", {constant_op(5), constant_op(6)}),
                        fn("z", {constant_op(5), constant_op(6)})},
                       {},
                       0};
  const TestProgram b2{{fn("c1", {constant_op(1), call_op("y")}), fn("z", {constant_op(5), constant_op(6)}),
                        fn("x", {constant_op(5), constant_op(6)}), fn("y", {constant_op(8)})},
                       {},
                       0};
  const Matched m2 = match(a2, b2);
  EXPECT_TRUE(m2.disputed("x"));
  EXPECT_EQ(m2.m.pair_of_target(m2.b.start_of.at("y")), nullptr);
}

TEST(BuildMatching, ACallDroppedBetweenTwoAlikeCorrespondsToNone) {
  // p's first of three alike calls is gone: which one is, the code does not say.
  const TestProgram a{{fn("p", {text_op(0), call_op("h1"), call_op("h2"), call_op("h3")}), fn("h1", {constant_op(7)}),
                       fn("h2", {constant_op(7)}), fn("h3", {constant_op(7)})},
                      {"p's own text"},
                      0};
  const TestProgram b{{fn("p", {text_op(0), call_op("h2"), call_op("h3")}), fn("h2", {constant_op(7)}),
                       fn("h3", {constant_op(7)})},
                      {"p's own text"},
                      0};
  const Matched m = match(a, b);
  EXPECT_EQ(m.partner("p"), "p");
  EXPECT_EQ(m.m.pairs().size(), 1u);
}

TEST(BuildMatching, ABodyMovedIntoAHelperIsNoPairWithTheHelper) {
  // nat's body moved into inner; nat gained code of its own and calls it,
  // and nat's callers call nat.
  const std::vector<ProgramOp> body = {constant_op(10), constant_op(11), constant_op(12)};
  for (const bool names : {false, true}) {
    SCOPED_TRACE(names ? "exported" : "no names");
    const TestProgram a{{fn("a", {constant_op(1), call_op("nat")}), fn("b", {constant_op(2), call_op("nat")}),
                         fn("c", {constant_op(3), call_op("nat")}), fn("nat", body, names)},
                        {},
                        0};
    const TestProgram b{{fn("a", {constant_op(1), call_op("nat")}), fn("b", {constant_op(2), call_op("nat")}),
                         fn("c", {constant_op(3), call_op("nat")}),
                         fn("nat", {constant_op(20), constant_op(21), call_op("inner")}, names), fn("inner", body)},
                        {},
                        0};
    const Matched m = match(a, b);
    EXPECT_TRUE(m.partner("nat") == "nat" || m.disputed("nat"));
    if (const MatchConflict* c = m.m.conflict_of_source(m.a.start_of.at("nat"))) {
      EXPECT_EQ(std::set<std::uint32_t>({c->target_a, c->target_b}),
                std::set<std::uint32_t>({m.b.start_of.at("nat"), m.b.start_of.at("inner")}));
    }
    EXPECT_EQ(m.m.pair_of_target(m.b.start_of.at("inner")), nullptr);
  }
}

TEST(BuildMatching, TwoRoutesThatNameOneTargetForTwoFunctionsPairNeither) {
  // x carries the name in both builds; in b, x has y's old code, whose
  // shape no other function has.
  const TestProgram a{{fn("x", {constant_op(1)}, true), fn("y", {constant_op(2), datum_op(0)})}, {}, 1};
  const TestProgram b{
      {fn("x", {constant_op(2), datum_op(0)}, true), fn("y", {constant_op(3), constant_op(3), constant_op(3)})}, {}, 1};
  Matched m{build_test_program(a), build_test_program(b), {}};
  SearchBudget budget;
  auto r = match_builds(m.a.image, m.b.image, budget);
  ASSERT_TRUE(r.has_value());
  m.m = std::move(*r);
  EXPECT_EQ(m.m.pairs().size(), 0u);
  const MatchConflict* cx = m.m.conflict_of_source(m.a.start_of.at("x"));
  const MatchConflict* cy = m.m.conflict_of_source(m.a.start_of.at("y"));
  ASSERT_NE(cx, nullptr);
  ASSERT_NE(cy, nullptr);
  EXPECT_EQ(cx->target_a, m.b.start_of.at("x"));
  EXPECT_EQ(cx->rival_source, m.a.start_of.at("y"));
  EXPECT_EQ(cy->rival_source, m.a.start_of.at("x"));
}

TEST(BuildMatching, ABudgetSpentIsItsError) {
  TestProgram p;
  for (std::uint32_t k = 0; k < 50; ++k) p.functions.push_back(fn("f" + std::to_string(k), {constant_op(k)}));
  const BuiltProgram a = build_test_program(p);
  SearchBudget budget{100};
  const Result<BuildMatching> m = match_builds(a.image, a.image, budget);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().code, pattern_error::search_limit);
}

TEST(BuildMatching, ThousandsOfIdenticalFunctionsPairNoneAndStayCheap) {
  TestProgram p;
  p.functions.push_back(fn("first", {constant_op(1)}));
  for (std::uint32_t k = 0; k < 3000; ++k) {
    p.functions.push_back(fn("same" + std::to_string(k), {constant_op(7), call_op("first")}));
  }
  const BuiltProgram a = build_test_program(p);
  std::ranges::reverse(p.functions);
  const BuiltProgram b = build_test_program(p);
  SearchBudget budget{1'000'000};
  const Result<BuildMatching> m = match_builds(a.image, b.image, budget);
  ASSERT_TRUE(m.has_value()) << m.error().message;
  ASSERT_EQ(m->pairs().size(), 1u);
  EXPECT_EQ(m->pairs()[0].source, a.start_of.at("first"));
  EXPECT_EQ(m->pairs()[0].target, b.start_of.at("first"));
}

// Renumbered builds made at random: a program of rows of look-alike
// functions calling, referencing and reading each other, and a rebuild of
// it with functions inserted, removed, swapped in order, a constant changed,
// a call sent elsewhere, the data and texts moved. Every pair made must
// join two functions of one name.
struct Edits {
  int insert = 0, remove = 0, swap = 0, change = 0, redirect = 0;
  bool move_data = false;
  bool names = false;
};

TestProgram random_program(std::mt19937& rng, int functions) {
  TestProgram p;
  p.data_slots = 24;
  for (int k = 0; k < 12; ++k) p.texts.push_back("text number " + std::to_string(k));
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int f = 0; f < functions; ++f) {
    ProgramFunction g{"f" + std::to_string(f), {}, false};
    const int ops = 1 + pick(5);
    for (int k = 0; k < ops; ++k) {
      switch (pick(8)) {
        case 0: case 1: case 2: g.ops.push_back(constant_op(static_cast<std::uint32_t>(pick(6)))); break;
        case 3: case 4: g.ops.push_back(call_op("f" + std::to_string(pick(functions)))); break;
        case 5: g.ops.push_back(datum_op(static_cast<std::uint32_t>(pick(24)))); break;
        case 6: g.ops.push_back(text_op(static_cast<std::uint32_t>(pick(12)))); break;
        default: g.ops.push_back(address_op("f" + std::to_string(pick(functions)))); break;
      }
    }
    g.exported = pick(4) == 0;
    p.functions.push_back(std::move(g));
  }
  return p;
}

TestProgram rebuild(const TestProgram& a, std::mt19937& rng, const Edits& e) {
  TestProgram b = a;
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int k = 0; k < e.remove && b.functions.size() > 4; ++k) {
    const std::string gone = b.functions[pick(b.functions.size())].name;
    std::erase_if(b.functions, [&](const ProgramFunction& f) { return f.name == gone; });
    // A call dropped takes the code setting up its arguments with it.
    for (ProgramFunction& f : b.functions) {
      for (ProgramOp& op : f.ops) {
        if (op.function == gone) op = constant_op(300 + static_cast<std::uint32_t>(k));
      }
    }
  }
  for (int k = 0; k < e.insert; ++k) {
    ProgramFunction g{"new" + std::to_string(k), {constant_op(200 + static_cast<std::uint32_t>(k))}, false};
    if (pick(2) == 0) g.ops.push_back(call_op(b.functions[pick(b.functions.size())].name));
    b.functions.insert(b.functions.begin() + static_cast<std::ptrdiff_t>(pick(b.functions.size() + 1)), g);
  }
  for (int k = 0; k < e.swap; ++k) {
    const std::size_t i = pick(b.functions.size() - 1);
    std::swap(b.functions[i], b.functions[i + 1]);
  }
  for (int k = 0; k < e.change; ++k) {
    b.functions[pick(b.functions.size())].ops.push_back(constant_op(100 + static_cast<std::uint32_t>(k)));
  }
  // A call sent to another function, where the callee it called keeps its
  // code and as many functions have that code in both builds: what shows
  // that the callee is still there when nothing names it.
  const auto shape = [](const ProgramFunction& f) {
    std::string out;
    for (const ProgramOp& op : f.ops) {
      out += std::to_string(int(op.kind)) + "/" + std::to_string(op.kind == ProgramOp::Kind::constant ? op.value : 0) + " ";
    }
    return out;
  };
  const auto count_shape = [&](const TestProgram& p, const std::string& s) {
    return std::ranges::count_if(p.functions, [&](const ProgramFunction& f) { return shape(f) == s; });
  };
  for (int k = 0; k < e.redirect; ++k) {
    ProgramFunction& f = b.functions[pick(b.functions.size())];
    for (ProgramOp& op : f.ops) {
      if (op.kind != ProgramOp::Kind::call) continue;
      const auto callee = std::ranges::find(a.functions, op.function, &ProgramFunction::name);
      const auto now = std::ranges::find(b.functions, op.function, &ProgramFunction::name);
      if (callee == a.functions.end() || now == b.functions.end() || shape(*callee) != shape(*now) ||
          count_shape(a, shape(*callee)) != count_shape(b, shape(*callee))) {
        continue;
      }
      op.function = b.functions[pick(b.functions.size())].name;
      break;
    }
  }
  if (e.move_data) {
    std::vector<std::uint32_t> slot(a.data_slots), text(a.texts.size());
    for (std::uint32_t k = 0; k < slot.size(); ++k) slot[k] = k;
    for (std::uint32_t k = 0; k < text.size(); ++k) text[k] = k;
    std::shuffle(slot.begin(), slot.end(), rng);
    std::shuffle(text.begin(), text.end(), rng);
    for (std::uint32_t k = 0; k < text.size(); ++k) b.texts[text[k]] = a.texts[k];
    for (ProgramFunction& f : b.functions) {
      for (ProgramOp& op : f.ops) {
        if (op.kind == ProgramOp::Kind::datum) op.value = slot[op.value];
        if (op.kind == ProgramOp::Kind::text) op.value = text[op.value];
      }
    }
  }
  return b;
}

TEST(BuildMatching, RenumberedBuildsMadeAtRandomPairOnlyFunctionsOfOneName) {
  struct Row {
    const char* what;
    Edits edits;
  };
  const std::vector<Row> rows = {
      {"a caller calls another function at one site", {0, 0, 0, 0, 1, false, false}},
      {"functions inserted and removed", {4, 3, 0, 0, 0, false, false}},
      {"neighbours swapped, data and texts moved", {0, 0, 5, 0, 0, true, false}},
      {"constants changed", {0, 0, 0, 5, 0, false, false}},
      {"everything at once", {3, 3, 3, 3, 2, true, false}},
      {"everything at once, names exported", {3, 3, 3, 3, 2, true, true}},
  };
  std::size_t matched = 0, common = 0;
  for (const Row& row : rows) {
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
      SCOPED_TRACE(std::string(row.what) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      TestProgram a = random_program(rng, 40);
      if (!row.edits.names) {
        for (ProgramFunction& f : a.functions) f.exported = false;
      }
      const TestProgram b = rebuild(a, rng, row.edits);
      const Matched m = match(a, b);
      matched += m.m.pairs().size();
      for (const ProgramFunction& f : a.functions) common += m.b.start_of.contains(f.name);
    }
  }
  // Not a figure to keep: a floor under which the routes plainly stopped
  // working.
  EXPECT_GT(matched * 2, common) << matched << " of " << common;
}

// Shapes a rebuild makes that the routes alone would pair wrong, many
// instances of each in one program, made at random around the first: the
// one seen in a real pair of builds.
// How the code around a call or reference changed between the builds.
enum class Edit { inserted_before, changed_before, changed_after, changed_on_both_sides_further };

struct Shape {
  TestProgram a, b;
  std::uint32_t next_constant = 1;
  std::uint32_t constant() { return next_constant++; }
  std::string of(const std::string& role, int i) const { return role + std::to_string(i); }
  std::uint32_t text(TestProgram& p, const std::string& t) {
    p.texts.push_back(t);
    return static_cast<std::uint32_t>(p.texts.size() - 1);
  }
  // Functions of instance `i` whose code changed, named `role` and a
  // number, appended to both builds: the first instance has more than the
  // order is looked through for, the others fewer or none. Their count.
  int changed_functions(const std::string& role, int i, std::mt19937& rng) {
    const int changed = i == 0 ? 9 : static_cast<int>(rng() % 10);
    for (int k = 0; k < changed; ++k) {
      const std::string c = of(role + std::to_string(k) + "_", i);
      a.functions.push_back(fn(c, {constant_op(constant()), constant_op(constant())}));
      b.functions.push_back(fn(c, {constant_op(constant()), constant_op(constant()), constant_op(constant())}));
    }
    return changed;
  }
  // `n` instructions of constants of their own.
  std::vector<ProgramOp> constants(int n) {
    std::vector<ProgramOp> out;
    for (int k = 0; k < n; ++k) out.push_back(constant_op(constant()));
    return out;
  }
  // Callers C and D of instance `i`, each told by a text, calling `in_a`
  // in the source and `in_b` in the target at one place.
  void two_callers(int i, const std::string& in_a, const std::string& in_b) {
    for (const char* caller : {"C", "D"}) {
      const std::string c = of(caller, i), tc = "caller " + c;
      const std::uint32_t c1 = constant(), c2 = constant();
      a.functions.push_back(fn(c, {text_op(text(a, tc)), constant_op(c1), call_op(in_a), constant_op(c2)}));
      b.functions.push_back(fn(c, {text_op(text(b, tc)), constant_op(c1), call_op(in_b), constant_op(c2)}));
    }
  }
  // Appends `in_a` to `code_a` and `in_b` to `code_b`, each between two
  // instructions before and two after, alike in both builds but for `edit`.
  void between_edits(std::vector<ProgramOp>& code_a, std::vector<ProgramOp>& code_b, ProgramOp in_a, ProgramOp in_b,
                     Edit edit) {
    std::uint32_t around[4];  // two instructions before, two after
    for (std::uint32_t& c : around) c = constant();
    std::uint32_t in_b_around[4] = {around[0], around[1], around[2], around[3]};
    switch (edit) {
      case Edit::inserted_before: in_b_around[3] = constant(); break;
      case Edit::changed_before: in_b_around[1] = constant(); break;
      case Edit::changed_after:
        in_b_around[2] = constant();
        in_b_around[3] = constant();
        break;
      case Edit::changed_on_both_sides_further:
        in_b_around[0] = constant();
        in_b_around[3] = constant();
        break;
    }
    code_a.insert(code_a.end(), {constant_op(around[0]), constant_op(around[1]), std::move(in_a),
                                 constant_op(around[2]), constant_op(around[3])});
    code_b.insert(code_b.end(), {constant_op(in_b_around[0]), constant_op(in_b_around[1])});
    if (edit == Edit::inserted_before) code_b.push_back(constant_op(constant()));
    code_b.insert(code_b.end(), {std::move(in_b), constant_op(in_b_around[2]), constant_op(in_b_around[3])});
  }
};

// R's old code moved into a new function M, and R took its sibling W's old
// code; R's callers still call R. Same code says W is the new R and R the
// new M; R's callers say R is R.
void body_moved_to_new_name(Shape& g, int i, std::mt19937& rng) {
  const std::uint32_t r1 = g.constant(), r2 = g.constant(), w1 = g.constant(), w2 = g.constant();
  const std::uint32_t n1 = g.constant(), n2 = g.constant();
  const int callers = 1 + static_cast<int>(rng() % 3);
  for (int k = 0; k < callers; ++k) {
    const std::string c = g.of("c" + std::to_string(k) + "_", i);
    const std::string t = "caller " + c;
    const std::uint32_t ta = g.text(g.a, t), tb = g.text(g.b, t);
    g.a.functions.push_back(fn(c, {text_op(ta), call_op(g.of("R", i))}));
    g.b.functions.push_back(fn(c, {text_op(tb), call_op(g.of("R", i))}));
  }
  g.a.functions.push_back(fn(g.of("R", i), {constant_op(r1), constant_op(r2)}));
  g.a.functions.push_back(fn(g.of("W", i), {constant_op(w1), constant_op(w2)}));
  g.b.functions.push_back(fn(g.of("R", i), {constant_op(w1), constant_op(w2)}));
  g.b.functions.push_back(fn(g.of("W", i), {constant_op(n1), constant_op(n2)}));
  g.b.functions.push_back(fn(g.of("M", i), {constant_op(r1), constant_op(r2)}));
}

// D tests datum A then calls L, tests datum B then calls Q; Q reads B too.
// The rebuild swapped the two tests with their calls, and L and Q changed:
// D's calls place by place pair L with Q and Q with L.
void calls_swapped_in_a_dispatch(Shape& g, int i, std::mt19937& rng) {
  const std::uint32_t at = g.a.data_slots;
  const std::uint32_t A = at, B = at + 1, C = at + 2;
  g.a.data_slots += 3;
  g.b.data_slots += 3;
  const std::string t = "dispatch " + std::to_string(i);
  const std::uint32_t ta = g.text(g.a, t), tb = g.text(g.b, t);
  const std::uint32_t l = g.constant(), q = g.constant(), u = g.constant(), v = g.constant();
  const std::uint32_t l2 = g.constant(), q2 = g.constant();
  const std::string D = g.of("D", i), L = g.of("L", i), Q = g.of("Q", i);
  // A and B each read by a third function, so neither is a datum of two.
  const std::vector<ProgramFunction> readers = {fn(g.of("U", i), {constant_op(u), datum_op(A)}),
                                                fn(g.of("V", i), {constant_op(v), datum_op(B)})};
  g.a.functions.push_back(fn(D, {text_op(ta), datum_op(A), call_op(L), datum_op(B), call_op(Q)}));
  g.a.functions.push_back(fn(L, {constant_op(l), datum_op(C)}));
  g.a.functions.push_back(fn(Q, {constant_op(q), datum_op(B)}));
  g.b.functions.push_back(fn(D, {text_op(tb), datum_op(B), call_op(Q), datum_op(A), call_op(L)}));
  g.b.functions.push_back(fn(Q, {constant_op(q2), datum_op(B)}));
  g.b.functions.push_back(fn(L, {constant_op(l2), datum_op(C)}));
  for (const ProgramFunction& r : readers) {
    g.a.functions.push_back(r);
    g.b.functions.insert(g.b.functions.end() - static_cast<std::ptrdiff_t>(rng() % 3), r);
  }
}

// Setters of one shape, each storing at its own offset, where the rebuild
// inserted a field: each setter after it stores at the offset the next one
// did, so its old code is now another setter's. The first row is
// lefthook's jsonschema.(*Compiler) setters from 2.1.17 to 2.2.0, where
// WithDecoderJSON took WithEncoderJSON's field offset.
void setters_renumbered(Shape& g, int i, std::mt19937& rng) {
  const int setters = 3 + static_cast<int>(rng() % 5), inserted = static_cast<int>(rng() % setters);
  const std::uint32_t base = 0x1000 * (static_cast<std::uint32_t>(i) + 1);
  for (int k = 0; k < setters; ++k) {
    const std::string name = g.of("S" + std::to_string(k) + "_", i);
    const auto offset = [&](int slot) { return base + 8 * static_cast<std::uint32_t>(slot); };
    g.a.functions.push_back(fn(name, {constant_op(offset(k)), constant_op(0x68)}));
    if (k == inserted) g.b.functions.push_back(fn(g.of("N", i), {constant_op(offset(k)), constant_op(0x68)}));
    g.b.functions.push_back(fn(name, {constant_op(offset(k >= inserted ? k + 1 : k)), constant_op(0x68)}));
  }
}

// A function that nothing calls directly (an interface's method) whose body
// moved into a new helper H, the function itself now new code calling H,
// in its old place between its neighbours. The first row is cel-go's
// (*baseList).ConvertToNative, whose body became convertListToNative
// from buf 1.75.0 to 1.76.0.
void body_moved_behind_new_code(Shape& g, int i, std::mt19937& rng) {
  const std::string P = g.of("P", i), F = g.of("F", i), Q = g.of("Q", i), H = g.of("H", i);
  const std::string tp = "before " + P, tq = "after " + Q;
  std::vector<ProgramOp> body;
  for (int k = 0; k < 3; ++k) body.push_back(constant_op(g.constant()));
  body.push_back(datum_op(0));  // a shape of its own among the fixture's
  std::vector<ProgramOp> wrapper = {constant_op(g.constant())};
  for (int k = static_cast<int>(rng() % 3); k > 0; --k) wrapper.push_back(constant_op(g.constant()));
  wrapper.push_back(call_op(H));
  g.a.data_slots = g.b.data_slots = 1;
  g.a.functions.push_back(fn(P, {text_op(g.text(g.a, tp))}));
  g.a.functions.push_back(fn(F, body));
  g.a.functions.push_back(fn(Q, {text_op(g.text(g.a, tq))}));
  g.b.functions.push_back(fn(P, {text_op(g.text(g.b, tp))}));
  g.b.functions.push_back(fn(F, wrapper));
  const bool next_to_it = rng() % 2 == 0;  // the helper right after it, or far
  if (next_to_it) g.b.functions.push_back(fn(H, body));
  g.b.functions.push_back(fn(Q, {text_op(g.text(g.b, tq))}));
  if (!next_to_it) g.b.functions.insert(g.b.functions.begin(), fn(H, body));
}

// A function whose code changed in its place between its neighbours, while
// a new function elsewhere took its old code.
void code_taken_elsewhere(Shape& g, int i, std::mt19937&) {
  const std::string P = g.of("P", i), F = g.of("F", i), Q = g.of("Q", i), Y = g.of("Y", i);
  const std::string tp = "before " + P, tq = "after " + Q;
  const std::vector<ProgramOp> old_code = {constant_op(g.constant()), datum_op(0), constant_op(g.constant())};
  const std::vector<ProgramOp> new_code = {constant_op(g.constant()), constant_op(g.constant()), datum_op(0),
                                           constant_op(g.constant()), constant_op(g.constant())};
  g.a.data_slots = g.b.data_slots = 1;
  g.a.functions.push_back(fn(P, {text_op(g.text(g.a, tp))}));
  g.a.functions.push_back(fn(F, old_code));
  g.a.functions.push_back(fn(Q, {text_op(g.text(g.a, tq))}));
  g.b.functions.insert(g.b.functions.begin(), fn(Y, old_code));
  g.b.functions.push_back(fn(P, {text_op(g.text(g.b, tp))}));
  g.b.functions.push_back(fn(F, new_code));
  g.b.functions.push_back(fn(Q, {text_op(g.text(g.b, tq))}));
}

// A new function beside F in its place takes F's calls and calls F, whose
// code changed a little: F's caller's call now names the new function. The
// first row is Go's internal/strconv.formatBase10 from lefthook 2.1.17 to
// 2.2.0, which runtime.printuint now reaches through RuntimeFormatBase10.
void calls_taken_by_new_code_beside(Shape& g, int i, std::mt19937& rng) {
  const std::string P = g.of("P", i), F = g.of("F", i), Q = g.of("Q", i), W = g.of("W", i), C = g.of("C", i);
  const std::string tp = "before " + P, tq = "after " + Q, tc = "caller " + C;
  const std::uint32_t f1 = g.constant(), f2 = g.constant(), f3 = g.constant(), f4 = g.constant();
  g.a.data_slots = g.b.data_slots = 1;
  g.a.functions.push_back(fn(P, {text_op(g.text(g.a, tp))}));
  g.a.functions.push_back(fn(F, {constant_op(f1), datum_op(0), constant_op(f2)}));
  g.a.functions.push_back(fn(Q, {text_op(g.text(g.a, tq))}));
  g.a.functions.push_back(fn(C, {text_op(g.text(g.a, tc)), call_op(F)}));
  g.b.functions.push_back(fn(P, {text_op(g.text(g.b, tp))}));
  std::vector<ProgramOp> wrapper = {constant_op(f4)};
  for (int k = static_cast<int>(rng() % 3); k > 0; --k) wrapper.push_back(constant_op(g.constant()));
  wrapper.push_back(call_op(F));
  g.b.functions.push_back(fn(W, wrapper));
  g.b.functions.push_back(fn(F, {constant_op(f1), datum_op(0), constant_op(f3)}));
  g.b.functions.push_back(fn(Q, {text_op(g.text(g.b, tq))}));
  g.b.functions.push_back(fn(C, {text_op(g.text(g.b, tc)), call_op(W)}));
}

// A method reached only through its table (a virtual table, an interface's
// methods) whose body moved into a new helper elsewhere, the method itself
// new code in its slot; the table's other method changed its code. The
// first row is llama.dll's llama_kv_cache::state_read, whose body became
// state_read_sinfo from node-llama-cpp 3.20.0 to 3.21.1 (buf's cel-go
// (*baseMap).ConvertToNative, now convertMapToNative, the same through its
// interface's methods).
void method_body_moved_behind_its_slot(Shape& g, int i, std::mt19937& rng) {
  const std::string C = g.of("C", i), M = g.of("M", i), F = g.of("F", i), H = g.of("H", i);
  const std::uint32_t table = g.a.data_slots;
  g.a.data_slots = g.b.data_slots = table + 2;
  const std::string tc = "constructor " + C, tf = "method " + F;
  std::vector<ProgramOp> body = {constant_op(g.constant()), text_op(g.text(g.a, tf)), constant_op(g.constant())};
  std::vector<ProgramOp> moved = body;
  moved[1] = text_op(g.text(g.b, tf));
  std::vector<ProgramOp> fresh = {constant_op(g.constant())};
  for (int k = static_cast<int>(rng() % 3); k > 0; --k) fresh.push_back(constant_op(g.constant()));
  g.a.functions.push_back(fn(C, {text_op(g.text(g.a, tc)), datum_op(table)}));
  g.a.functions.push_back(fn(M, {constant_op(g.constant()), constant_op(g.constant())}));
  g.a.functions.push_back(fn(F, body));
  g.b.functions.insert(g.b.functions.begin(), fn(H, moved));
  g.b.functions.push_back(fn(C, {text_op(g.text(g.b, tc)), datum_op(table)}));
  g.b.functions.push_back(fn(M, {constant_op(g.constant()), constant_op(g.constant()), constant_op(g.constant())}));
  g.b.functions.push_back(fn(F, fresh));
  g.a.tables[table] = g.b.tables[table] = {M, F};
}

// A function whose body moved to a new name elsewhere while new code under
// its name kept its place among neighbours whose code changed too, so that
// none beside it pairs (one of them, a closure, maybe moved far away). The
// first row is esbuild's net/http.(*http2serverConn).newWriterAndRequestNoBody
// from 0.25.5 to 0.27.2, whose body is now httpcommon.NewServerRequest.
void body_moved_while_new_code_kept_its_place(Shape& g, int i, std::mt19937& rng) {
  const std::string P = g.of("P", i), X = g.of("X", i), F = g.of("F", i), Z = g.of("Z", i), Y = g.of("Y", i),
                    Q = g.of("Q", i), H = g.of("H", i);
  const std::string tp = "before " + P, tq = "after " + Q, tz = "closure " + Z;
  const std::vector<ProgramOp> body = {constant_op(g.constant()), datum_op(0), constant_op(g.constant()),
                                       constant_op(g.constant())};
  const bool closure = rng() % 2 == 0;
  g.a.data_slots = g.b.data_slots = 1;
  // Order is known around it: a run of pairs before it, maybe after it.
  const std::string O = g.of("O", i), R = g.of("R", i), to = "first " + O, tr = "last " + R;
  g.a.functions.push_back(fn(O, {text_op(g.text(g.a, to))}));
  g.b.functions.push_back(fn(O, {text_op(g.text(g.b, to))}));
  g.a.functions.push_back(fn(P, {text_op(g.text(g.a, tp))}));
  g.a.functions.push_back(fn(X, {constant_op(g.constant())}));
  g.a.functions.push_back(fn(F, body));
  if (closure) g.a.functions.push_back(fn(Z, {text_op(g.text(g.a, tz))}));
  g.a.functions.push_back(fn(Y, {constant_op(g.constant()), constant_op(g.constant())}));
  g.a.functions.push_back(fn(Q, {text_op(g.text(g.a, tq))}));
  g.b.functions.insert(g.b.functions.begin(), fn(H, body));
  if (closure) g.b.functions.insert(g.b.functions.begin(), fn(Z, {text_op(g.text(g.b, tz))}));
  g.b.functions.push_back(fn(P, {text_op(g.text(g.b, tp))}));
  g.b.functions.push_back(fn(X, {constant_op(g.constant())}));
  g.b.functions.push_back(fn(F, {constant_op(g.constant()), constant_op(g.constant())}));
  g.b.functions.push_back(fn(Y, {constant_op(g.constant()), constant_op(g.constant())}));
  g.b.functions.push_back(fn(Q, {text_op(g.text(g.b, tq))}));
  if (rng() % 2 == 0) {  // or a run on one side only
    g.a.functions.push_back(fn(R, {text_op(g.text(g.a, tr))}));
    g.b.functions.push_back(fn(R, {text_op(g.text(g.b, tr))}));
  }
}

// Overloads: the body of F moved into a new overload H beside it, and F
// and its sibling G, which called F, now both forward to H: more functions
// in its place call H than called F. The first row is duckdb's
// Relation::Insert(schema, table) from 1.4.1 to 1.4.4, whose body is now the
// overload that takes a catalog too.
void overloads_forward_to_a_new_one(Shape& g, int i, std::mt19937&) {
  const std::string P = g.of("P", i), F = g.of("F", i), G = g.of("G", i), Q = g.of("Q", i), H = g.of("H", i);
  const std::string tp = "before " + P, tq = "after " + Q;
  const std::vector<ProgramOp> body = {constant_op(g.constant()), datum_op(0), constant_op(g.constant())};
  g.a.data_slots = g.b.data_slots = 1;
  g.a.functions.push_back(fn(P, {text_op(g.text(g.a, tp))}));
  g.a.functions.push_back(fn(F, body));
  g.a.functions.push_back(fn(G, {constant_op(g.constant()), call_op(F)}));
  g.a.functions.push_back(fn(Q, {text_op(g.text(g.a, tq))}));
  g.b.functions.push_back(fn(P, {text_op(g.text(g.b, tp))}));
  g.b.functions.push_back(fn(H, body));
  g.b.functions.push_back(fn(F, {constant_op(g.constant()), constant_op(g.constant()), call_op(H)}));
  g.b.functions.push_back(fn(G, {constant_op(g.constant()), call_op(H)}));
  g.b.functions.push_back(fn(Q, {text_op(g.text(g.b, tq))}));
}

// A function whose body moved to a new name H elsewhere, the slow path S it
// calls moved beside it, while new code W under its name in its old place
// has the moved body inlined: W calls S, not H. Nothing calls F (its fast
// path is inlined into its callers), and code around it changed, so no
// pair bounds its own place. The first row is esbuild's sync.(*Mutex).Lock
// from 0.25.5 to 0.27.2, whose body is now internal/sync.(*Mutex).Lock.
void body_moved_while_new_code_inlined_it(Shape& g, int i, std::mt19937& rng) {
  const std::string F = g.of("F", i), S = g.of("S", i), Q = g.of("Q", i), H = g.of("H", i), W = g.of("W", i);
  const std::string tq = "after " + Q;
  const std::vector<ProgramOp> body = {constant_op(g.constant()), constant_op(g.constant()), datum_op(0), call_op(S)};
  const std::vector<ProgramOp> slow = {constant_op(g.constant()), datum_op(0), constant_op(g.constant()),
                                       constant_op(g.constant())};
  std::vector<ProgramOp> inlined = {constant_op(g.constant())};
  for (int k = static_cast<int>(rng() % 3); k > 0; --k) inlined.push_back(constant_op(g.constant()));
  inlined.push_back(call_op(S));
  g.a.data_slots = g.b.data_slots = 1;
  // Functions before it whose code changed.
  const int changed = g.changed_functions("C", i, rng);
  g.a.functions.push_back(fn(F, body));
  g.a.functions.push_back(fn(S, slow));
  g.a.functions.push_back(fn(Q, {text_op(g.text(g.a, tq))}));
  // The moved code just before the old place, as a package sorted first.
  const auto at = g.b.functions.end() - std::min<std::ptrdiff_t>(changed, static_cast<std::ptrdiff_t>(rng() % 4));
  const auto h = g.b.functions.insert(at, fn(H, body));
  g.b.functions.insert(h + 1, fn(S, slow));
  g.b.functions.push_back(fn(W, inlined));
  g.b.functions.push_back(fn(Q, {text_op(g.text(g.b, tq))}));
}

// A caller C whose call of F now goes to new code V ahead of F's body (a
// check first, then the call), the body under F's name further on with one
// constant changed: C's k-th call names V for F, while V calls the
// function that holds F's code. Code around F changed, so no pair bounds
// its place. The first row is lefthook's `(*Schema).evaluate` from 2.1.17 to
// 2.2.0, which `(*Schema).ValidateJSON` now reaches through the new
// `(*Schema).validate`.
void call_goes_to_new_code_ahead_of_the_body(Shape& g, int i, std::mt19937& rng) {
  const std::string C = g.of("C", i), F = g.of("F", i), V = g.of("V", i), K = g.of("K", i);
  const std::string tc = "caller " + C;
  std::vector<ProgramOp> body;
  for (int k = 0; k < 6; ++k) body.push_back(constant_op(g.constant()));
  body.push_back(datum_op(0));
  std::vector<ProgramOp> changed_body = body;
  changed_body[rng() % 6] = constant_op(g.constant());
  g.a.data_slots = g.b.data_slots = 1;
  const std::uint32_t c1 = g.constant(), c2 = g.constant();
  g.a.functions.push_back(fn(C, {text_op(g.text(g.a, tc)), constant_op(c1), call_op(F), constant_op(c2)}));
  g.b.functions.push_back(fn(C, {text_op(g.text(g.b, tc)), constant_op(c1), call_op(V), constant_op(c2)}));
  g.changed_functions("N", i, rng);
  g.a.functions.push_back(fn(F, body));
  std::vector<ProgramOp> check = {constant_op(g.constant())};
  for (int k = static_cast<int>(rng() % 3); k > 0; --k) check.push_back(constant_op(g.constant()));
  g.b.functions.push_back(fn(V, {constant_op(g.constant()), call_op(K), constant_op(g.constant()), call_op(F)}));
  g.b.functions.push_back(fn(K, check));
  g.b.functions.push_back(fn(F, changed_body));
}

// F's name kept as a wrapper of H, new code of another shape, which F's
// callers now call (the wrapper inlined into them): their calls name H for
// F, while F under its name only passes on to H. Code around F changed, so
// no pair bounds its place. The first row is esbuild's `sync.(*Map).Swap`
// from 0.25.5 to 0.27.2, now `internal/sync.(*HashTrieMap[...]).Swap`.
void name_kept_as_a_wrapper_its_callers_inlined(Shape& g, int i, std::mt19937& rng) {
  const std::string F = g.of("F", i), H = g.of("H", i);
  const std::vector<ProgramOp> body = g.constants(6), rewritten = g.constants(14);
  g.two_callers(i, F, H);
  g.changed_functions("N", i, rng);
  g.a.functions.push_back(fn(F, body));
  g.b.functions.push_back(fn(F, {constant_op(g.constant()), call_op(H)}));
  g.b.functions.push_back(fn(H, rewritten));
}

// F rewritten (new code of another shape) and called by a wrapper W in
// both builds, W's code changed a little: a wrapper of F in the source, too,
// leaves W no name of F kept. The first row is esbuild's
// `runtime.mapassign_fast64` from 0.25.5 to 0.27.2 (Go's maps rewritten),
// wrapped by a closure of `(*parser).visitAndAppendStmt` in both.
void rewritten_function_wrapped_in_both(Shape& g, int i, std::mt19937& rng) {
  const std::string F = g.of("F", i), W = g.of("W", i);
  const std::vector<ProgramOp> body = g.constants(6), rewritten = g.constants(14);
  g.two_callers(i, F, F);
  g.changed_functions("N", i, rng);
  g.a.functions.push_back(fn(W, {constant_op(g.constant()), call_op(F)}));
  g.b.functions.push_back(fn(W, {constant_op(g.constant()), call_op(F)}));
  g.changed_functions("M", i, rng);
  g.a.functions.push_back(fn(F, body));
  g.b.functions.push_back(fn(F, rewritten));
}

// A new wrapper W put in beside F, in its place between two pairs, calling
// F, whose callers still call it (F's code changed a little): W at F's
// place calls F where nothing there did, yet F's callers are no callers of
// W. The first row is esbuild's `runtime.growslice` from 0.25.5 to 0.27.2,
// `reflect.growslice` now put in after it.
void wrapper_put_in_beside_a_function_its_callers_call(Shape& g, int i, std::mt19937& rng) {
  const std::string P = g.of("P", i), F = g.of("F", i), Q = g.of("Q", i), W = g.of("W", i);
  const std::string tp = "before " + P, tq = "after " + Q;
  const std::vector<ProgramOp> body = g.constants(6);
  std::vector<ProgramOp> changed_body = body;
  changed_body[rng() % 6] = constant_op(g.constant());
  g.two_callers(i, F, F);
  // The callers further away than the order is looked through for.
  for (int k = 0; k < 9; ++k) {
    const std::string e = g.of("E" + std::to_string(k) + "_", i);
    const std::uint32_t c = g.constant();
    g.a.functions.push_back(fn(e, {constant_op(c)}));
    g.b.functions.push_back(fn(e, {constant_op(c)}));
  }
  g.a.functions.push_back(fn(P, {text_op(g.text(g.a, tp))}));
  g.a.functions.push_back(fn(F, body));
  g.a.functions.push_back(fn(Q, {text_op(g.text(g.a, tq))}));
  g.b.functions.push_back(fn(P, {text_op(g.text(g.b, tp))}));
  g.b.functions.push_back(fn(F, changed_body));
  g.b.functions.push_back(fn(W, {constant_op(g.constant()), call_op(F)}));
  g.b.functions.push_back(fn(Q, {text_op(g.text(g.b, tq))}));
}

// A forwarding wrapper W (code common in the build: its frame and a call)
// rewritten, while far away another wrapper V, of other code in the
// source, took W's old code: the exact code ties W to V, the order of the
// functions around each says they lie apart. The first row is buf.exe's
// `sync.(*Map).Store` from 1.30.0 to 1.76.0, whose old code
// `text/template.(*Template).Execute` took (both forward four arguments).
void wrapper_code_taken_by_another_far_away(Shape& g, int i, std::mt19937& rng) {
  const std::uint32_t fa = 0xF000'0000u + 2 * static_cast<std::uint32_t>(i), fb = fa + 1;
  const std::string W = g.of("W", i), V = g.of("V", i), X = g.of("X", i), Y = g.of("Y", i), K = g.of("K", i);
  const auto told = [&](const std::string& name) {
    const std::string t = "told " + name;
    g.a.functions.push_back(fn(name, {text_op(g.text(g.a, t)), constant_op(fa), call_op(K), constant_op(fb)}));
    g.b.functions.push_back(fn(name, {text_op(g.text(g.b, t)), constant_op(fa), call_op(K), constant_op(fb)}));
  };
  const auto changed = [&](const std::string& name) {
    g.a.functions.push_back(fn(name, g.constants(4)));
    g.b.functions.push_back(fn(name, g.constants(5)));
  };
  const std::vector<ProgramOp> k = g.constants(6);
  g.a.functions.push_back(fn(K, k));
  g.b.functions.push_back(fn(K, k));
  changed(X);
  changed(Y);
  told(g.of("P", i));
  g.a.functions.push_back(fn(W, {constant_op(fa), call_op(X), constant_op(fb)}));
  g.b.functions.push_back(fn(W, {constant_op(g.constant()), constant_op(g.constant()), call_op(X), constant_op(fb)}));
  g.b.functions.push_back(fn(g.of("N", i), g.constants(3 + static_cast<int>(rng() % 3))));
  told(g.of("Q", i));
  for (int f = 0; f < 18; ++f) told(g.of("E" + std::to_string(f) + "_", i));
  told(g.of("P2_", i));
  g.b.functions.push_back(fn(g.of("M", i), g.constants(3 + static_cast<int>(rng() % 3))));
  g.a.functions.push_back(fn(V, {constant_op(fb), constant_op(fb), call_op(Y), constant_op(fa)}));
  g.b.functions.push_back(fn(V, {constant_op(fa), call_op(Y), constant_op(fb)}));
  told(g.of("Q2_", i));
}

// Two look-alikes S and T apart from each other, each between functions
// told by their texts, whose code crossed: the rebuild's S has the code of
// the source's T, byte for byte, and its T that of S. The code pairs each
// with the other's place; the order says they kept theirs. The first row is
// dbmate.exe's `(*Int8MemoTable).WriteOutSubset` and
// `(*Uint8MemoTable).WriteOutSubset` from 2.17.0 to 2.24.0 (Go 1.21 to 1.24).
void look_alikes_whose_code_crossed(Shape& g, int i, std::mt19937& rng) {
  const std::string S = g.of("S", i), T = g.of("T", i);
  const auto told = [&](const std::string& name) {
    const std::string t = "told " + name;
    g.a.functions.push_back(fn(name, {text_op(g.text(g.a, t))}));
    g.b.functions.push_back(fn(name, {text_op(g.text(g.b, t))}));
  };
  const std::vector<ProgramOp> code = g.constants(8 + static_cast<int>(rng() % 4));
  std::vector<ProgramOp> other = code;
  other[rng() % other.size()] = constant_op(g.constant());
  // Beside each a function whose code changed (a closure), so the place
  // holds more than the one.
  const auto changed = [&](const std::string& name) {
    g.a.functions.push_back(fn(name, g.constants(4)));
    g.b.functions.push_back(fn(name, g.constants(5)));
  };
  for (int f = 0; f < 3; ++f) told(g.of("O" + std::to_string(f) + "_", i));
  g.a.functions.push_back(fn(S, code));
  g.b.functions.push_back(fn(S, other));
  changed(g.of("U", i));
  for (int f = 0; f < 3 + static_cast<int>(rng() % 12); ++f) told(g.of("E" + std::to_string(f) + "_", i));
  g.a.functions.push_back(fn(T, other));
  g.b.functions.push_back(fn(T, code));
  changed(g.of("V", i));
  for (int f = 0; f < 3; ++f) told(g.of("R" + std::to_string(f) + "_", i));
}

// F's exported name kept in the rebuild by a leaf the exception table
// leaves out (a check and a tail call), F's body, its text and its code
// moved to a new H: text and code tie F to H, the name says F is the leaf.
// The first row is postgres.exe's `get_collation_actual_version` from 17.6
// to 18.0, whose body is now `get_collation_actual_version_libc`.
void name_kept_by_a_leaf_the_table_leaves_out(Shape& g, int i, std::mt19937& rng) {
  const std::string F = g.of("F", i), H = g.of("H", i), t = "body " + F;
  std::vector<ProgramOp> body = {text_op(g.text(g.a, t))};
  for (int k = 3 + static_cast<int>(rng() % 4); k > 0; --k) body.push_back(constant_op(g.constant()));
  g.a.functions.push_back(fn(F, body, true));
  ProgramFunction leaf = fn(F, {constant_op(g.constant()), call_op(H)}, true);
  leaf.unlisted = true;
  g.b.functions.push_back(std::move(leaf));
  body.front() = text_op(g.text(g.b, t));
  g.b.functions.push_back(fn(H, body));
}

// The same the other way round: F's exported name held in the source by a
// leaf the exception table leaves out, a check and a tail call to H, whose
// body, text and code the rebuild's F took (H inlined into it, gone): text
// and code tie H to F, the name says F is the leaf's.
void name_held_by_a_leaf_the_source_table_leaves_out(Shape& g, int i, std::mt19937& rng) {
  const std::string F = g.of("F", i), H = g.of("H", i), t = "body " + H;
  std::vector<ProgramOp> body = {text_op(g.text(g.a, t))};
  for (int k = 3 + static_cast<int>(rng() % 4); k > 0; --k) body.push_back(constant_op(g.constant()));
  ProgramFunction leaf = fn(F, {constant_op(g.constant()), call_op(H)}, true);
  leaf.unlisted = true;
  g.a.functions.push_back(std::move(leaf));
  g.a.functions.push_back(fn(H, body));
  body.front() = text_op(g.text(g.b, t));
  g.b.functions.push_back(fn(F, body, true));
}

// An entry calling rows of functions, one call after another, each call
// followed by the same code (a client's start calling each of its
// functions and summing what they return), where the rebuild put a new
// call into every row: no word of the entry but its text is its own (none
// anchors its code), its edits are too many for an edit script, and its
// code read from either end is the same through the end of the row its
// first difference lies at, so no call of that row is told by it; the
// callees' own code pairs each with its namesake. The first row is a
// generated client's `client_entry`, calling every function kept.
void calls_put_among_calls_alike(Shape& g, int i, std::mt19937& rng) {
  const std::string E = g.of("E", i), te = "entry " + E;
  const std::vector<ProgramOp> after = g.constants(3), between = g.constants(1);
  std::vector<ProgramOp> ea{text_op(g.text(g.a, te))}, eb{text_op(g.text(g.b, te))};
  for (int row = 0; row < 20; ++row) {
    const int calls = 2 + static_cast<int>(rng() % 4), put = static_cast<int>(rng() % (calls + 1));
    for (int k = 0; k <= calls; ++k) {
      if (k == put) {
        const std::string N = g.of("N" + std::to_string(row) + "_", i);
        g.b.functions.push_back(fn(N, g.constants(5)));
        eb.push_back(call_op(N));
        eb.insert(eb.end(), after.begin(), after.end());
      }
      if (k == calls) break;
      const std::string C = g.of("C" + std::to_string(row) + "_" + std::to_string(k) + "_", i);
      const std::vector<ProgramOp> code = g.constants(4);
      g.a.functions.push_back(fn(C, code));
      g.b.functions.push_back(fn(C, code));
      for (std::vector<ProgramOp>* e : {&ea, &eb}) {
        e->push_back(call_op(C));
        e->insert(e->end(), after.begin(), after.end());
      }
    }
    ea.insert(ea.end(), between.begin(), between.end());
    eb.insert(eb.end(), between.begin(), between.end());
  }
  g.a.functions.push_back(fn(E, ea));
  g.b.functions.push_back(fn(E, eb));
}

// A callee M inlined into its one caller S, which calls P too: datum G,
// read by M and P in the source, is read by S and P in the target, so G's
// other reader ties M to S. The first row is the generated client's callee
// forced inline (gcc -Os, seed 2: `s16_mix` answered at `s16_step`).
void callee_inlined_into_its_caller(Shape& g, int i, std::mt19937& rng) {
  const std::string M = g.of("M", i), S = g.of("S", i), P = g.of("P", i), tp = "callee " + P;
  const std::uint32_t datum = g.a.data_slots++;
  g.b.data_slots++;
  const std::vector<ProgramOp> before = g.constants(1 + static_cast<int>(rng() % 3)), after = g.constants(2);
  std::vector<ProgramOp> m = g.constants(1);
  m.push_back(datum_op(datum));
  const std::vector<ProgramOp> rest = g.constants(2 + static_cast<int>(rng() % 3));
  m.insert(m.end(), rest.begin(), rest.end());
  const std::uint32_t ta = g.text(g.a, tp), tb = g.text(g.b, tp), k = g.constant();
  g.a.functions.push_back(fn(P, {text_op(ta), datum_op(datum), constant_op(k)}));
  g.b.functions.push_back(fn(P, {text_op(tb), datum_op(datum), constant_op(k)}));
  g.a.functions.push_back(fn(M, m));
  std::vector<ProgramOp> sa = before, sb = before;
  sa.push_back(call_op(M));
  sb.insert(sb.end(), m.begin(), m.end());
  for (std::vector<ProgramOp>* code : {&sa, &sb}) {
    code->push_back(call_op(P));
    code->insert(code->end(), after.begin(), after.end());
  }
  g.a.functions.push_back(fn(S, sa));
  g.b.functions.push_back(fn(S, sb));
}

// The same entry where the rebuild took calls out of its last row and put
// one into an earlier row, its callees' code changed (a field inserted
// before theirs): the calls before the ones taken out read the same from
// the end, one place off per call taken out. The first row is a generated
// client's `client_entry` whose callees B inlined or removed, which paired
// the near look-alikes it calls before them crosswise (seed 16, gcc -O2).
void calls_taken_from_among_calls_alike(Shape& g, int i, std::mt19937& rng) {
  const std::string E = g.of("E", i), te = "entry " + E;
  const std::vector<ProgramOp> after = g.constants(2);
  std::vector<ProgramOp> ea{text_op(g.text(g.a, te))}, eb{text_op(g.text(g.b, te))};
  const auto call_both = [&](const std::string& f) {
    for (std::vector<ProgramOp>* e : {&ea, &eb}) {
      e->push_back(call_op(f));
      e->insert(e->end(), after.begin(), after.end());
    }
  };
  const int before = 3 + static_cast<int>(rng() % 4), taken = 1 + static_cast<int>(rng() % 3);
  for (int k = 0; k < before; ++k) {
    const std::string K = g.of("K" + std::to_string(k) + "_", i);
    const std::vector<ProgramOp> code = g.constants(4);
    g.a.functions.push_back(fn(K, code));
    g.b.functions.push_back(fn(K, code));
    call_both(K);
    if (k == 1) {
      const std::string N = g.of("N", i);
      g.b.functions.push_back(fn(N, g.constants(4)));
      eb.push_back(call_op(N));
      eb.insert(eb.end(), after.begin(), after.end());
    }
  }
  // Near look-alikes whose code changed, told by the entry's calls alone.
  const std::uint32_t shared = g.constant();
  for (const char* role : {"L", "M"}) {
    const std::string L = g.of(role, i);
    g.a.functions.push_back(fn(L, {constant_op(shared), constant_op(g.constant())}));
    g.b.functions.push_back(fn(L, {constant_op(shared), constant_op(g.constant()), constant_op(g.constant())}));
    call_both(L);
  }
  for (int k = 0; k < taken; ++k) {
    const std::string R = g.of("R" + std::to_string(k) + "_", i);
    g.a.functions.push_back(fn(R, g.constants(4)));
    ea.push_back(call_op(R));
    ea.insert(ea.end(), after.begin(), after.end());
  }
  for (int k = 0; k < 2; ++k) {
    const std::string T = g.of("T" + std::to_string(k) + "_", i);
    const std::vector<ProgramOp> code = g.constants(4);
    g.a.functions.push_back(fn(T, code));
    g.b.functions.push_back(fn(T, code));
    call_both(T);
  }
  g.a.functions.push_back(fn(E, ea));
  g.b.functions.push_back(fn(E, eb));
}

TEST(BuildMatching, ShapesThatFoolOneRoutePairNoneOfTheirFunctionsWrong) {
  struct Row {
    const char* what;
    void (*make)(Shape&, int, std::mt19937&);
    std::vector<std::string> unpaired;  // roles left unpaired in every instance
    std::vector<std::string> disputed;  // of them, those the routes dispute
    bool keeps_order = false;           // the rebuild keeps the functions' order
    std::vector<std::string> paired = {};  // roles paired with their namesake in every instance
  };
  const std::vector<Row> rows = {
      {"a body moved to a new name, a sibling's code taken", body_moved_to_new_name, {"R", "W"}, {"R"}},
      {"calls swapped in a dispatch", calls_swapped_in_a_dispatch, {"L", "Q"}, {"L", "Q"}},
      {"setters of one shape renumbered", setters_renumbered, {}, {}},
      {"a body moved behind new code in its place", body_moved_behind_new_code, {"F"}, {"F"}, true},
      {"a code taken by a new function elsewhere", code_taken_elsewhere, {"F"}, {"F"}, true},
      {"calls taken by new code beside a name", calls_taken_by_new_code_beside, {"F"}, {"F"}, true},
      {"a method's body moved behind its table slot", method_body_moved_behind_its_slot, {"F"}, {"F"}, false, {"M"}},
      {"a body moved while new code kept its place", body_moved_while_new_code_kept_its_place, {"F"}, {"F"}, true},
      {"overloads forward to a new one", overloads_forward_to_a_new_one, {"F"}, {"F"}, true},
      {"a body moved while new code in its place inlined it", body_moved_while_new_code_inlined_it, {"F"}, {"F"},
       true},
      {"a call that goes to new code ahead of the body", call_goes_to_new_code_ahead_of_the_body, {"F"}, {"F"}, true},
      {"a name kept as a wrapper its callers inlined", name_kept_as_a_wrapper_its_callers_inlined, {"F"}, {"F"}},
      {"a wrapper put in beside a function its callers call", wrapper_put_in_beside_a_function_its_callers_call,
       {}, {}, true, {"F"}},
      {"a rewritten function wrapped in both builds", rewritten_function_wrapped_in_both, {}, {}, true, {"F"}},
      {"a wrapper's code taken by another far away", wrapper_code_taken_by_another_far_away, {}, {}, true},
      {"look-alikes whose code crossed", look_alikes_whose_code_crossed, {"S", "T"}, {"S", "T"}, true},
      {"a name kept by a leaf the exception table leaves out", name_kept_by_a_leaf_the_table_leaves_out, {"F"},
       {"F"}},
      {"a name held by a leaf the source's exception table leaves out",
       name_held_by_a_leaf_the_source_table_leaves_out, {"H"}, {"H"}},
      {"a callee inlined into its caller", callee_inlined_into_its_caller, {"M"}, {"M"}, false, {"P"}},
      {"calls taken from among calls alike", calls_taken_from_among_calls_alike, {}, {}, true},
      {"calls put among calls alike", calls_put_among_calls_alike, {}, {}, true,
       {"C0_0_", "C0_1_", "C1_0_", "C1_1_", "C9_0_", "C9_1_", "C19_0_", "C19_1_"}},
  };
  for (const Row& row : rows) {
    for (std::uint32_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE(std::string(row.what) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      Shape g;
      // Seed 0 is one instance alone, as seen; the others many, their
      // functions in another order in the rebuild where order is not what
      // the shape is about.
      const int instances = seed == 0 ? 1 : 4 + static_cast<int>(rng() % 12);
      for (int i = 0; i < instances; ++i) row.make(g, i, rng);
      if (seed != 0 && !row.keeps_order) std::shuffle(g.b.functions.begin(), g.b.functions.end(), rng);
      const Matched m = match(g.a, g.b);  // no pair of two names
      for (int i = 0; i < instances; ++i) {
        for (const std::string& role : row.unpaired) EXPECT_EQ(m.partner(g.of(role, i)), "") << g.of(role, i);
        for (const std::string& role : row.disputed) EXPECT_TRUE(m.disputed(g.of(role, i))) << g.of(role, i);
        for (const std::string& role : row.paired) EXPECT_EQ(m.partner(g.of(role, i)), g.of(role, i));
      }
    }
  }
}

// A function whose code changed a little and that nothing else tells, the
// one caller left unpaired of a matched callee whose other callers are each
// other's in both builds: those two. The first row is lefthook.exe's
// `runtime.(*mcache).nextFree` from 2.1.17 to 2.2.0 (Go 1.26 to 1.27), the
// one function calling `(*mspan).nextFreeIndex`. The one left in each
// build is no proof where the two share little code (lefthook.exe's
// `(*FD).cancelIO`, whose call moved into `waitIO`), nor where the target
// has an unpaired wrapper of its one left that the source has not: the
// name kept as a wrapper of its body moved to new code (buf.exe's
// `(*TypeDesc).UnmarshalYAML` from 1.75.0 to 1.76.0, now calling the new
// `unmarshal`).
TEST(BuildMatching, TheOneCallerLeftOfAMatchedCalleeIsItsPartners) {
  enum class Caller { changed_a_little, call_moved_to_another, body_moved_behind_its_name };
  struct Row {
    const char* what;
    Caller caller;
  };
  const Row rows[] = {
      {"the one caller left changed a little", Caller::changed_a_little},
      {"the call moved into another function of its own name", Caller::call_moved_to_another},
      {"the body moved to new code its name now wraps", Caller::body_moved_behind_its_name},
  };
  for (const Row& row : rows) {
    for (std::uint32_t seed = 0; seed < 8; ++seed) {
      SCOPED_TRACE(std::string(row.what) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      Shape g;
      const int instances = seed == 0 ? 1 : 2 + static_cast<int>(rng() % 6);
      for (int i = 0; i < instances; ++i) {
        // P, told by its text, and its other callers, told by theirs.
        const std::string P = g.of("P", i), X = g.of("X", i), Y = g.of("Y", i), N = g.of("New", i);
        const std::uint32_t tp = g.text(g.a, "callee " + P);
        g.text(g.b, "callee " + P);
        g.a.functions.push_back(fn(P, {text_op(tp), constant_op(g.constant())}));
        g.b.functions.push_back(fn(P, {text_op(tp), constant_op(g.constant())}));
        const int others = static_cast<int>(rng() % 3);
        for (int k = 0; k < others; ++k) {
          const std::string O = g.of("O" + std::to_string(k) + "_", i), to = "caller " + O;
          g.a.functions.push_back(fn(O, {text_op(g.text(g.a, to)), call_op(P)}));
          g.b.functions.push_back(fn(O, {text_op(g.text(g.b, to)), call_op(P)}));
        }
        std::vector<ProgramOp> body = g.constants(8);
        body.push_back(call_op(P));
        std::vector<ProgramOp> changed = body;
        changed[rng() % 8] = constant_op(g.constant());
        g.a.functions.push_back(fn(X, body));
        // A function put in before it: its place tells nothing.
        g.b.functions.push_back(fn(g.of("Put", i), g.constants(3)));
        switch (row.caller) {
          case Caller::changed_a_little: g.b.functions.push_back(fn(X, changed)); break;
          case Caller::call_moved_to_another: {
            // Y, of code of its own, makes the call now; X makes none.
            std::vector<ProgramOp> y = g.constants(12);
            g.a.functions.push_back(fn(Y, y));
            y.push_back(call_op(P));
            g.b.functions.push_back(fn(Y, y));
            g.b.functions.push_back(fn(X, g.constants(8)));
            break;
          }
          case Caller::body_moved_behind_its_name:
            g.b.functions.push_back(fn(N, changed));
            g.b.functions.push_back(fn(X, {constant_op(g.constant()), call_op(N)}));
            break;
        }
      }
      const Matched m = match(g.a, g.b);  // no pair of two names
      for (int i = 0; i < instances; ++i) {
        const std::string X = g.of("X", i);
        if (row.caller == Caller::changed_a_little) {
          EXPECT_EQ(m.partner(X), X);
          EXPECT_EQ(m.route(X), MatchRoute::callers);
        } else {
          EXPECT_EQ(m.partner(X), "") << X;
        }
      }
    }
  }
}

// A flag a runtime reads everywhere (Go's write barrier switch), read by a
// caller beside its call and by the callee in one build only (code around
// the read inlined or not): the caller's data pair the flag with itself,
// which says nothing of whether one function still reads it. The first row
// is esbuild's `runtime.mallocgc` from 0.25.5 to 0.27.2, which 12 of its
// callers' pairs refuted so.
TEST(BuildMatching, AFlagReadEverywhereRefutesNoCallee) {
  for (std::uint32_t seed = 0; seed < 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Shape g;
    g.a.data_slots = g.b.data_slots = 1;
    for (int k = 0; k < 70; ++k) {
      const std::string r = g.of("R", k);
      const std::uint32_t c = g.constant();
      g.a.functions.push_back(fn(r, {constant_op(c), datum_op(0)}));
      g.b.functions.push_back(fn(r, {constant_op(c), datum_op(0)}));
    }
    const int instances = seed == 0 ? 1 : 2 + static_cast<int>(rng() % 8);
    for (int i = 0; i < instances; ++i) {
      const std::string C = g.of("C", i), F = g.of("F", i), tc = "caller " + C;
      const std::uint32_t c1 = g.constant(), c2 = g.constant();
      g.a.functions.push_back(fn(C, {text_op(g.text(g.a, tc)), datum_op(0), constant_op(c1),
                                     call_op(F), constant_op(c2)}));
      g.b.functions.push_back(fn(C, {text_op(g.text(g.b, tc)), datum_op(0), constant_op(c1),
                                     call_op(F), constant_op(c2)}));
      std::vector<ProgramOp> body;
      for (int k = 0; k < 5; ++k) body.push_back(constant_op(g.constant()));
      std::vector<ProgramOp> without = body;
      body.insert(body.begin() + 1 + static_cast<std::ptrdiff_t>(rng() % 4), datum_op(0));
      g.a.functions.push_back(fn(F, body));
      g.b.functions.push_back(fn(F, without));
    }
    const Matched m = match(g.a, g.b);
    for (int i = 0; i < instances; ++i) EXPECT_EQ(m.partner(g.of("F", i)), g.of("F", i));
  }
}

// A caller whose code changed at its start and end (a frame grown, as a
// compiler upgrade leaves most functions: esbuild 0.25.5 to 0.27.2), its
// calls in the middle between code that did not change: the code around
// them tells each call's place. A callee whose code changed a little is
// paired through it; one a new function of other code took the call of,
// or one whose twin (of its code in both builds) took it (their place
// alone tells twins apart, llama.dll's `vector<ggml_backend_event*>::begin`
// and `vector<ggml_backend_buffer*>::begin` from 3.20.0 to 3.21.1), is
// paired with no other function.
TEST(BuildMatching, CallsInTheMiddleOfAChangedCallerAreToldByTheCodeAroundThem) {
  enum class Callee { changed_a_little, replaced, twinned };
  for (std::uint32_t seed = 0; seed < 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Shape g;
    std::vector<std::pair<std::string, Callee>> callees;
    const int callers = seed == 0 ? 1 : 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < callers; ++i) {
      const std::string P = g.of("P", i), tp = "caller " + P;
      std::vector<ProgramOp> a{text_op(g.text(g.a, tp)), constant_op(g.constant())};
      std::vector<ProgramOp> b{text_op(g.text(g.b, tp)), constant_op(g.constant())};
      const auto unchanged = [&](int n) {
        for (int k = 0; k < n; ++k) {
          const std::uint32_t c = g.constant();
          a.push_back(constant_op(c));
          b.push_back(constant_op(c));
        }
      };
      unchanged(9);
      const int calls = seed == 0 ? 2 : 1 + static_cast<int>(rng() % 3);
      for (int k = 0; k < calls; ++k) {
        const std::string C = g.of("C" + std::to_string(k) + "_", i);
        const Callee kind = seed == 0 ? Callee::changed_a_little : static_cast<Callee>(rng() % 3);
        callees.emplace_back(C, kind);
        std::vector<ProgramOp> body;
        for (int m = 0; m < 6; ++m) body.push_back(constant_op(g.constant()));
        std::vector<ProgramOp> changed = body;
        changed[rng() % 6] = constant_op(g.constant());
        a.push_back(call_op(C));
        g.a.functions.push_back(fn(C, body));
        switch (kind) {
          case Callee::changed_a_little:
            b.push_back(call_op(C));
            g.b.functions.push_back(fn(C, changed));
            break;
          case Callee::replaced: {
            const std::string N = g.of("N" + std::to_string(k) + "_", i);
            b.push_back(call_op(N));
            g.b.functions.push_back(fn(C, changed));
            g.b.functions.push_back(fn(N, {text_op(g.text(g.b, "new " + N)), constant_op(g.constant())}));
            break;
          }
          case Callee::twinned: {
            // The call now goes to the callee's twin, of its code in both.
            const std::string T = g.of("T" + std::to_string(k) + "_", i);
            b.push_back(call_op(T));
            g.b.functions.push_back(fn(C, body));
            g.a.functions.push_back(fn(T, body));
            g.b.functions.push_back(fn(T, body));
            break;
          }
        }
        unchanged(9);
      }
      a.push_back(constant_op(g.constant()));
      b.push_back(constant_op(g.constant()));
      g.a.functions.push_back(fn(P, a));
      g.b.functions.push_back(fn(P, b));
    }
    const Matched m = match(g.a, g.b);  // no pair of two names
    for (const auto& [callee, kind] : callees) {
      if (kind == Callee::changed_a_little) {
        EXPECT_EQ(m.partner(callee), callee);
      }

    }
  }
}

// A caller whose code changed all over (a compiler upgrade: Go's frames and
// registers), each call between small edits with no stretch alike around
// it long enough to anchor it: the shortest edit script between the two
// codes tells each call's place where it keeps it at one place whichever
// end it is made from. The first row is esbuild.exe's
// `runtime.cgocallbackg` from 0.25.5 to 0.27.2, a `nop` put before its call
// of `cgocallbackg1` and the code after it changed two instructions on. A
// call kept with the code on one side only (an argument made otherwise)
// names a partner holding three quarters of the callee's code (esbuild's
// own `cgocallbackg1` keeps 70% of its words, and stays unpaired): libvips'
// `g_date_get_sunday_week_of_year` from 1.1.0 to 1.2.4 became a stub of the
// new `g_date_get_week_of_year`, which took its body and a parameter, and
// its caller calls that with the argument set before the call.
TEST(BuildMatching, CallsBetweenSmallEditsAreToldByTheEditScript) {
  enum class Callee { changed_a_little, body_moved_with_a_parameter };
  struct Row {
    const char* what;
    Edit edit;
    Callee callee;
  };
  const Row rows[] = {
      {"an instruction put before the call, the code after changed", Edit::inserted_before, Callee::changed_a_little},
      {"the instruction before the call changed", Edit::changed_before, Callee::changed_a_little},
      {"the instruction after the call changed", Edit::changed_after, Callee::changed_a_little},
      {"the code changed two instructions off on both sides", Edit::changed_on_both_sides_further,
       Callee::changed_a_little},
      {"an argument set before the call of a new function holding the callee's body", Edit::inserted_before,
       Callee::body_moved_with_a_parameter},
      {"the instruction before the call of a new function holding the callee's body changed", Edit::changed_before,
       Callee::body_moved_with_a_parameter},
  };
  for (const Row& row : rows) {
    for (std::uint32_t seed = 0; seed < 12; ++seed) {
      SCOPED_TRACE(std::string(row.what) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      Shape g;
      std::vector<std::string> callees;
      std::vector<ProgramFunction> moved;  // the new functions, laid out after the rest
      const int callers = seed == 0 ? 1 : 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < callers; ++i) {
        const std::string P = g.of("P", i), tp = "caller " + P;
        // Changed at its start and end.
        std::vector<ProgramOp> a{text_op(g.text(g.a, tp)), constant_op(g.constant())};
        std::vector<ProgramOp> b{text_op(g.text(g.b, tp)), constant_op(g.constant())};
        const int calls = seed == 0 ? 1 : 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < calls; ++k) {
          const std::string C = g.of("C" + std::to_string(k) + "_", i);
          callees.push_back(C);
          std::vector<ProgramOp> body;
          for (int m = 0; m < 8; ++m) body.push_back(constant_op(g.constant()));
          g.a.functions.push_back(fn(C, body));
          std::string called = C;
          if (row.callee == Callee::changed_a_little) {
            body[rng() % 8] = constant_op(g.constant());
            g.b.functions.push_back(fn(C, body));
          } else {
            // More than half of the body kept, less than three quarters.
            called = g.of("W" + std::to_string(k) + "_", i);
            for (int m = 0; m < 3; ++m) body[static_cast<std::size_t>(m)] = constant_op(g.constant());
            body.insert(body.begin(), constant_op(g.constant()));
            moved.push_back(fn(called, body));
          }
          g.between_edits(a, b, call_op(C), call_op(called), row.edit);
        }
        a.push_back(constant_op(g.constant()));
        b.push_back(constant_op(g.constant()));
        g.a.functions.push_back(fn(P, a));
        g.b.functions.push_back(fn(P, b));
      }
      g.b.functions.insert(g.b.functions.end(), moved.begin(), moved.end());
      const Matched m = match(g.a, g.b);  // no pair of two names
      for (const std::string& callee : callees) {
        EXPECT_EQ(m.partner(callee), row.callee == Callee::changed_a_little ? callee : "") << callee;
      }
    }
  }
}

// The method tables a changed function references between small edits name
// their methods slot by slot, where the methods kept most of their code:
// tables of one interface are laid out alike, so that at a place told by
// the edits a table of another type is no evidence (buf.exe's pflag values,
// `(*int8Value).Set` and `(*stringArrayValue).Set`, from 1.30.0 to 1.76.0).
//
// Where the swapped tables' methods are of one code but a word (a generic's
// instances, dbmate.exe's dictionary builders from Go 1.21 to 1.23, or
// esbuild.exe's `css_ast` rules from 0.25.5 to 0.27.2, whose
// `wrapRulesWithConditions` read `RAtMedia`'s table where it read
// `RKnownAt`'s), the methods tell nothing; each table's other reader does,
// paired (by its text) though its code was rewritten: its partner reads the
// table at its own place, not the other. Where nothing else reads them
// (`NewDictionaryBuilderWithDict` from dbmate.exe 2.17.0 to 2.24.0), the
// type's hash each interface method table starts with does, where the other
// build holds it at another table; a compiler that hashes types anew (Go's
// from esbuild.exe 0.25.5 to 0.27.2) holds none of the other's.
TEST(BuildMatching, MethodTablesBetweenSmallEditsNameTheirMethods) {
  enum class Head { none, hash, hashed_anew };
  struct Row {
    const char* what;
    Edit edit;
    bool swapped;  // the tables referenced in another order
    bool alike = false;           // their methods of one code but a word
    bool read_elsewhere = false;  // each table read by a rewritten function too
    Head head = Head::none;       // a word before each table's methods
  };

  const Row rows[] = {
      {"the instruction before each table's reference changed", Edit::changed_before, false},
      {"the code changed two instructions off on both sides", Edit::changed_on_both_sides_further, false},
      {"tables of one layout swapped, the instruction before changed", Edit::changed_before, true},
      {"tables of one layout swapped, the code changed further off", Edit::changed_on_both_sides_further, true},
      {"tables of one layout and alike methods swapped, each read by another function",
       Edit::changed_before, true, true, true},
      {"tables of one layout and alike methods swapped, each headed by its type's hash",
       Edit::changed_before, true, true, false, Head::hash},
      {"tables of alike methods in their order, every type hashed anew", Edit::changed_before, false, true, false,
       Head::hashed_anew},
  };
  for (const Row& row : rows) {
    for (std::uint32_t seed = 0; seed < 12; ++seed) {
      SCOPED_TRACE(std::string(row.what) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      Shape g;
      std::vector<std::string> methods;
      const int instances = seed == 0 ? 1 : 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < instances; ++i) {
        const std::string C = g.of("C", i), tc = "constructor " + C;
        std::vector<ProgramOp> a{text_op(g.text(g.a, tc)), constant_op(g.constant())};
        std::vector<ProgramOp> b{text_op(g.text(g.b, tc)), constant_op(g.constant())};
        const int tables = 2 + static_cast<int>(rng() % 3);
        std::vector<std::uint32_t> slots;
        // Alike methods: the m-th of each table one body but its first
        // word, another second word in the target.
        std::vector<std::vector<std::uint32_t>> alike(2);
        for (std::vector<std::uint32_t>& body : alike) {
          for (int w = 0; w < 16; ++w) body.push_back(g.constant());
        }
        const std::uint32_t changed[2] = {g.constant(), g.constant()};
        for (int k = 0; k < tables; ++k) {
          const std::uint32_t table = g.a.data_slots;
          const std::uint32_t first = row.head == Head::none ? table : table + 1;
          g.a.data_slots = g.b.data_slots = first + 2;
          slots.push_back(table);
          if (row.head != Head::none) {
            g.a.words[table] = 0x5bd1e995u ^ g.constant();
            g.b.words[table] = row.head == Head::hash ? g.a.words[table] : 0xc2b2ae35u ^ g.constant();
          }
          std::vector<std::string> names;
          for (int m = 0; m < 2; ++m) {
            const std::string M = g.of("M" + std::to_string(k) + "_" + std::to_string(m) + "_", i);
            std::vector<ProgramOp> body;
            if (row.alike) {
              for (const std::uint32_t w : alike[static_cast<std::size_t>(m)]) body.push_back(constant_op(w));
              body[0] = constant_op(g.constant());
              g.a.functions.push_back(fn(M, body));
              body[1] = constant_op(changed[m]);
            } else {
              for (int w = 0; w < 8; ++w) body.push_back(constant_op(g.constant()));
              g.a.functions.push_back(fn(M, body));
              body[rng() % 8] = constant_op(g.constant());
            }
            g.b.functions.push_back(fn(M, body));
            names.push_back(M);
            methods.push_back(M);
          }
          g.a.tables[first] = g.b.tables[first] = names;
          if (row.read_elsewhere) {
            // Its other reader, rewritten: no place of its code tells the table's.
            const std::string R = g.of("R" + std::to_string(k) + "_", i), tr = "reader " + R;
            g.a.functions.push_back(fn(R, {text_op(g.text(g.a, tr)), constant_op(g.constant()), datum_op(table)}));
            g.b.functions.push_back(fn(R, {text_op(g.text(g.b, tr)), constant_op(g.constant()), constant_op(g.constant()),
                                           datum_op(table), constant_op(g.constant())}));
          }
        }
        for (int k = 0; k < tables; ++k) {
          const std::uint32_t other = slots[static_cast<std::size_t>(row.swapped ? (k + 1) % tables : k)];
          g.between_edits(a, b, datum_op(slots[static_cast<std::size_t>(k)]), datum_op(other), row.edit);
        }
        a.push_back(constant_op(g.constant()));
        b.push_back(constant_op(g.constant()));
        g.a.functions.push_back(fn(C, a));
        g.b.functions.push_back(fn(C, b));
      }
      const Matched m = match(g.a, g.b);  // no pair of two names
      for (const std::string& method : methods) {
        // Swapped tables name no method; the methods' order between two
        // pairs may still name one.
        const std::string partner = m.partner(method);
        if (row.swapped) {
          EXPECT_TRUE(partner.empty() || partner == method) << method << " -> " << partner;
        } else {
          EXPECT_EQ(partner, method);
        }
      }
    }
  }
}

// Functions nothing calls or names between two matched neighbours (exported
// entry points, the names withheld), each of its own shape, whose code
// changed by a field renumbered: the order of the functions between the two
// tells each, where as many lie between in both builds. The first row is
// deno.exe's `napi_*` block from 2.9.5 to 2.9.6 (a field added to the
// environment shifted every offset after it by 8). Where functions of one
// shape lie between, a removed one and one put in its place sit alike, so
// none is told, unless each has the code of the one at its place (llhttp's
// getters in the same deno.exe); where twins (of one code elsewhere too) are told apart by
// their order alone, a datum one of them reads that gained a reader says
// new code may hold its body: lefthook's `net/http.(*http2ClientConn).Close`
// from 2.1.17 to 2.2.0, its body now `internal/http2.(*ClientConn).Close`
// in its place and inlined into a new wrapper that kept its name.
TEST(BuildMatching, FunctionsBetweenMatchedNeighboursAreToldByTheirOrder) {
  enum class Block {
    renumbered,
    one_shape_unchanged,
    one_shape_replaced,
    twin_inlined_under_its_name,
    twin_reading_a_datum_read_everywhere,
    twins_where_each_kept_its_code,
    rewritten_told_by_calls,
    rewritten_told_by_calls_paired_later,
    rewritten_with_one_put_in,
    rewritten_making_the_same_calls,
    rewritten_keeping_most_of_its_code,
    rewritten_keeping_most_of_a_shared_prologue,
    rewritten_keeping_most_of_a_longer_prologue,
    rewritten_of_one_prologue_reordered,
    rewritten_keeping_most_with_a_copy_put_in,
    rewritten_keeping_most_with_several_put_in,
    alone_with_its_fields_moved,
    alone_keeping_less_than_half,
    alone_called_only_in_the_target,
    twins_alone_calling_their_own,
    twins_alone_whose_callees_gained_a_caller,
    instances_with_more_put_in,
    instances_told_by_their_own_constants,
    small_ones_told_by_their_calls,
    moved_with_a_new_one_at_its_place,
    beside_a_new_one_making_one_of_its_calls,
    alone_making_most_of_its_calls,
    beside_a_new_one_making_most_of_its_calls,
    alone_told_by_its_callers,
    beside_a_new_one_told_by_its_callers,
    behind_a_new_one_its_callers_call,
    alone_with_a_copy_elsewhere,
    instances_beside_one_moved_in,
    twin_beside_one_moved_in
  };
  struct Row {
    const char* what;
    Block block;
  };
  const Row rows[] = {
      {"each of its own shape, a field renumbered in each", Block::renumbered},
      {"of one shape, unchanged, where a function of their shape changed elsewhere", Block::one_shape_unchanged},
      {"of one shape, one removed and another put elsewhere among them", Block::one_shape_replaced},
      {"a twin whose body new code kept under its name inlined", Block::twin_inlined_under_its_name},
      {"a twin reading a datum read everywhere, by one function more in the target",
       Block::twin_reading_a_datum_read_everywhere},
      {"twins of a few codes, each function between of the code of the one at its place",
       Block::twins_where_each_kept_its_code},
      {"each of code another compiler rewrote, told by the paired functions it calls",
       Block::rewritten_told_by_calls},
      {"each of code another compiler rewrote, its callees paired after its neighbours",
       Block::rewritten_told_by_calls_paired_later},
      {"each of code another compiler rewrote, one put in among them that took one's calls",
       Block::rewritten_with_one_put_in},
      {"each of code another compiler rewrote, several making the same calls in one order",
       Block::rewritten_making_the_same_calls},
      {"each of code another compiler rewrote, keeping most of its words", Block::rewritten_keeping_most_of_its_code},
      {"each of code another compiler rewrote, keeping most of its words, half of them one prologue",
       Block::rewritten_keeping_most_of_a_shared_prologue},
      {"each of code another compiler rewrote, keeping most of its words, three quarters of them one prologue",
       Block::rewritten_keeping_most_of_a_longer_prologue},
      {"each of code another compiler rewrote, most of its words one prologue, in another order",
       Block::rewritten_of_one_prologue_reordered},
      {"each of code another compiler rewrote, keeping most of its words, one's copy put in beside it",
       Block::rewritten_keeping_most_with_a_copy_put_in},
      {"each of code another compiler rewrote, keeping most of its words, a copy and new code put in among them",
       Block::rewritten_keeping_most_with_several_put_in},
      {"alone between two pairs, every field it reads moved", Block::alone_with_its_fields_moved},
      {"alone between two pairs, rewritten keeping less than half of its words",
       Block::alone_keeping_less_than_half},
      {"alone between two pairs, rewritten keeping most of its words, called by new code only in the target",
       Block::alone_called_only_in_the_target},
      {"twins alone between pairs, rewritten, each calling its own callee, a datum they read gaining a reader",
       Block::twins_alone_calling_their_own},
      {"twins alone between pairs, rewritten, each calling its own callee, which new code far away calls too",
       Block::twins_alone_whose_callees_gained_a_caller},
      {"instances of one template side by side, rewritten, new instances put in among them",
       Block::instances_with_more_put_in},
      {"instances of one template alike but for a constant of each, new code put in among them",
       Block::instances_told_by_their_own_constants},
      {"small ones each calling a function of its own, a new one put in among them",
       Block::small_ones_told_by_their_calls},
      {"moved far, a new function of another shape sharing half of it at its place, one more beside",
       Block::moved_with_a_new_one_at_its_place},
      {"rewritten, keeping most of its words, a new one making one of its calls put in beside it",
       Block::beside_a_new_one_making_one_of_its_calls},
      {"alone between two pairs, rewritten keeping a quarter of its words, a call put in; not one whose name wraps it",
       Block::alone_making_most_of_its_calls},
      {"next to a pair, rewritten keeping a quarter of its words, a call put in, a new function put in beside it",
       Block::beside_a_new_one_making_most_of_its_calls},
      {"alone between two pairs, rewritten, called by a caller rewritten around the call",
       Block::alone_told_by_its_callers},
      {"rewritten keeping a quarter of its words, called by a caller rewritten around the call, a new one beside it",
       Block::beside_a_new_one_told_by_its_callers},
      {"rewritten, a new one beside it calling it, its caller's call going to the new one",
       Block::behind_a_new_one_its_callers_call},
      {"alone between two pairs, of its code, a copy of it new elsewhere in the target",
       Block::alone_with_a_copy_elsewhere},
      {"instances of one template side by side, rewritten, new ones and a function moved from far away put before them",
       Block::instances_beside_one_moved_in},
      {"a twin next to a pair, a function moved from far away put before it, its twin at its place",
       Block::twin_beside_one_moved_in},
  };
  for (const Row& row : rows) {
    for (std::uint32_t seed = 0; seed < 12; ++seed) {
      SCOPED_TRACE(std::string(row.what) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      Shape g;
      std::vector<std::string> told, untold;
      const int instances = seed == 0 ? 1 : 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < instances; ++i) {
        const std::string P = g.of("P", i), Q = g.of("Q", i), tp = "before " + P, tq = "after " + Q;
        std::vector<ProgramFunction> after_q_a, after_q_b;
        g.a.functions.push_back(fn(P, {text_op(g.text(g.a, tp))}));
        g.b.functions.push_back(fn(P, {text_op(g.text(g.b, tp))}));
        const int between = seed == 0 ? 15 : 2 + static_cast<int>(rng() % 20);
        // A callee in both builds called besides by two others of one code,
        // rewritten: its callers tell none that calls it.
        const auto callee_of_twins = [&](const std::string& c) {
          g.a.functions.insert(g.a.functions.begin(), fn(c, {text_op(g.text(g.a, "callee " + c))}));
          g.b.functions.insert(g.b.functions.begin(), fn(c, {text_op(g.text(g.b, "callee " + c))}));
          const std::vector<ProgramOp> in_a{constant_op(g.constant()), call_op(c)};
          const std::vector<ProgramOp> in_b{in_a[0], call_op(c), constant_op(g.constant())};
          for (const char* z : {"Z", "Z2_"}) {
            g.a.functions.insert(g.a.functions.begin(), fn(g.of(z + c, i), in_a));
            g.b.functions.insert(g.b.functions.begin(), fn(g.of(z + c, i), in_b));
          }
        };
        if (row.block == Block::renumbered) {
          for (int k = 0; k < between; ++k) {
            const std::string F = g.of("F" + std::to_string(k) + "_", i);
            std::vector<ProgramOp> body;
            for (int w = 0; w < k + 2; ++w) body.push_back(constant_op(g.constant()));
            g.a.functions.push_back(fn(F, body));
            body[rng() % body.size()] = constant_op(g.constant());
            g.b.functions.push_back(fn(F, body));
            told.push_back(F);
          }
        } else if (row.block == Block::one_shape_unchanged) {
          // Getters of one struct (llhttp's in deno.exe): a getter of their
          // shape that changed elsewhere leaves their code tying nothing.
          const std::uint32_t base = 0x10000 * (static_cast<std::uint32_t>(i) + 1);
          g.a.functions.insert(g.a.functions.begin(), fn(g.of("X", i), {constant_op(base - 8), constant_op(0x68)}));
          g.b.functions.insert(g.b.functions.begin(), fn(g.of("X", i), {constant_op(base - 16), constant_op(0x68)}));
          for (int k = 0; k < between; ++k) {
            const std::string F = g.of("S" + std::to_string(k) + "_", i);
            const std::vector<ProgramOp> body = {constant_op(base + 8 * static_cast<std::uint32_t>(k)), constant_op(0x68)};
            g.a.functions.push_back(fn(F, body));
            g.b.functions.push_back(fn(F, body));
            told.push_back(F);
          }
        } else if (row.block == Block::one_shape_replaced) {
          const int gone = static_cast<int>(rng() % between), put = static_cast<int>(rng() % between);
          for (int k = 0; k < between; ++k) {
            const std::string F = g.of("S" + std::to_string(k) + "_", i);
            const std::uint32_t offset = 0x10000 * (static_cast<std::uint32_t>(i) + 1) + 8 * static_cast<std::uint32_t>(k);
            g.a.functions.push_back(fn(F, {constant_op(offset), constant_op(0x68)}));
            if (k == put) g.b.functions.push_back(fn(g.of("N", i), {constant_op(g.constant()), constant_op(0x68)}));
            if (k != gone) g.b.functions.push_back(fn(F, {constant_op(offset + 4), constant_op(0x68)}));
          }
        } else if (row.block == Block::twins_where_each_kept_its_code) {
          // llama.dll's getters `llama_n_ctx`, `llama_n_batch`, ... and the
          // destructors of its maps' instances: runs of a few codes, each
          // twice or more, in one order in both builds.
          const int codes = 1 + static_cast<int>(rng() % 3);
          std::vector<std::uint32_t> code;
          for (int c = 0; c < codes; ++c) code.push_back(g.constant());
          for (int k = 0; k < std::max(between, 2 * codes); ++k) {
            const std::string F = g.of("W" + std::to_string(k) + "_", i);
            const ProgramFunction twin = fn(F, {constant_op(code[static_cast<std::size_t>(k % codes)]), constant_op(0x68)});
            g.a.functions.push_back(twin);
            g.b.functions.push_back(twin);
            told.push_back(F);
          }
        } else if (row.block == Block::rewritten_told_by_calls ||
                   row.block == Block::rewritten_told_by_calls_paired_later) {
          // Another compiler's code for each (lefthook.exe from Go 1.26 to
          // 1.27): no shape tells them, the paired functions each calls do,
          // each callee called by two of them, or one by one alone (J). Not
          // where two beside each other call the same (H, H2, swapped in
          // the target), nor where the function's callers say otherwise (W,
          // buf.exe's `sync.(*Mutex).Unlock`, whose body went to
          // `internal/sync`'s from Go 1.22 to 1.25). Callees paired later
          // are told by the calls of a function after Q alone, once P and Q
          // are paired.
          const bool later = row.block == Block::rewritten_told_by_calls_paired_later;
          std::vector<std::string> callee;
          for (int c = 0; c < between + 4; ++c) {
            const std::string C = g.of("C" + std::to_string(c) + "_", i), t = "callee " + C;
            if (later) {
              g.a.functions.insert(g.a.functions.begin(), fn(C, {constant_op(g.constant())}));
              g.b.functions.insert(g.b.functions.begin(), fn(C, {constant_op(g.constant())}));
            } else {
              g.a.functions.insert(g.a.functions.begin(), fn(C, {text_op(g.text(g.a, t))}));
              g.b.functions.insert(g.b.functions.begin(), fn(C, {text_op(g.text(g.b, t))}));
            }
            callee.push_back(C);
          }
          if (later) {
            const std::string K = g.of("K", i), tk = "caller " + K;
            for (auto [p, into] : {std::pair{&g.a, &after_q_a}, std::pair{&g.b, &after_q_b}}) {
              std::vector<ProgramOp> calls{text_op(g.text(*p, tk))};
              for (const std::string& c : callee) calls.push_back(call_op(c));
              into->push_back(fn(K, calls));
            }
          }
          const std::string D0 = callee[between + 1], D1 = callee[between + 2], D2 = callee[between + 3];
          for (TestProgram* p : {&g.a, &g.b}) p->functions.back().ops.push_back(call_op(D2));  // P calls it too
          const auto rewritten = [&](const std::string& F, std::vector<std::string> calls) {
            std::vector<ProgramOp> in_a{constant_op(g.constant())}, in_b{constant_op(g.constant()), constant_op(g.constant())};
            for (const std::string& c : calls) {
              in_a.push_back(call_op(c));
              in_b.push_back(call_op(c));
            }
            g.a.functions.push_back(fn(F, in_a));
            g.b.functions.push_back(fn(F, in_b));
          };
          // H and H2 swapped in the target: their order would pair each with the other.
          const auto swapped_pair = [&] {
            rewritten(g.of("H", i), {D0, D1});
            rewritten(g.of("H2_", i), {D1, D0});
            std::swap(g.b.functions.back(), g.b.functions[g.b.functions.size() - 2]);
          };
          const int h = static_cast<int>(rng() % static_cast<std::uint32_t>(between + 1));
          for (int k = 0; k < between; ++k) {
            if (k == h) swapped_pair();
            const std::string F = g.of("F" + std::to_string(k) + "_", i);
            rewritten(F, {callee[static_cast<std::size_t>(k)], callee[static_cast<std::size_t>(k) + 1]});
            told.push_back(F);
          }
          if (h == between) swapped_pair();
          rewritten(g.of("J", i), {D2});
          told.push_back(g.of("J", i));
          // W's body moved to a new function N in its place, W a wrapper
          // of N before the gap, still called by X (rewritten: its call's
          // place tells nothing, but X is paired, by its text, before the
          // gap is weighed): W and N make the same call, but X's partner
          // calls another function.
          const std::string W = g.of("W", i), N = g.of("N", i), X = g.of("X", i), tx = "a caller " + X;
          const std::uint32_t w = g.constant();
          g.a.functions.push_back(fn(W, {constant_op(w), call_op(D0)}));
          g.b.functions.push_back(fn(N, {constant_op(w), constant_op(g.constant()), call_op(D0)}));
          g.a.functions.insert(g.a.functions.begin(), fn(X, {text_op(g.text(g.a, tx)), constant_op(g.constant()),
                                                            call_op(W), constant_op(g.constant())}));
          g.b.functions.insert(g.b.functions.begin(), fn(X, {text_op(g.text(g.b, tx)), constant_op(g.constant()),
                                                            constant_op(g.constant()), call_op(W),
                                                            constant_op(g.constant())}));
          g.b.functions.insert(g.b.functions.begin() + 1, fn(W, {constant_op(g.constant()), call_op(N)}));
          for (const char* u : {"H", "H2_", "W"}) untold.push_back(g.of(u, i));
        } else if (row.block == Block::rewritten_with_one_put_in) {
          // One more between in the target: E2, put in after E, makes E's
          // calls, while E makes one more (node.exe 24.11.0 to 24.12.0's
          // `node::EmitAsyncInit` for a `const char*`, beside a new one for
          // a `string_view`). Each other is told by its calls at its place
          // counted from the end of the gap it lies on this side of; E is
          // told by none, the one at its other place sharing its calls.
          std::vector<std::string> callee;
          for (int c = 0; c < 2 * between + 3; ++c) {
            const std::string C = g.of("C" + std::to_string(c) + "_", i), t = "callee " + C;
            g.a.functions.insert(g.a.functions.begin(), fn(C, {text_op(g.text(g.a, t))}));
            g.b.functions.insert(g.b.functions.begin(), fn(C, {text_op(g.text(g.b, t))}));
            callee.push_back(C);
          }
          const auto calls = [&](std::vector<ProgramOp> ops, std::initializer_list<std::size_t> to) {
            for (const std::size_t c : to) ops.push_back(call_op(callee[c]));
            return ops;
          };
          const int e_at = static_cast<int>(rng() % static_cast<std::uint32_t>(between));
          for (int k = 0; k < between; ++k) {
            const std::size_t c = 2 * static_cast<std::size_t>(k);
            if (k == e_at) {
              const std::string E = g.of("E", i);
              const std::size_t z = 2 * static_cast<std::size_t>(between) + 2;
              g.a.functions.push_back(fn(E, calls({constant_op(g.constant())}, {c, c + 1})));
              g.b.functions.push_back(fn(E, calls({constant_op(g.constant()), constant_op(g.constant())}, {c, c + 1, z})));
              g.b.functions.push_back(fn(g.of("E2_", i), calls({constant_op(g.constant())}, {c, c + 1})));
              untold.push_back(E);
              continue;
            }
            const std::string F = g.of("F" + std::to_string(k) + "_", i);
            g.a.functions.push_back(fn(F, calls({constant_op(g.constant())}, {c, c + 1})));
            g.b.functions.push_back(fn(F, calls({constant_op(g.constant()), constant_op(g.constant())}, {c, c + 1})));
            told.push_back(F);
          }
        } else if (row.block == Block::rewritten_making_the_same_calls) {
          // Several between make the same calls in one order (esbuild.exe's
          // functions calling `runtime.growslice` and the stack check's
          // `runtime.morestack_noctxt` alone, from Go 1.24 to 1.25): each
          // is told at its own place, as each of the others is.
          std::vector<std::string> callee;
          for (int c = 0; c < between + 3; ++c) {
            const std::string C = g.of("C" + std::to_string(c) + "_", i), t = "callee " + C;
            g.a.functions.insert(g.a.functions.begin(), fn(C, {text_op(g.text(g.a, t))}));
            g.b.functions.insert(g.b.functions.begin(), fn(C, {text_op(g.text(g.b, t))}));
            callee.push_back(C);
          }
          const std::string& M = callee[static_cast<std::size_t>(between)];
          const std::string& N = callee[static_cast<std::size_t>(between) + 1];
          for (int k = 0; k < between; ++k) {
            const std::string F = g.of("F" + std::to_string(k) + "_", i);
            const std::string& first = rng() % 2 == 0 ? M : callee[static_cast<std::size_t>(k)];
            std::vector<ProgramOp> in_a{constant_op(g.constant()), call_op(first), call_op(N)};
            std::vector<ProgramOp> in_b{constant_op(g.constant()), constant_op(g.constant()), call_op(first),
                                        call_op(N)};
            g.a.functions.push_back(fn(F, in_a));
            g.b.functions.push_back(fn(F, in_b));
            told.push_back(F);
          }
        } else if (row.block == Block::instances_with_more_put_in) {
          // Instances of one template side by side (duckdb.dll 1.4.4 ->
          // 1.5.6's `TryCastToDecimal::Operation<...>`), each rewritten, its
          // own words most of it, new instances put in somewhere among
          // them: from each end of the gap each is told by its code as in a
          // gap of one count, the new ones by none.
          const std::vector<ProgramOp> common = g.constants(10);
          const int n = std::max(between, 2), put = 1 + static_cast<int>(rng() % 3);
          const int put_at = static_cast<int>(rng() % static_cast<std::uint32_t>(n + 1));
          const auto instance = [&] {
            std::vector<ProgramOp> body = common;
            for (const ProgramOp& op : g.constants(8)) body.push_back(op);
            return body;
          };
          const auto rewritten = [&](std::vector<ProgramOp> body) {
            body.insert(body.begin() + static_cast<std::ptrdiff_t>(rng() % body.size()), constant_op(g.constant()));
            body[rng() % body.size()] = constant_op(g.constant());
            return body;
          };
          for (int k = 0; k <= n; ++k) {
            for (int x = 0; k == put_at && x < put; ++x) {
              g.b.functions.push_back(fn(g.of("X" + std::to_string(x) + "_", i), rewritten(instance())));
            }
            if (k == n) break;
            const std::string F = g.of("F" + std::to_string(k) + "_", i);
            const std::vector<ProgramOp> body = instance();
            g.a.functions.push_back(fn(F, body));
            g.b.functions.push_back(fn(F, rewritten(body)));
            told.push_back(F);
          }
        } else if (row.block == Block::instances_told_by_their_own_constants ||
                   row.block == Block::small_ones_told_by_their_calls) {
          // Instances alike but for a constant of each (duckdb.dll 1.4.4 ->
          // 1.5.6's `TryCastToDecimal::Operation<...>`), each sharing as
          // much with the others as with its own: the constant tells it.
          // Small ones (llama.dll's hash comparers) each calling a function
          // of its own: the calls tell them, their few words do not. New
          // code put in among them in the target (a small one calling a
          // function of its own too), told by neither.
          const bool small = row.block == Block::small_ones_told_by_their_calls;
          const int n = std::max(between, 2);
          const int put_at = static_cast<int>(rng() % static_cast<std::uint32_t>(n + 1));
          const std::vector<ProgramOp> common = g.constants(small ? 2 : 15);
          const auto instance = [&](std::vector<ProgramOp> own) {
            std::vector<ProgramOp> body = common;
            body.insert(body.end(), own.begin(), own.end());
            return body;
          };
          const auto rewritten = [&](std::vector<ProgramOp> body) {
            body.insert(body.begin() + static_cast<std::ptrdiff_t>(rng() % body.size()), constant_op(g.constant()));
            return body;
          };
          const auto own = [&](const std::string& F, bool in_both) -> std::vector<ProgramOp> {
            if (!small) return {constant_op(g.constant())};
            const std::string C = g.of("C" + F, i);
            g.b.functions.insert(g.b.functions.begin(), fn(C, {text_op(g.text(g.b, "callee " + C))}));
            if (in_both) g.a.functions.insert(g.a.functions.begin(), fn(C, {text_op(g.text(g.a, "callee " + C))}));
            // Another caller, rewritten: the callee's callers tell neither.
            const std::string Z = g.of("Z" + F, i);
            if (in_both) g.a.functions.insert(g.a.functions.begin(), fn(Z, {constant_op(g.constant()), call_op(C)}));
            g.b.functions.insert(g.b.functions.begin(), fn(Z, {constant_op(g.constant()), call_op(C),
                                                               constant_op(g.constant()), constant_op(g.constant())}));
            return {call_op(C), constant_op(g.constant())};
          };
          for (int k = 0; k <= n; ++k) {
            if (k == put_at) {
              std::vector<ProgramOp> fresh = own(g.of("X", i), false);
              for (const ProgramOp& op : g.constants(small ? 2 : 9)) fresh.push_back(op);
              g.b.functions.push_back(fn(g.of("X", i), fresh));
            }
            if (k == n) break;
            const std::string F = g.of("F" + std::to_string(k) + "_", i);
            const std::vector<ProgramOp> body = instance(own(F, true));
            g.a.functions.push_back(fn(F, body));
            g.b.functions.push_back(fn(F, rewritten(body)));
            told.push_back(F);
          }
        } else if (row.block == Block::moved_with_a_new_one_at_its_place) {
          // llama.dll 3.20.0 -> 3.21.1's `llm_graph_input_attn_k_dsa`
          // constructor: moved far, a sizeof changed; in its place a new
          // one (`..._iswa`) of another shape sharing half of its words, a
          // function more beside it. That its shape is kept elsewhere tells
          // the new one is not it.
          const std::string C = g.of("C", i), E = g.of("E", i);
          const std::vector<ProgramOp> body = g.constants(18), small = g.constants(3);
          std::vector<ProgramOp> in_place = body, moved = body;
          for (std::size_t w = 0; w < in_place.size(); w += 3) in_place[w] = constant_op(g.constant());
          in_place.insert(in_place.begin() + static_cast<std::ptrdiff_t>(rng() % in_place.size()),
                          constant_op(g.constant()));
          moved[rng() % moved.size()] = constant_op(g.constant());
          g.a.functions.push_back(fn(C, body));
          g.b.functions.push_back(fn(g.of("N", i), in_place));
          g.a.functions.push_back(fn(E, small));
          g.b.functions.push_back(fn(E, small));
          g.b.functions.push_back(fn(g.of("E2_", i), g.constants(3)));
          for (int w = 0; w < 8; ++w) {
            const std::string S = g.of("R" + std::to_string(w) + "_", i);
            after_q_a.push_back(fn(S, {text_op(g.text(g.a, "after " + S))}));
            after_q_b.push_back(fn(S, {text_op(g.text(g.b, "after " + S))}));
          }
          after_q_b.push_back(fn(C, moved));
          untold.push_back(C);
        } else if (row.block == Block::beside_a_new_one_making_one_of_its_calls) {
          // duckdb.dll 1.4.4 -> 1.5.6's `BatchedDataCollection::Count`: a new
          // function beside it in the target makes one of its calls, so its
          // calls tell neither place; its code does.
          const std::string F = g.of("F", i), C1 = g.of("C1_", i), C2 = g.of("C2_", i);
          for (const std::string& c : {C1, C2}) callee_of_twins(c);
          std::vector<ProgramOp> body = g.constants(20);
          body.push_back(call_op(C1));
          body.push_back(call_op(C2));
          std::vector<ProgramOp> in_b = body;
          in_b[rng() % 20] = constant_op(g.constant());
          in_b.insert(in_b.begin() + static_cast<std::ptrdiff_t>(rng() % 20), constant_op(g.constant()));
          std::vector<ProgramOp> fresh = g.constants(12);
          fresh.push_back(call_op(C2));
          const bool new_first = rng() % 2 == 0;
          if (new_first) g.b.functions.push_back(fn(g.of("X", i), fresh));
          g.a.functions.push_back(fn(F, body));
          g.b.functions.push_back(fn(F, in_b));
          if (!new_first) g.b.functions.push_back(fn(g.of("X", i), fresh));
          told.push_back(F);
        } else if (row.block == Block::alone_making_most_of_its_calls ||
                   row.block == Block::beside_a_new_one_making_most_of_its_calls) {
          // duckdb.dll 1.4.4 -> 1.5.6's `ConversionException` constructor:
          // its string code rewritten (a quarter of its words kept), a call
          // taken out; alone between two pairs, most of its calls tell it,
          // or next to a pair where a new function put in beside it makes
          // none of them. Not W, its body moved to N at its place, W now a
          // wrapper of N after Q (Go's `crypto/tls.(*clientHelloMsg).marshal`).
          std::vector<std::string> callee;
          for (int c = 0; c < 4; ++c) {
            const std::string C = g.of("C" + std::to_string(c) + "_", i);
            callee_of_twins(C);
            callee.push_back(C);
          }
          if (g.a.data_slots == 0) g.a.data_slots = g.b.data_slots = 1;
          // Of `n` words, a quarter kept (of a shape of its own: one kept
          // elsewhere tells nothing next to a pair).
          const auto rewritten = [&](const std::string& in_a, const std::string& in_b, int n) {
            std::vector<ProgramOp> body = g.constants(n), kept;
            for (int w = 0; w < n / 4; ++w) kept.push_back(body[static_cast<std::size_t>(w)]);
            for (int w = n / 4; w < n; ++w) kept.push_back(datum_op(0));
            for (int c = 0; c < 4; ++c) {
              if (c < 3) body.push_back(call_op(callee[static_cast<std::size_t>(c)]));
              kept.push_back(call_op(callee[static_cast<std::size_t>(c)]));
            }
            if (rng() % 2 == 0) std::swap(body, kept);  // the call taken out, or put in
            g.a.functions.push_back(fn(in_a, body));
            g.b.functions.push_back(fn(in_b, kept));
          };
          const std::string F = g.of("F", i), W = g.of("W", i), M = g.of("M", i);
          rewritten(F, F, 12 + 2 * i);
          if (row.block == Block::beside_a_new_one_making_most_of_its_calls) {
            g.b.functions.push_back(fn(g.of("X", i), g.constants(10)));
          }
          g.a.functions.push_back(fn(M, {text_op(g.text(g.a, "between " + M))}));
          g.b.functions.push_back(fn(M, {text_op(g.text(g.b, "between " + M))}));
          rewritten(W, g.of("N", i), 13 + 2 * i);
          after_q_b.push_back(fn(W, {call_op(g.of("N", i))}));
          told.push_back(F);
          untold.push_back(W);
        } else if (row.block == Block::alone_told_by_its_callers ||
                   row.block == Block::beside_a_new_one_told_by_its_callers ||
                   row.block == Block::behind_a_new_one_its_callers_call) {
          // duckdb.dll 1.4.4 -> 1.5.6's `StringUtil::Title`: rewritten past
          // what its words or kinds tell, called by a caller Y (paired by
          // its text) whose code around the call changed, so that its
          // call's place is not told. Y calls it in both builds: alone
          // between two pairs that tells it; next to a new function too,
          // where a quarter of its words is kept. Not where Y calls the new
          // one now, which calls it (Go's `crypto/x509.parseASN1String`,
          // behind a new `readASN1Any`).
          const bool alone = row.block == Block::alone_told_by_its_callers;
          const bool behind = row.block == Block::behind_a_new_one_its_callers_call;
          if (g.a.data_slots == 0) g.a.data_slots = g.b.data_slots = 1;
          const std::string F = g.of("F", i), X = g.of("X", i), Y = g.of("Y", i);
          const std::vector<ProgramOp> body = g.constants(12);
          std::vector<ProgramOp> in_b;
          for (int w = 0; w < 12; ++w) in_b.push_back(w < (alone ? 2 : 3) ? body[static_cast<std::size_t>(w)] : datum_op(0));
          std::vector<ProgramOp> fresh = g.constants(4);
          if (behind) {
            fresh = {body[0], body[1], body[2], call_op(F)};
            for (int w = 0; w < 6; ++w) fresh.push_back(datum_op(0));
          }
          const bool new_first = rng() % 2 == 0;
          if (!alone && new_first) g.b.functions.push_back(fn(X, fresh));
          g.a.functions.push_back(fn(F, body));
          g.b.functions.push_back(fn(F, in_b));
          if (!alone && !new_first) g.b.functions.push_back(fn(X, fresh));
          const std::string ty = "caller " + Y;
          std::vector<ProgramOp> y_a{text_op(g.text(g.a, ty))}, y_b{text_op(g.text(g.b, ty))};
          for (const ProgramOp& op : g.constants(6)) y_a.push_back(op);
          for (const ProgramOp& op : g.constants(7)) y_b.push_back(op);
          y_a.push_back(call_op(F));
          y_b.push_back(call_op(behind ? X : F));
          for (const ProgramOp& op : g.constants(5)) y_a.push_back(op);
          for (const ProgramOp& op : g.constants(4)) y_b.push_back(op);
          after_q_a.push_back(fn(Y, y_a));
          after_q_b.push_back(fn(Y, y_b));
          (behind ? untold : told).push_back(F);
        } else if (row.block == Block::instances_beside_one_moved_in ||
                   row.block == Block::twin_beside_one_moved_in) {
          // duckdb.dll 1.4.4 -> 1.5.6's `ConvertToString::Operation<...>`:
          // a run of instances next to Q, new ones before them and, first
          // in the gap, a small function of unique code moved there from
          // far away (paired by it), so that the gap ends at it in the
          // target. From Q, each is told by its code as in a gap of one
          // count. A twin (of one code with another) is told by its order
          // alone, which an end that moved does not tell: next to Q in the
          // target its twin, whose namesake lies far away (dbmate.exe's
          // `SettingsFrame.Header` and `UnknownFrame.Header`, Go 1.21 to 1.23).
          const bool twin = row.block == Block::twin_beside_one_moved_in;
          const std::string M = g.of("M", i), T = g.of("T", i), U = g.of("U", i);
          const std::vector<ProgramOp> moved = g.constants(6), twins = g.constants(5);
          g.b.functions.push_back(fn(M, moved));
          const std::vector<ProgramOp> common = g.constants(10);
          const auto rewritten = [&](std::vector<ProgramOp> body) {
            body.insert(body.begin() + static_cast<std::ptrdiff_t>(rng() % body.size()), constant_op(g.constant()));
            body[rng() % body.size()] = constant_op(g.constant());
            return body;
          };
          const auto instance = [&] {
            std::vector<ProgramOp> body = common;
            for (const ProgramOp& op : g.constants(8)) body.push_back(op);
            return body;
          };
          if (twin) {
            g.a.functions.push_back(fn(T, twins));
            g.b.functions.push_back(fn(U, twins));
            untold.push_back(T);
          } else {
            for (int x = 1 + static_cast<int>(rng() % 3); x > 0; --x) {
              g.b.functions.push_back(fn(g.of("X" + std::to_string(x) + "_", i), rewritten(instance())));
            }
            for (int k = 0; k < std::max(between, 2); ++k) {
              const std::string F = g.of("F" + std::to_string(k) + "_", i);
              const std::vector<ProgramOp> body = instance();
              g.a.functions.push_back(fn(F, body));
              g.b.functions.push_back(fn(F, rewritten(body)));
              told.push_back(F);
            }
          }
          // Far from the gap in the source (and the twins' namesakes in
          // the other build): seeds between.
          for (int w = 0; w < 9; ++w) {
            const std::string S = g.of("R" + std::to_string(w) + "_", i);
            after_q_a.push_back(fn(S, {text_op(g.text(g.a, "after " + S))}));
            after_q_b.push_back(fn(S, {text_op(g.text(g.b, "after " + S))}));
          }
          after_q_a.push_back(fn(M, moved));
          if (twin) {
            after_q_a.push_back(fn(U, twins));
            after_q_b.push_back(fn(T, twins));
          }
        } else if (row.block == Block::alone_with_a_copy_elsewhere) {
          // Go's `net/http.(*http2ClientConn).Close`, its package moved to
          // `internal/http2`: the moved one at its place, and a method of
          // the old name promoted from it elsewhere, making its calls with
          // its words. Its place alone tells neither.
          const std::string F = g.of("F", i), C = g.of("C", i);
          for (TestProgram* p : {&g.a, &g.b}) {
            p->functions.insert(p->functions.begin(), fn(C, {text_op(g.text(*p, "callee " + C))}));
          }
          std::vector<ProgramOp> body = g.constants(6);
          body.push_back(call_op(C));
          g.a.functions.push_back(fn(F, body));
          g.b.functions.push_back(fn(F, body));
          after_q_b.push_back(fn(g.of("L", i), body));
          untold.push_back(F);
        } else if (row.block == Block::twins_alone_calling_their_own ||
                   row.block == Block::twins_alone_whose_callees_gained_a_caller) {
          // Methods of one code (duckdb.dll 1.4.4 -> 1.5.6's `Print`s), each
          // alone between two pairs and calling its own `ToString`: a datum
          // they read gained a reader, their callees kept their callers.
          const std::string T = g.of("T", i), U = g.of("U", i), M = g.of("M", i);
          const std::string KT = g.of("KT", i), KU = g.of("KU", i);
          for (const std::string& k : {KT, KU}) {
            g.a.functions.insert(g.a.functions.begin(), fn(k, {text_op(g.text(g.a, "callee " + k))}));
            g.b.functions.insert(g.b.functions.begin(), fn(k, {text_op(g.text(g.b, "callee " + k))}));
          }
          // Each callee has another caller, rewritten and moved elsewhere
          // (or new in the target, below): the one caller left of neither
          // tells the twins.
          const bool gained = row.block == Block::twins_alone_whose_callees_gained_a_caller;
          if (!gained) {
            g.a.functions.insert(g.a.functions.begin(), fn(g.of("V", i), {constant_op(g.constant()), call_op(KT),
                                                                           call_op(KU)}));
            after_q_b.push_back(fn(g.of("V", i), {constant_op(g.constant()), constant_op(g.constant()),
                                                  constant_op(g.constant()), call_op(KT), call_op(KU)}));
          }
          if (g.a.data_slots == 0) g.a.data_slots = g.b.data_slots = 1;
          const std::uint32_t c1 = g.constant(), c2 = g.constant(), c3 = g.constant(), put = g.constant();
          const auto twin = [&](const std::string& callee, bool rewritten) {
            std::vector<ProgramOp> body{datum_op(0), constant_op(c1), constant_op(c2), call_op(callee), constant_op(c3)};
            if (rewritten) body.insert(body.begin() + 2, constant_op(put));
            return body;
          };
          g.a.functions.push_back(fn(T, twin(KT, false)));
          g.b.functions.push_back(fn(T, twin(KT, true)));
          g.a.functions.push_back(fn(M, {text_op(g.text(g.a, "between " + M))}));
          g.b.functions.push_back(fn(M, {text_op(g.text(g.b, "between " + M)), datum_op(0)}));
          g.a.functions.push_back(fn(U, twin(KU, false)));
          g.b.functions.push_back(fn(U, twin(KU, true)));
          if (gained) {
            // New code calling each callee, further from the twins than
            // the order is looked through for.
            for (int w = 0; w < 9; ++w) {
              const std::string R = g.of("R" + std::to_string(w) + "_", i);
              after_q_a.push_back(fn(R, {text_op(g.text(g.a, "after " + R))}));
              after_q_b.push_back(fn(R, {text_op(g.text(g.b, "after " + R))}));
            }
            for (const std::string& k : {KT, KU}) {
              after_q_b.push_back(fn(g.of("N" + k, i), {constant_op(g.constant()), call_op(k)}));
            }
          }
          told.push_back(T);
          told.push_back(U);
        } else if (row.block == Block::alone_called_only_in_the_target) {
          // Nothing called it (an export, duckdb.dll 1.4.4 -> 1.5.6's
          // `duckdb_execute_prepared_streaming`); new code in a paired
          // function calls it in the target: no caller says it is another.
          const std::string F = g.of("F", i), C = g.of("C", i);
          std::vector<ProgramOp> body;
          for (int w = 0; w < 8; ++w) body.push_back(constant_op(g.constant()));
          std::vector<ProgramOp> in_b = body;
          in_b.insert(in_b.begin() + static_cast<std::ptrdiff_t>(rng() % in_b.size()), datum_op(0));
          if (g.a.data_slots == 0) g.a.data_slots = g.b.data_slots = 1;
          g.a.functions.insert(g.a.functions.begin(), fn(C, {text_op(g.text(g.a, "caller " + C))}));
          g.b.functions.insert(g.b.functions.begin(), fn(C, {text_op(g.text(g.b, "caller " + C)), call_op(F)}));
          g.a.functions.push_back(fn(F, body));
          g.b.functions.push_back(fn(F, in_b));
          told.push_back(F);
        } else if (row.block == Block::alone_keeping_less_than_half) {
          // Rewritten more (duckdb.dll 1.4.4 -> 1.5.6's `Relation::Union`,
          // 55 of 121 words kept): alone between two pairs, where nothing
          // else may share it, five twelfths of its words tell it.
          const std::string F = g.of("F", i);
          std::vector<ProgramOp> body;
          for (int w = 0; w < 12; ++w) body.push_back(constant_op(g.constant()));
          std::vector<ProgramOp> in_b;
          for (int w = 0; w < 13; ++w) in_b.push_back(w < 5 ? body[static_cast<std::size_t>(w)] : datum_op(0));
          if (g.a.data_slots == 0) g.a.data_slots = g.b.data_slots = 1;
          g.a.functions.push_back(fn(F, body));
          g.b.functions.push_back(fn(F, in_b));
          told.push_back(F);
        } else if (row.block == Block::alone_with_its_fields_moved) {
          // A field put in a struct moves every offset after it (duckdb.dll
          // 1.4.4 -> 1.5.6's `duckdb_struct_type_child_name`, beside its near
          // copy `duckdb_union_type_member_name`): the words that read one
          // change, fewer than half are kept, their kinds all are. Beside
          // it in another gap (N, after Q) one whose kinds are mostly the
          // same, a near copy.
          std::vector<ProgramOp> body;
          // Each instance of its own kinds: a datum read, then i + 2 constants.
          for (int w = 0; w < 12 + i; ++w) body.push_back(w % (i + 3) == 0 ? datum_op(0) : constant_op(g.constant()));
          const auto moved = [&](std::vector<ProgramOp> ops) {
            // What reads no field (the first two) is kept.
            for (std::size_t w = 2; w < ops.size(); ++w) {
              if (ops[w].kind == ProgramOp::Kind::constant) ops[w] = constant_op(g.constant());
            }
            // And an instruction put in: not of the shape it had.
            ops.insert(ops.begin() + static_cast<std::ptrdiff_t>(rng() % ops.size()), constant_op(g.constant()));
            return ops;
          };
          const std::string F = g.of("F", i), N = g.of("N", i);
          g.a.functions.push_back(fn(F, body));
          g.b.functions.push_back(fn(F, moved(body)));
          told.push_back(F);
          if (g.a.data_slots == 0) g.a.data_slots = g.b.data_slots = 1;
          // Its near copy, alone between Q and R: three constants more, so
          // that it shares as many of its kinds as the two do, of more.
          std::vector<ProgramOp> copy = body;
          for (int w = 0; w < 3; ++w) copy.push_back(constant_op(g.constant()));
          after_q_a.push_back(fn(N, copy));
          after_q_b.push_back(fn(N, moved(copy)));
          // Seeds after it, so that no other instance lies within reach.
          for (int w = 0; w < 8; ++w) {
            const std::string S = g.of("R" + std::to_string(w) + "_", i);
            after_q_a.push_back(fn(S, {text_op(g.text(g.a, "after " + S))}));
            after_q_b.push_back(fn(S, {text_op(g.text(g.b, "after " + S))}));
          }
          told.push_back(N);
        } else if (row.block == Block::rewritten_keeping_most_of_its_code) {
          // Another compiler's code for each, an instruction put in and one
          // changed, calling nothing paired (lefthook.exe's
          // `internal/strconv.atofHex` from Go 1.26 to 1.27): most of its
          // words tell it where none other between shares them. Two
          // instances of one generic (A, A2) only where the words each kept
          // of its own set it clearly apart (never as the other). Not a
          // method value's wrapper (V, tsgo.exe's
          // `(*NodeFactory).NewModifier-fm`) where another calling another
          // paired function lies in its place.
          const std::string C = g.of("C", i), C2 = g.of("C2_", i), V = g.of("V", i), NV = g.of("NV", i);
          for (const std::string& c : {C, C2}) {
            g.a.functions.insert(g.a.functions.begin(), fn(c, {text_op(g.text(g.a, "callee " + c))}));
            g.b.functions.insert(g.b.functions.begin(), fn(c, {text_op(g.text(g.b, "callee " + c))}));
          }
          const auto rewritten = [&](std::vector<ProgramOp> body) {
            body.insert(body.begin() + static_cast<std::ptrdiff_t>(rng() % body.size()), constant_op(g.constant()));
            body[rng() % body.size()] = constant_op(g.constant());
            return body;
          };
          const int alike_at = static_cast<int>(rng() % static_cast<std::uint32_t>(between + 1));
          const int wrapper_at = static_cast<int>(rng() % static_cast<std::uint32_t>(between + 1));
          for (int k = 0; k <= between; ++k) {
            if (k == alike_at) {
              std::vector<ProgramOp> body;
              for (int w = 0; w < 8; ++w) body.push_back(constant_op(g.constant()));
              for (const std::string& A : {g.of("A", i), g.of("A2_", i)}) {
                body[0] = constant_op(g.constant());
                g.a.functions.push_back(fn(A, body));
                g.b.functions.push_back(fn(A, rewritten(body)));
              }
            }
            if (k == wrapper_at) {
              std::vector<ProgramOp> in_a{constant_op(g.constant()), constant_op(g.constant()),
                                          constant_op(g.constant())};
              std::vector<ProgramOp> in_b = rewritten(in_a);
              in_a.push_back(call_op(C));
              in_b.push_back(call_op(C2));
              g.a.functions.push_back(fn(V, in_a));
              g.b.functions.push_back(fn(NV, in_b));
              untold.push_back(V);
            }
            if (k == between) break;
            const std::string F = g.of("F" + std::to_string(k) + "_", i);
            std::vector<ProgramOp> body;
            for (int w = 0; w < 6 + k % 5; ++w) body.push_back(constant_op(g.constant()));
            g.a.functions.push_back(fn(F, body));
            g.b.functions.push_back(fn(F, rewritten(body)));
            told.push_back(F);
          }
        } else if (row.block == Block::rewritten_keeping_most_of_a_shared_prologue ||
                   row.block == Block::rewritten_keeping_most_of_a_longer_prologue ||
                   row.block == Block::rewritten_of_one_prologue_reordered) {
          // Each begins with one prologue, more than half of its words: its
          // code tells it where the others share clearly less of it, or
          // (a longer prologue) where each shares most of the code of the
          // one at its place and the others less. Not where their order
          // changed (dbmate.exe's protobuf `filedesc` getters from Go 1.21
          // to 1.23): each shares most of the code of the one at its place
          // too, but another shares more.
          const bool longer = row.block == Block::rewritten_keeping_most_of_a_longer_prologue;
          const bool reordered = row.block == Block::rewritten_of_one_prologue_reordered;
          const int shared = longer || reordered ? 9 : 6, own = longer || reordered ? 3 : 5;
          std::vector<ProgramOp> prologue;
          for (int w = 0; w < shared; ++w) prologue.push_back(constant_op(g.constant()));
          std::vector<ProgramFunction> in_b;
          for (int k = 0; k < std::max(between, 2); ++k) {
            const std::string F = g.of("F" + std::to_string(k) + "_", i);
            std::vector<ProgramOp> body = prologue;
            for (int w = 0; w < own; ++w) body.push_back(constant_op(g.constant()));
            g.a.functions.push_back(fn(F, body));
            body.insert(body.begin() + shared + static_cast<std::ptrdiff_t>(rng() % own), constant_op(g.constant()));
            in_b.push_back(fn(F, body));
            // Reversed, the middle one of an odd count keeps its place.
            (reordered && 2 * k + 1 != std::max(between, 2) ? untold : told).push_back(F);
          }
          if (reordered) std::ranges::reverse(in_b);
          g.b.functions.insert(g.b.functions.end(), in_b.begin(), in_b.end());
        } else if (row.block == Block::rewritten_keeping_most_with_a_copy_put_in ||
                   row.block == Block::rewritten_keeping_most_with_several_put_in) {
          // One more between in the target: N, a copy of E put in beside it
          // (llama.dll's `llm_graph_input_attn_k_dsa_iswa` beside
          // `llm_graph_input_attn_k_dsa`, 3.20.0 to 3.21.1). Each other is
          // told by most of its words at its place counted from the end of
          // the gap it lies on this side of; E by none, N sharing them.
          // Further apart (new code put in too), by most of its words alone.
          const int e_at = static_cast<int>(rng() % static_cast<std::uint32_t>(between));
          const bool several = row.block == Block::rewritten_keeping_most_with_several_put_in;
          for (int k = 0; k < between; ++k) {
            if (several && rng() % 4 == 0) {
              std::vector<ProgramOp> fresh;
              for (int w = 0; w < 7; ++w) fresh.push_back(constant_op(g.constant()));
              g.b.functions.push_back(fn(g.of("New" + std::to_string(k) + "_", i), fresh));
            }
            const std::string F = g.of(k == e_at ? "E" : "F" + std::to_string(k) + "_", i);
            std::vector<ProgramOp> body;
            for (int w = 0; w < 6 + k % 5; ++w) body.push_back(constant_op(g.constant()));
            g.a.functions.push_back(fn(F, body));
            body.insert(body.begin() + static_cast<std::ptrdiff_t>(rng() % body.size()), constant_op(g.constant()));
            body[rng() % body.size()] = constant_op(g.constant());
            g.b.functions.push_back(fn(F, body));
            if (k != e_at) {
              told.push_back(F);
              continue;
            }
            body[rng() % body.size()] = constant_op(g.constant());
            g.b.functions.push_back(fn(g.of("N", i), body));
            untold.push_back(F);
          }
        } else if (row.block == Block::twin_reading_a_datum_read_everywhere) {
          // F and its twin T (one code, another datum) read a datum that
          // a runtime's flag is, read by more functions in the target.
          const std::string F = g.of("F", i), T = g.of("T", i), G = g.of("G", i);
          const std::uint32_t flag = g.a.data_slots, other = flag + 1;
          g.a.data_slots = g.b.data_slots = flag + 2;
          const int readers = 70 + static_cast<int>(rng() % 10);
          for (int k = 0; k <= readers; ++k) {
            const std::string R = g.of("R" + std::to_string(k) + "_", i);
            const ProgramFunction reader = fn(R, {constant_op(g.constant()), datum_op(flag)});
            if (k < readers) g.a.functions.insert(g.a.functions.begin(), reader);
            g.b.functions.insert(g.b.functions.begin(), reader);
          }
          const std::uint32_t c1 = g.constant(), c2 = g.constant();
          // One twin more in the target: the code's family tells none.
          const std::vector<ProgramOp> twin = {constant_op(c1), datum_op(other), constant_op(c2)};
          g.a.functions.insert(g.a.functions.begin(), fn(T, twin));
          g.b.functions.insert(g.b.functions.begin(), fn(T, twin));
          g.b.functions.insert(g.b.functions.begin(), fn(T + "'", twin));
          // Before F one whose shape changed, as in the row before.
          const std::string U = g.of("U", i);
          g.a.functions.push_back(fn(U, {constant_op(g.constant()), constant_op(g.constant())}));
          g.b.functions.push_back(
              fn(U, {constant_op(g.constant()), constant_op(g.constant()), constant_op(g.constant())}));
          for (TestProgram* p : {&g.a, &g.b}) p->functions.push_back(fn(F, {constant_op(c1), datum_op(flag), constant_op(c2)}));
          std::vector<ProgramOp> g_body = {constant_op(g.constant()), constant_op(g.constant()),
                                           constant_op(g.constant()), constant_op(g.constant())};
          g.a.functions.push_back(fn(G, g_body));
          g_body[rng() % g_body.size()] = constant_op(g.constant());
          g.b.functions.push_back(fn(G, g_body));
          told.push_back(F);
          told.push_back(G);
        } else {
          // F and its twin T (one code, another datum); in the target F's
          // code in its place under a new name, and a new function of F's
          // name holding it inlined, one instruction more.
          const std::string F = g.of("F", i), T = g.of("T", i), G = g.of("G", i), H = g.of("H", i);
          const std::uint32_t datum = g.a.data_slots;
          g.a.data_slots = g.b.data_slots = datum + 2;
          const std::uint32_t c1 = g.constant(), c2 = g.constant();
          const std::vector<ProgramOp> body = {constant_op(c1), datum_op(datum), constant_op(c2)};
          std::vector<ProgramOp> g_body = {constant_op(g.constant()), constant_op(g.constant()),
                                           constant_op(g.constant()), constant_op(g.constant())};
          g.a.functions.insert(g.a.functions.begin(), fn(T, {constant_op(c1), datum_op(datum + 1), constant_op(c2)}));
          g.b.functions.insert(g.b.functions.begin(), fn(T, {constant_op(c1), datum_op(datum + 1), constant_op(c2)}));
          g.b.functions.insert(g.b.functions.begin(),
                               fn(F, {constant_op(g.constant()), constant_op(c1), datum_op(datum), constant_op(c2)}));
          // Before it one whose code changed more (what keeps it from lying
          // alone between two pairs, where its code alone tells it).
          const std::string U = g.of("U", i);
          g.a.functions.push_back(fn(U, {constant_op(g.constant()), constant_op(g.constant())}));
          g.b.functions.push_back(
              fn(U, {constant_op(g.constant()), constant_op(g.constant()), constant_op(g.constant())}));
          g.a.functions.push_back(fn(F, body));
          g.b.functions.push_back(fn(H, body));
          g.a.functions.push_back(fn(G, g_body));
          g_body[rng() % g_body.size()] = constant_op(g.constant());
          g.b.functions.push_back(fn(G, g_body));
          untold.push_back(F);
          told.push_back(G);
        }
        g.a.functions.push_back(fn(Q, {text_op(g.text(g.a, tq))}));
        g.b.functions.push_back(fn(Q, {text_op(g.text(g.b, tq))}));
        g.a.functions.insert(g.a.functions.end(), after_q_a.begin(), after_q_a.end());
        g.b.functions.insert(g.b.functions.end(), after_q_b.begin(), after_q_b.end());
      }
      const Matched m = match(g.a, g.b);  // no pair of two names
      for (const std::string& f : told) EXPECT_EQ(m.partner(f), f) << f;
      for (const std::string& f : untold) EXPECT_EQ(m.partner(f), "") << f;
    }
  }
}

// A dispatch whose case blocks of one shape lost a check, a new case inserted
// among them: the code both share from the end reaches into the last block
// that lost it, whose call it tells to be the new case's. An edit script as
// short keeps it at its own case, so the end tells none. postgres.exe's
// `ExecParallelInitializeDSM` from 17.6.0 to 18.0.0 (its index scans' calls
// now made even where the plan is not parallel-aware, and one for bitmap
// index scans added), whose call of `ExecIndexOnlyScanInitializeDSM` was
// told so to be one of the new `ExecBitmapIndexScanInitializeDSM`.
TEST(BuildMatching, ACallTheEndsTellIsToldByNoneWhereAnEditScriptAsShortPutsItElsewhere) {
  for (std::uint32_t seed = 0; seed < 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Shape g;
    const int checked = seed == 0 ? 3 : 2 + static_cast<int>(rng() % 4);  // cases that lose the check
    const int after = 1 + static_cast<int>(rng() % 3);                     // cases that keep it, after them
    const std::uint32_t check1 = g.constant(), check2 = g.constant(), load = g.constant(), jump = g.constant();
    std::vector<ProgramOp> a{text_op(g.text(g.a, "dispatch")), constant_op(g.constant())};
    std::vector<ProgramOp> b{text_op(g.text(g.b, "dispatch")), constant_op(g.constant())};
    const auto handler = [&](const std::string& name, bool changes) {
      std::vector<ProgramOp> body;
      for (int m = 0; m < 6; ++m) body.push_back(constant_op(g.constant()));
      g.a.functions.push_back(fn(name, body));
      if (changes) body[rng() % 6] = constant_op(g.constant());
      g.b.functions.push_back(fn(name, body));
      return body;
    };
    std::vector<ProgramOp> last_body;
    for (int k = 0; k < checked; ++k) {
      const std::string H = "H" + std::to_string(k);
      last_body = handler(H, true);
      a.insert(a.end(), {constant_op(check1), constant_op(check2), constant_op(load), call_op(H), constant_op(jump)});
      b.insert(b.end(), {constant_op(load), call_op(H), constant_op(jump)});
    }
    // The new case, its handler of most of the code of the last one's.
    last_body[rng() % 6] = constant_op(g.constant());
    g.b.functions.push_back(fn("New", last_body));
    b.insert(b.end(), {constant_op(load), call_op("New"), constant_op(jump)});
    for (int k = 0; k < after; ++k) {
      const std::string K = "K" + std::to_string(k);
      handler(K, false);
      for (auto* code : {&a, &b}) {
        code->insert(code->end(),
                     {constant_op(check1), constant_op(check2), constant_op(load), call_op(K), constant_op(jump)});
      }
    }
    const std::uint32_t end = g.constant();
    a.push_back(constant_op(end));
    b.push_back(constant_op(end));
    g.a.functions.push_back(fn("dispatch", a));
    g.b.functions.push_back(fn("dispatch", b));
    match(g.a, g.b);  // no pair of two names
  }
}

// A dispatcher whose calls to handlers of one shape moved (the cases of a
// switch reordered, the members a destructor destroys declared in another
// order): its k-th call names a sibling, which the handlers' own calls
// belie. The first row is duckdb.dll's BaseStatistics::Merge,
// whose calls to ArrayStats::Merge and ListStats::Merge swapped from 1.4.4
// to 1.5.6 (each calls its own GetChildStats, told apart by its text).
TEST(BuildMatching, CallsMovedInADispatchPairNoHandlerWithASibling) {
  enum class Shape { helpers_with_texts, helpers_of_twinned_code };
  struct Row {
    const char* what;
    Shape shape;
  };
  const Row rows[] = {
      {"one shape, each calling a helper of its own text", Shape::helpers_with_texts},
      {"one shape, each calling a helper whose code a twin carries", Shape::helpers_of_twinned_code},
  };
  for (const Row& row : rows) {
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
      SCOPED_TRACE(std::string(row.what) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      const std::size_t n = 2 + rng() % 6;
      std::vector<std::size_t> order(n);
      for (std::size_t k = 0; k < n; ++k) order[k] = k;
      while (std::ranges::is_sorted(order)) std::ranges::shuffle(order, rng);
      const auto build = [&](bool moved) {
        TestProgram p;
        p.texts.push_back("the dispatcher's own text");
        std::vector<ProgramOp> dispatch = {text_op(0), constant_op(99)};
        for (std::size_t k = 0; k < n; ++k) dispatch.push_back(call_op("h" + std::to_string(moved ? order[k] : k)));
        p.functions.push_back(fn("dispatch", dispatch));
        // The handlers side by side, their helpers after them: no helper
        // pair has a handler for its neighbour.
        for (std::size_t k = 0; k < n; ++k) {
          p.functions.push_back(fn("h" + std::to_string(k), {constant_op(7), call_op("g" + std::to_string(k))}));
        }
        for (std::size_t k = 0; k < n; ++k) {
          const std::string g = "g" + std::to_string(k);
          const auto own = static_cast<std::uint32_t>(k);
          if (row.shape == Shape::helpers_with_texts) {
            p.texts.push_back("the helper's text " + std::to_string(k));
            p.functions.push_back(fn(g, {text_op(own + 1)}));
          } else {
            p.functions.push_back(fn(g, {constant_op(50 + own)}));
            p.functions.push_back(fn("twin" + std::to_string(k), {constant_op(50 + own)}));
          }
        }
        return p;
      };
      const Matched m = match(build(false), build(true));
      EXPECT_EQ(m.partner("dispatch"), "dispatch");
    }
  }
}

// A command holding one input at a time matches as one holding both: each
// build read for matching keeps the records propagation needs, its code let
// go as it is decoded and its input gone before the matching runs. The last
// seeds' code is megabytes long, so that it goes in several steps.
TEST(BuildMatching, BuildsReadOneAtATimeMatchAsBothHeldWhole) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TestProgram a = random_program(rng, 40);
    for (ProgramFunction& f : a.functions) f.exported = false;
    if (seed > 8) {
      for (std::size_t k = 0; k < a.functions.size(); k += 4) {
        const auto own = 1000 * static_cast<std::uint32_t>(k);
        for (std::uint32_t i = 0; i < 50000; ++i) a.functions[k].ops.push_back(constant_op(own + i % 7));
      }
    }
    const TestProgram b = rebuild(a, rng, {3, 3, 3, 3, 2, true, false});
    const Matched whole = match(a, b);
    const auto read = [](const TestProgram& p, const MatchingBuild* read_before) {
      auto input = std::make_unique<AnalysisImage>(build_test_program(p).image);
      SearchBudget budget;
      Result<MatchingBuild> build = read_matching_build(*input, budget, read_before);
      input.reset();
      return build;
    };
    // One build's records compacted, the other's as read with the first
    // one's words expected: the same words.
    Result<MatchingBuild> ra = read(a, nullptr);
    ASSERT_TRUE(ra);
    ra->compact();
    Result<MatchingBuild> rb = read(b, &*ra);
    ASSERT_TRUE(rb);
    SearchBudget budget;
    const Result<BuildMatching> apart = match_read_builds(*ra, *rb, budget);
    ASSERT_TRUE(apart) << apart.error().message;
    EXPECT_FALSE(apart->pairs().empty());
    EXPECT_EQ(apart->pairs(), whole.m.pairs());
    EXPECT_EQ(apart->conflicts(), whole.m.conflicts());
    EXPECT_EQ(apart->source_functions(), whole.m.source_functions());
  }
}

// A function both a caller's call and its place between two pairs name is
// reported as told by the call, whichever came first: a pair the order of
// functions alone tells is no partner to re-locate a look-alike's method
// in (partner_relocation.cpp), one a call tells is.
TEST(BuildMatching, APairACallTellsIsReportedSoWhereItsPlaceTellsItToo) {
  Shape g;
  for (int i = 0; i < 16; ++i) {
    const std::string P = g.of("P", i), F = g.of("F", i), Q = g.of("Q", i);
    const std::string tp = "caller " + P, tq = "after " + Q;
    const std::uint32_t c1 = g.constant(), c2 = g.constant(), c3 = g.constant();
    g.a.functions.push_back(fn(Q, {text_op(g.text(g.a, tq))}));
    g.b.functions.push_back(fn(Q, {text_op(g.text(g.b, tq))}));
    g.a.functions.push_back(fn(F, {constant_op(c1), constant_op(c2), constant_op(c3)}));
    g.b.functions.push_back(fn(F, {constant_op(c1), constant_op(g.constant()), constant_op(c3)}));
    g.a.functions.push_back(fn(P, {text_op(g.text(g.a, tp)), call_op(F)}));
    g.b.functions.push_back(fn(P, {text_op(g.text(g.b, tp)), call_op(F)}));
  }
  const Matched m = match(g.a, g.b);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(m.partner(g.of("F", i)), g.of("F", i));
    EXPECT_EQ(m.route(g.of("F", i)), MatchRoute::kth_call) << g.of("F", i);
  }
}

// Methods a Go type lists and nothing else reaches, between two matched
// functions: buf.exe's and tsgo.exe's wrappers of promoted methods (one
// code each, `(*StructType).GcSlice`, `(*MapType).GcSlice`, ...), which
// their order cannot tell apart, are told by their slots in the type a
// matched function references. Where a method was added and another went,
// the methods listed between them shift a slot: none is paired with the
// method its slot holds now, whose code is another.
TEST(BuildMatching, MethodsOnlyTheirGoTypeListsArePairedThroughIt) {
  enum class Methods { wrappers_of_one_code, one_added_where_another_went };
  const struct {
    const char* what;
    Methods methods;
  } rows[] = {{"wrappers of one code", Methods::wrappers_of_one_code},
              {"one added where another went", Methods::one_added_where_another_went}};
  for (const auto& row : rows) {
    for (std::uint32_t seed = 0; seed < 12; ++seed) {
      SCOPED_TRACE(std::string(row.what) + ", seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      Shape g;
      std::vector<std::string> told;
      const int instances = seed == 0 ? 1 : 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < instances; ++i) {
        const std::string P = g.of("P", i), Q = g.of("Q", i);
        const int n = seed == 0 ? 8 : 3 + static_cast<int>(rng() % 6);
        const std::uint32_t type = g.a.data_slots;
        g.a.data_slots = g.b.data_slots = type + go_type_slots(static_cast<std::size_t>(n));
        g.a.functions.push_back(fn(P, {text_op(g.text(g.a, "at " + P)), datum_op(type)}));
        g.b.functions.push_back(fn(P, {text_op(g.text(g.b, "at " + P)), datum_op(type)}));
        std::vector<std::string> in_a, in_b;
        const std::uint32_t wrapped = g.constant();
        const int gone = static_cast<int>(rng() % static_cast<std::uint32_t>(n));
        const int added = static_cast<int>(rng() % static_cast<std::uint32_t>(n));
        for (int k = 0; k < n; ++k) {
          const std::string M = g.of("M" + std::to_string(k) + "_", i);
          if (row.methods == Methods::wrappers_of_one_code) {
            const std::vector<ProgramOp> body = {constant_op(wrapped), constant_op(0x68)};
            g.a.functions.push_back(fn(M, body));
            g.b.functions.push_back(fn(M, body));
            in_a.push_back(M);
            in_b.push_back(M);
            told.push_back(M);
            continue;
          }
          const std::vector<ProgramOp> body = {constant_op(g.constant()), constant_op(g.constant()),
                                               constant_op(g.constant())};
          g.a.functions.push_back(fn(M, body));
          in_a.push_back(M);
          if (k == added) {
            const std::string N = g.of("N", i);
            // Of its own shape: the order of functions tells nothing of it.
            g.b.functions.push_back(fn(N, {constant_op(g.constant()), constant_op(g.constant()),
                                           constant_op(g.constant()), constant_op(g.constant())}));
            in_b.push_back(N);
          }
          if (k != gone) {
            g.b.functions.push_back(fn(M, body));
            in_b.push_back(M);
          }
        }
        g.a.go_types[type] = in_a;
        g.b.go_types[type] = in_b;
        g.a.functions.push_back(fn(Q, {text_op(g.text(g.a, "at " + Q))}));
        g.b.functions.push_back(fn(Q, {text_op(g.text(g.b, "at " + Q))}));
      }
      const Matched m = match(g.a, g.b);  // no pair of two names
      for (const std::string& f : told) EXPECT_EQ(m.partner(f), f) << f;
    }
  }
}

// Every pair's chain of proof ends at a seed, in few steps. buf.exe 1.75.0
// -> 1.76.0 first: `context.(*cancelCtx).String` and
// `(*afterFuncCtx).String`, each between two seeds in its own place and the
// only readers of one datum, were each reported as proved by the other, and
// a chain walked that cycle until it had as many steps as pairs (a 7 GB
// export); a function calling itself was its own proof.
TEST(BuildMatching, EveryPairsChainOfProofEndsAtASeed) {
  for (std::uint32_t seed = 0; seed < 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Shape g;
    std::vector<std::string> told;
    const int instances = seed == 0 ? 1 : 1 + static_cast<int>(rng() % 4);
    const auto seeded = [&](const std::string& name) {
      g.a.functions.push_back(fn(name, {text_op(g.text(g.a, "at " + name))}));
      g.b.functions.push_back(fn(name, {text_op(g.text(g.b, "at " + name))}));
    };
    for (int i = 0; i < instances; ++i) {
      // X and Y each between two seeds, a constant of each changed, the
      // only readers of one datum; X calls itself in two of three forms.
      const int form = seed == 0 ? 0 : static_cast<int>(rng() % 3);
      const std::uint32_t datum = g.a.data_slots;
      g.a.data_slots = g.b.data_slots = datum + 1;
      const std::string X = g.of("X", i), Y = g.of("Y", i);
      for (const std::string& f : {X, Y}) {
        seeded(g.of("P" + f, i));
        const std::uint32_t kept = g.constant();
        std::vector<ProgramOp> body_a = {constant_op(g.constant()), datum_op(datum), constant_op(kept)};
        std::vector<ProgramOp> body_b = {constant_op(g.constant()), datum_op(datum), constant_op(kept)};
        if (form != 0 && f == X) {
          body_a.push_back(call_op(X));
          body_b.push_back(call_op(X));
        }
        g.a.functions.push_back(fn(f, body_a));
        g.b.functions.push_back(fn(f, body_b));
        told.push_back(f);
      }
      seeded(g.of("Q", i));
    }
    const Matched m = match(g.a, g.b);
    for (const std::string& f : told) {
      EXPECT_EQ(m.partner(f), f);
      const std::vector<MatchStep> chain = m.m.evidence(m.a.start_of.at(f));
      ASSERT_FALSE(chain.empty()) << f;
      EXPECT_LE(chain.size(), 3u) << f;
      EXPECT_TRUE(is_seed_route(chain.back().route)) << f << ": " << match_route_name(chain.back().route);
    }
  }
  // Pairs read from a document may cite each other: the chain stops where
  // it comes back.
  const BuildMatching read = BuildMatching::from_pairs({{0x1000, 0x2000, {MatchRoute::kth_call, 0x1100, 0x2100, 1}},
                                                        {0x1100, 0x2100, {MatchRoute::references, 0x1000, 0x2000, 2}}});
  EXPECT_EQ(read.evidence(0x1000).size(), 2u);
}

// The export streamed a match at a time is, in both output forms, the
// bytes of the export made as a value: conflicts and pairs through chains
// of routes, in pieces of text handed on as they are made.
TEST(BuildMatching, AnExportStreamedIsTheBytesOfItsValue) {
  class Pieces final : public json::TextSink {
   public:
    void put(std::string_view text) override {
      text_ += text;
      ++count_;
    }
    std::string text_;
    std::size_t count_ = 0;
  };
  std::mt19937 rng(7);
  const TestProgram a = random_program(rng, 900);
  const TestProgram b = rebuild(a, rng, {30, 30, 30, 30, 20, true, true});
  const Matched m = match(a, b);
  ASSERT_FALSE(m.m.conflicts().empty());
  const json::Value whole = matching_export(m.a.image, m.b.image, m.m);
  const std::pair<json::TextForm, std::string> forms[] = {{json::pretty_output_form, json::to_pretty_string(whole)},
                                                          {json::compact_output_form, json::to_compact_string(whole)}};
  for (const auto& [form, text] : forms) {
    Pieces sink;
    ASSERT_TRUE(stream_matching_export(m.a.image, m.b.image, m.m, form, sink).has_value());
    EXPECT_TRUE(sink.text_ == text) << sink.text_.size() << " bytes streamed, " << text.size() << " written";
    EXPECT_GT(sink.count_, 1u);
  }
}

TEST(BuildMatching, OneCommandMatchesAPairOfBuildsOnce) {
  const TestProgram p{{fn("f1", {constant_op(1)}), fn("f2", {constant_op(2)})}, {}, 0};
  BuiltProgram a = build_test_program(p), b = build_test_program(p), c = build_test_program(p);
  b.image.module_identity.sha256 = std::string(64, 'c');
  c.image.module_identity.sha256 = std::string(64, 'd');
  BuildMatchings matchings;
  SearchBudget budget;
  const auto first = matchings.get(a.image, b.image, budget);
  ASSERT_TRUE(first.has_value());
  const std::uint64_t spent = budget.spent;
  const auto again = matchings.get(a.image, b.image, budget);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(budget.spent, spent);
  const auto other = matchings.get(a.image, c.image, budget);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(*other, *first);
  EXPECT_EQ((*first)->pairs().size(), 2u);
  // Other bytes under the same digests are matched for what they are.
  BuiltProgram d = build_test_program({{fn("g1", {constant_op(3)})}, {}, 0});
  d.image.module_identity.sha256 = b.image.module_identity.sha256;
  const auto same_digests = matchings.get(a.image, d.image, budget);
  ASSERT_TRUE(same_digests.has_value());
  EXPECT_EQ((*same_digests)->pairs().size(), 0u);
  EXPECT_EQ((*first)->pairs().size(), 2u);
}

TEST(BuildMatching, AVerdictNamesWhatTheMatchingSaysOfTheAnswer) {
  const BuildMatching m = BuildMatching::from_pairs(
      {{0x1000, 0x2000, {MatchRoute::same_code, 0, 0, 0}}, {0x1100, 0x2100, {MatchRoute::kth_call, 0x1000, 0x2000, 1}}},
      {{0x1200, 0x2200, MatchRoute::same_code, 0x2300, MatchRoute::callers, 0}});
  struct Case {
    std::uint32_t source, answered;
    MatchVerdictKind kind;
    std::uint32_t partner;
  };
  for (const Case& c : std::vector<Case>{{0x1000, 0x2000, MatchVerdictKind::agrees, 0x2000},
                                         {0x1000, 0x2100, MatchVerdictKind::contradicts, 0x2000},
                                         {0x1200, 0x2200, MatchVerdictKind::disputed, 0},
                                         {0x1300, 0x2400, MatchVerdictKind::uncorroborated, 0},
                                         {0x1300, 0x2100, MatchVerdictKind::contradicts, 0}}) {
    const MatchVerdict v = judge_against_matching(m, c.source, c.answered);
    EXPECT_EQ(v.kind, c.kind) << std::hex << c.source << " " << c.answered;
    EXPECT_EQ(v.partner, c.partner);
    EXPECT_EQ(v.conflict != nullptr, c.kind == MatchVerdictKind::disputed);
  }
  EXPECT_EQ(judge_against_matching(m, 0x1300, 0x2100).rival_source, 0x1100u);
  const std::vector<MatchStep> chain = m.evidence(0x1100);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].route, MatchRoute::kth_call);
  EXPECT_EQ(chain[1].route, MatchRoute::same_code);
  EXPECT_TRUE(m.evidence(0x1300).empty());
}

}  // namespace
}  // namespace kelbrin::analysis
