// Look-alike functions: the normalised form of instructions (one
// computation however it is encoded, constants and scratch registers
// masked), the table of an image's functions by their multiset of
// normalised instructions, and runs of repeated code inside a function.
#include "analysis/function_lookalikes.h"

#include <gtest/gtest.h>

#include <map>

#include "analysis/locator/answer_identity.h"
#include "instruction_test_image.h"
#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

DecodedInstruction one(const char* code) {
  auto d = decode_instructions(hex_bytes(code), 0x1000, 1);
  EXPECT_TRUE(d && d->size() == 1) << code;
  return d && !d->empty() ? d->front() : DecodedInstruction{};
}

TEST(FunctionLookalikes, OneComputationIsOneKeyHoweverItIsEncoded) {
  struct Case {
    const char* what;
    const char* a;
    const char* b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"add of an imm8 and sub of its negation", "48 83 c0 60", "48 83 e8 80", true},
      {"imm8 and imm32 forms", "48 83 c0 60", "48 05 a0 00 00 00", true},
      {"lea of the register itself and add", "48 8d 40 08", "48 83 c0 08", true},
      {"mov of zero and xor", "b8 00 00 00 00", "31 c0", true},
      {"a 64-bit mov of zero and xor", "48 c7 c0 00 00 00 00", "31 c0", true},
      {"no displacement and a disp8", "8b 00", "8b 40 04", true},
      {"disp8 and disp32", "8b 40 04", "8b 80 00 01 00 00", true},
      {"other scratch registers", "8b 41 04", "8b 42 10", true},
      {"other extended registers", "4c 89 41 08", "4c 89 49 08", true},
      {"jz rel8 and rel32", "74 05", "0f 84 00 01 00 00", true},
      {"calls to other places", "e8 00 01 00 00", "e8 40 ff ff ff", true},
      {"rip-relative reads of other data", "48 8b 05 10 00 00 00", "48 8b 05 80 10 00 00", true},
      {"xor of a register with itself and with another", "31 c0", "31 c8", false},
      {"lea from another register is no add", "48 8d 41 08", "48 83 c0 08", false},
      {"the stack pointer keeps its name", "48 89 04 24", "48 89 01", false},
      {"another operand width", "8b 40 04", "48 8b 40 04", false},
      {"add and sub of registers", "48 01 c8", "48 29 c8", false},
      {"mov of one is no zero", "b8 01 00 00 00", "31 c0", false},
      {"a load is no store", "48 8b 01", "48 89 01", false},
      {"rip-relative and register-based", "48 8b 05 10 00 00 00", "48 8b 41 10", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedInstruction a = one(c.a), b = one(c.b);
    EXPECT_NE(normalised_key(a), 0u);
    EXPECT_EQ(normalised_key(a) == normalised_key(b), c.same)
        << normalised_instruction(a) << " / " << normalised_instruction(b);
  }
  for (const char* padding : {"90", "66 90", "0f 1f 44 00 00", "cc"}) {
    EXPECT_EQ(normalised_key(one(padding)), 0u) << padding;
  }
}

TEST(FunctionLookalikes, TheTableComparesMultisetsOfFunctionsOfALikeExtent) {
  // f0: mov rax,[rcx+8]; mov r8,[rcx+0x10]; mov [rdx],rax; ret
  // f1: f0's instructions in another order, r9 for r8, other offsets
  // f2: add rax,0x60; ret     f3: sub rax,-0x80; ret (f2's look-alike)
  // f4: add rax,rcx; ret (unlike f2 and f3)
  const std::string f0 = "48 8b 41 08 4c 8b 41 10 48 89 02 c3";
  const std::string f1 = "4c 8b 49 18 48 8b 41 20 48 89 02 c3";
  const std::string f2 = "48 83 c0 60 c3";
  const std::string f3 = "48 83 e8 80 c3";
  const std::string f4 = "48 01 c8 c3";
  const Bytes code = hex_bytes(f0 + " " + f1 + " " + f2 + " " + f3 + " " + f4);
  const std::vector<PdataFunction> functions = {
      {0x1000, 0x100c, 0}, {0x100c, 0x1018, 0}, {0x1018, 0x101d, 0}, {0x101d, 0x1022, 0},
      {0x1022, 0x1026, 0}};
  const AnalysisImage image =
      testing::make_test_image({{".text", 0x1000, code, true, std::nullopt}}, functions);
  LookalikeTable table(image);
  SearchBudget budget;
  const auto of = [&](std::size_t i) {
    auto found = table.lookalikes(functions[i], budget);
    EXPECT_TRUE(found.has_value());
    EXPECT_FALSE(found->unknown);
    return found->kept;
  };
  EXPECT_EQ(of(0), (std::vector<std::uint32_t>{0x100c}));
  EXPECT_EQ(of(1), (std::vector<std::uint32_t>{0x1000}));
  EXPECT_EQ(of(2), (std::vector<std::uint32_t>{0x101d}));
  EXPECT_EQ(of(3), (std::vector<std::uint32_t>{0x1018}));
  EXPECT_TRUE(of(4).empty());

  // A budget that cannot pay for the decodes fails with its error.
  LookalikeTable fresh(image);
  SearchBudget poor{.limit = 1};
  EXPECT_FALSE(fresh.lookalikes(functions[0], poor).has_value());
}

// A family's member whose constant is zero has no add at all (Go's enum
// methods: `add rax, IDX*32`, none for index 0): it is its siblings'
// look-alike. An add of a register, or of the frame size, is no constant
// of the family.
TEST(FunctionLookalikes, AMemberWithoutItsConstantAddIsALookalike) {
  const std::string g0 = "48 89 c8 48 83 c0 20 c3";  // mov rax,rcx; add rax,0x20; ret
  const std::string g1 = "48 89 c8 c3";              // mov rax,rcx; ret
  const std::string g2 = "48 89 c8 48 01 d0 c3";     // mov rax,rcx; add rax,rdx; ret
  const std::string g3 = "48 89 c8 48 83 c4 28 c3";  // mov rax,rcx; add rsp,0x28; ret
  const Bytes code = hex_bytes(g0 + " " + g1 + " " + g2 + " " + g3);
  const std::vector<PdataFunction> functions = {
      {0x1000, 0x1008, 0}, {0x1008, 0x100c, 0}, {0x100c, 0x1013, 0}, {0x1013, 0x101b, 0}};
  const AnalysisImage image =
      testing::make_test_image({{".text", 0x1000, code, true, std::nullopt}}, functions);
  LookalikeTable table(image);
  SearchBudget budget;
  const auto of = [&](std::size_t i) {
    auto found = table.lookalikes(functions[i], budget);
    EXPECT_TRUE(found.has_value());
    return found ? found->kept : std::vector<std::uint32_t>{};
  };
  EXPECT_EQ(of(0), (std::vector<std::uint32_t>{0x1008}));
  EXPECT_EQ(of(1), (std::vector<std::uint32_t>{0x1000}));
  EXPECT_TRUE(of(2).empty());
  EXPECT_TRUE(of(3).empty());
}

// A function's own texts are those none of its look-alikes references; a
// function that is no look-alike referencing the same text takes nothing
// away.
TEST(FunctionLookalikes, OwnTextsAreThoseNoLookalikeReferences) {
  // f0..f3: lea rdx,[rip+text]; ret, for "alpha", "bravo", "shared" twice.
  // f4: xor eax,eax; lea rdx,[rip+"alpha"]; ret (no look-alike).
  const std::string f0 = "48 8d 15 f9 0f 00 00 c3";
  const std::string f1 = "48 8d 15 01 10 00 00 c3";
  const std::string f2 = "48 8d 15 09 10 00 00 c3";
  const std::string f3 = "48 8d 15 01 10 00 00 c3";
  const std::string f4 = "31 c0 48 8d 15 d7 0f 00 00 c3";
  const Bytes code = hex_bytes(f0 + " " + f1 + " " + f2 + " " + f3 + " " + f4);
  Bytes texts(0x30, 0);
  for (const auto& [at, text] : {std::pair{0x00, "alpha"}, std::pair{0x10, "bravo"}, std::pair{0x20, "shared"}}) {
    std::ranges::copy(std::string_view(text), texts.begin() + at);
  }
  const std::vector<PdataFunction> functions = {
      {0x1000, 0x1008, 0}, {0x1008, 0x1010, 0}, {0x1010, 0x1018, 0}, {0x1018, 0x1020, 0}, {0x1020, 0x102a, 0}};
  const AnalysisImage image = testing::make_test_image(
      {{".text", 0x1000, code, true, std::nullopt}, {".rdata", 0x2000, texts, false, std::nullopt}}, functions);
  LookalikeTable table(image);
  SearchBudget budget;
  const std::vector<std::vector<std::string>> expected = {{"alpha"}, {"bravo"}, {}, {}, {"alpha"}};
  for (std::size_t i = 0; i < functions.size(); ++i) {
    SCOPED_TRACE(i);
    const auto own = own_texts(image, functions[i], table, budget);
    ASSERT_TRUE(own.has_value());
    ASSERT_TRUE(own->has_value());
    EXPECT_EQ(**own, expected[i]);
  }
}

TEST(FunctionLookalikes, RunsOfRepeatedCode) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> keys;
    std::size_t index;
    CodeRunAt run;
  };
  // 1..9 stand for normalised keys.
  const std::vector<Case> cases = {
      {"a unit of four, four times", {7, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 8}, 9, {1, 4, 4}},
      {"the run's last unit", {7, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 8}, 12, {1, 4, 3}},
      {"before the run", {7, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 8}, 0, {}},
      {"twice is no run", {7, 1, 2, 3, 1, 2, 3, 8, 9}, 4, {}},
      {"one key repeated (a row of spills) is no unit", {5, 5, 5, 5, 5, 5, 5, 8}, 3, {}},
      {"a unit of two", {1, 2, 1, 2, 1, 2, 9}, 2, {0, 2, 3}},
      {"longer than eight", {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CodeRunAt got = repeated_run_at(c.keys, c.index);
    EXPECT_EQ(got.period, c.run.period);
    if (c.run.period != 0) {
      EXPECT_EQ(got.first, c.run.first);
      EXPECT_EQ(got.units, c.run.units);
    }
  }
}


// A family of look-alikes whose every member a method answers: function i
// is `add rax, imm32` (its own immediate), nops whose forms spell i in base
// 3 (no two windows the same instructions, so none is a twin), `ret`, int3
// filling. Each answer is held back; the work of judging N of them must
// grow as N, not as N squared (every member compared with every other,
// every window's candidates decoded again for each method).
struct Family {
  AnalysisImage image;
  std::vector<std::string> windows;  // each function's own bytes
};

Family family_of(std::size_t n) {
  constexpr std::uint32_t size = 64;
  const Bytes nops[] = {hex_bytes("90"), hex_bytes("66 90"), hex_bytes("0f 1f 00")};
  Family out;
  Bytes code;
  std::vector<PdataFunction> functions;
  for (std::size_t i = 0; i < n; ++i) {
    Bytes body = hex_bytes("48 05");
    for (int k = 0; k < 4; ++k) body.push_back(static_cast<std::uint8_t>((0x10000 + i) >> (8 * k)));
    for (std::size_t d = 0, v = i; d < 6; ++d, v /= 3) body.insert(body.end(), nops[v % 3].begin(), nops[v % 3].end());
    body.push_back(0xc3);
    std::string window;
    for (const std::uint8_t b : body) {
      constexpr char digits[] = "0123456789abcdef";
      if (!window.empty()) window += ' ';
      window += digits[b >> 4];
      window += digits[b & 15];
    }
    out.windows.push_back(window);
    body.resize(size, 0xcc);
    const auto begin = static_cast<std::uint32_t>(0x1000 + code.size());
    functions.push_back({begin, begin + size, 0});
    code.insert(code.end(), body.begin(), body.end());
  }
  out.image = testing::make_test_image({{".text", 0x1000, code, true, std::nullopt}}, functions);
  return out;
}

TEST(FunctionLookalikes, JudgingAFamilyGrowsWithItsMembers) {
  std::map<std::size_t, SearchBudget> spent;
  for (const std::size_t n : {125u, 250u}) {
    SCOPED_TRACE(n);
    const Family f = family_of(n);
    testing::MemoryFiles files;
    SearchBudget& whole = spent[n];
    whole = SearchBudget{.limit = max_command_analysis, .kind = &analysis_budget_kind};
    LocatorResolver run(files, f.image, {.whole_budget = &whole});
    for (std::size_t i = 0; i < n; ++i) {
      const LocatorMethod method = testing::load(
          R"({"schema":"kelbrin.locator.v2","id":"l)" + std::to_string(i) +
          R"(","version":1,"output":{"kind":"module_rva","width":64,"signed":false,"dereference":false},)"
          R"("steps":[{"kind":"bytes","id":"match","domain":{"kind":"executable"},"pattern":")" +
          f.windows[i] + R"(","maxHits":4},{"kind":"extract","id":"output","input":"match","operand":"match"}]})");
      auto r = run.resolve(method);
      ASSERT_TRUE(r) << display_error(r.error());
      ASSERT_FALSE(r->complete);
      ASSERT_EQ(testing::issue_codes(r->issues), std::vector<std::string>{"FUNCTION_LOOKALIKE@output"}) << i;
    }
  }
  // Twice the methods over twice the functions: about twice the decodes and
  // the look-alike comparisons (the square would be four times). Each
  // method's searches still scan the whole code, as one search does.
  for (const Cost cost : {Cost::decoding, Cost::lookalike_table}) {
    SCOPED_TRACE(cost_name(cost));
    const auto k = static_cast<std::size_t>(cost);
    EXPECT_GT(spent[125].by_cost[k], 0u);
    EXPECT_LE(spent[250].by_cost[k], spent[125].by_cost[k] * 5 / 2);
  }
}

TEST(FunctionLookalikes, AFunctionsCodeIsDecodedOnceForEveryAnswerInIt) {
  const Family f = family_of(4);
  LookalikeTable table(f.image);
  SearchBudget budget;
  std::uint64_t first = 0;
  for (int ask = 0; ask < 3; ++ask) {
    const std::uint64_t before = budget.by_cost[static_cast<std::size_t>(Cost::decoding)];
    auto code = table.code(f.image.pdata_functions[1], budget);
    ASSERT_TRUE(code);
    EXPECT_FALSE(code->keys.empty());
    const std::uint64_t decoded = budget.by_cost[static_cast<std::size_t>(Cost::decoding)] - before;
    if (ask == 0) first = decoded;
    EXPECT_EQ(decoded, ask == 0 ? first : 0u) << ask;
  }
  EXPECT_GT(first, 0u);

  // A function of more instructions than one decode takes at a time is
  // walked whole, its instructions in order across the pieces.
  constexpr std::uint32_t count = 40000;
  Bytes zeros(2 * count, 0);
  zeros.back() = 0xc3;
  zeros[zeros.size() - 2] = 0x90;
  const AnalysisImage long_one = testing::make_test_image({{".text", 0x1000, zeros, true, std::nullopt}},
                                                          {{0x1000, 0x1000 + 2 * count, 0}});
  LookalikeTable long_table(long_one);
  auto code = long_table.code(long_one.pdata_functions.front(), budget);
  ASSERT_TRUE(code);
  ASSERT_EQ(code->rvas.size(), count + 1);
  for (std::uint32_t i = 0; i + 1 < count; ++i) ASSERT_EQ(code->rvas[i], 0x1000 + 2 * i) << i;
  EXPECT_EQ(code->keys[count - 2], code->keys.front());
  EXPECT_EQ(code->keys[count - 1], 0u);  // the nop
  EXPECT_FALSE(code->limited);
}
}  // namespace
}  // namespace kelbrin::analysis
