// Look-alike functions: the normalised form of instructions (one
// computation however it is encoded, constants and scratch registers
// masked), the table of an image's functions by their multiset of
// normalised instructions, and runs of repeated code inside a function.
#include "analysis/function_lookalikes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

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

// The functions `code` holds one after another (hex, one string each) laid
// out from 0x1000, and their look-alikes by the table.
struct LaidOut {
  AnalysisImage image;
  std::vector<PdataFunction> functions;
};

LaidOut lay_out(const std::vector<std::string>& code) {
  LaidOut out;
  Bytes bytes;
  for (const std::string& f : code) {
    const Bytes b = hex_bytes(f);
    const auto begin = static_cast<std::uint32_t>(0x1000 + bytes.size());
    bytes.insert(bytes.end(), b.begin(), b.end());
    out.functions.push_back({begin, static_cast<std::uint32_t>(0x1000 + bytes.size()), 0});
  }
  out.image = testing::make_test_image({{".text", 0x1000, bytes, true, std::nullopt}}, out.functions);
  return out;
}

// The normalised forms of a function's instructions, sorted: what makes
// two functions look-alikes, read one instruction at a time.
std::vector<std::string> sorted_forms(const std::string& code) {
  auto decoded = decode_instructions(hex_bytes(code), 0x1000, 1000);
  EXPECT_TRUE(decoded.has_value()) << code;
  std::vector<std::string> out;
  for (const DecodedInstruction& d : decoded.value_or(std::vector<DecodedInstruction>{})) {
    if (std::string form = normalised_instruction(d); !form.empty()) out.push_back(std::move(form));
  }
  std::ranges::sort(out);
  return out;
}

// The table's first key (of instruction codes alone) and the normalised
// form are one normalisation: two functions are look-alikes exactly when
// their forms are the same multiset (and their extents alike). The named
// rows first, then functions made of one computation's encodings at random.
TEST(FunctionLookalikes, TheTableAgreesWithTheFormsOfItsFunctions) {
  struct Row {
    const char* what;
    std::string a;
    std::string b;
    bool lookalikes;
  };
  // Each ends `mov [rdx], eax; ret`.
  const std::string tail = " 89 02 c3";
  const std::vector<Row> rows = {
      {"zeroing by sub and by xor", "29 c0" + tail, "31 c0" + tail, true},
      {"zeroing by sub and by mov of zero", "29 c0" + tail, "b8 00 00 00 00" + tail, true},
      {"zeroing by the other sub opcode", "2b c0" + tail, "31 c0" + tail, true},
      {"a 64-bit sub of a register from itself", "48 29 c0" + tail, "31 c0" + tail, true},
      {"sub of an immediate and add", "83 e8 08" + tail, "83 c0 08" + tail, true},
      {"sub of another register is no zeroing", "29 c8" + tail, "31 c0" + tail, false},
      // jz from 0x1000 to 0x7fff1006 and to below 0 (outside the RVA space).
      {"jz in the RVA space and jz outside it", "0f 84 00 00 ff 7f" + tail, "0f 84 00 00 00 80" + tail, true},
      {"jz rel8 and jz rel32 outside the RVA space", "74 05" + tail, "0f 84 00 00 00 80" + tail, true},
      {"call in the RVA space and call outside it", "e8 00 01 00 00" + tail, "e8 00 00 00 80" + tail, true},
      {"lea of the register itself and add", "48 8d 40 08" + tail, "48 83 c0 08" + tail, true},
      {"imm8 and imm32 adds", "48 83 c0 08" + tail, "48 05 00 01 00 00" + tail, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(sorted_forms(r.a) == sorted_forms(r.b), r.lookalikes);
    const LaidOut laid = lay_out({r.a, r.b});
    LookalikeTable table(laid.image);
    SearchBudget budget;
    const auto found = table.lookalikes(laid.functions[0], budget);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->members == std::vector<std::uint32_t>{laid.functions[1].begin}, r.lookalikes);
  }

  // Computations, each as the encodings that are one form, and several
  // that are not: functions of six of them in any order, then ret.
  const std::vector<std::vector<std::string>> computations = {
      {"31 c0", "33 c0", "29 c0", "2b c0", "b8 00 00 00 00", "48 c7 c0 00 00 00 00", "48 29 c0"},
      {"48 83 c0 08", "48 05 00 01 00 00", "48 83 e8 f8", "48 2d 00 01 00 00", "48 8d 40 08",
       "48 8d 80 00 01 00 00", "48 83 c1 10", "48 8d 49 10"},
      {"74 05", "0f 84 00 01 00 00", "0f 84 00 00 00 80", "0f 84 00 00 ff 7f"},
      {"e8 00 01 00 00", "e8 00 00 00 80", "e8 40 ff ff ff"},
      {"48 8b 41 08", "48 8b 81 00 01 00 00", "48 8b 01", "48 8b 42 10"},
      {"48 89 02", "48 89 42 08", "48 89 82 00 01 00 00"},
      {"48 01 c8"}, {"48 29 c8"}, {"31 c8"}, {"b8 01 00 00 00"}, {"48 8d 41 08"}, {"89 02"},
  };
  std::mt19937 random(97);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::vector<std::string> code;
  for (int family = 0; family < 40; ++family) {
    std::vector<std::size_t> chosen(6);
    for (std::size_t& c : chosen) c = pick(computations.size());
    for (int member = 0; member < 5; ++member) {
      std::ranges::shuffle(chosen, random);
      std::string f;
      for (const std::size_t c : chosen) f += computations[c][pick(computations[c].size())] + " ";
      code.push_back(f + "c3");
    }
  }
  const LaidOut laid = lay_out(code);
  LookalikeTable table(laid.image);
  SearchBudget budget;
  std::vector<std::vector<std::string>> forms;
  for (const std::string& f : code) forms.push_back(sorted_forms(f));
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const auto found = table.lookalikes(laid.functions[i], budget);
    ASSERT_TRUE(found.has_value());
    std::vector<std::uint32_t> expected;
    const auto extent = [&](std::size_t k) { return laid.functions[k].end - laid.functions[k].begin; };
    for (std::size_t k = 0; k < code.size(); ++k) {
      const std::uint32_t larger = std::max(extent(i), extent(k)), smaller = std::min(extent(i), extent(k));
      const bool alike = larger - smaller <= larger / lookalike_extent_share + lookalike_extent_slack;
      if (k != i && alike && forms[k] == forms[i]) {
        expected.push_back(laid.functions[k].begin);
      }
    }
    pairs += expected.size();
    EXPECT_EQ(found->members, expected) << code[i];
  }
  EXPECT_GT(pairs, code.size());  // the members of a family found each other
}

// A family of setters whose members zero their register three ways: every
// member is a look-alike of the others, whichever way it zeroes.
TEST(FunctionLookalikes, AFamilyZeroingBySubIsALookalikeFamily) {
  // zero eax; mov [rcx+8*k], eax; ret
  const LaidOut laid = lay_out({"29 c0 89 41 08 c3", "31 c0 89 41 10 c3", "b8 00 00 00 00 89 41 18 c3",
                                "29 c0 89 41 20 c3"});
  LookalikeTable table(laid.image);
  SearchBudget budget;
  for (std::size_t i = 0; i < laid.functions.size(); ++i) {
    SCOPED_TRACE(i);
    const auto found = table.lookalikes(laid.functions[i], budget);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->count, laid.functions.size() - 1);
  }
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

TEST(FunctionLookalikes, RunsOfLinks) {
  struct Case {
    const char* what;
    std::vector<CodeLink> links;
    std::size_t index;
    LinkRunAt run;
  };
  // Keys 1..3; members are instruction indexes.
  const std::vector<Case> cases = {
      {"three links of one key", {{1, {0, 2}}, {1, {1, 4}}, {1, {3, 5}}}, 1, {0, 3, 1, 3}},
      {"the last link's neighbour is the one before", {{1, {0, 2}}, {1, {1, 4}}, {1, {3, 5}}}, 5, {0, 3, 2, 4}},
      {"twice is no run", {{1, {0, 1}}, {1, {2, 3}}, {2, {4, 5}}, {1, {6, 7}}}, 2, {}},
      {"a run after another link", {{2, {0, 1}}, {1, {2, 3}}, {1, {4, 5}}, {1, {6, 7}}}, 7, {1, 3, 3, 5}},
      {"an instruction of no link", {{1, {0, 2}}, {1, {3, 5}}, {1, {6, 8}}}, 4, {}},
      {"an instruction outside the run", {{2, {0, 1}}, {1, {2, 3}}, {1, {4, 5}}, {1, {6, 7}}}, 0, {}},
      // xor eax,eax; mov [rcx],rax; mov [rcx+8],rax; mov [rcx+16],rax
      {"stores of one value are no units", {{1, {0, 1}}, {1, {0, 2}}, {1, {0, 3}}}, 2, {}},
      {"a shared instruction ends the row", {{1, {0, 1}}, {1, {0, 2}}, {1, {3, 4}}, {1, {5, 6}}, {1, {7, 8}}}, 1, {}},
      {"and the row goes on after it", {{1, {0, 1}}, {1, {0, 2}}, {1, {3, 4}}, {1, {5, 6}}, {1, {7, 8}}}, 4, {1, 4, 2, 6}},
      // A table's odd element stored alone among its pairs: the two pairs
      // after it are the run's, and so are two before a run.
      {"a run goes on past one link of another key",
       {{1, {0, 1}}, {1, {2, 3}}, {1, {4, 5}}, {2, {6, 7}}, {1, {8, 9}}, {1, {10, 11}}}, 11, {0, 5, 5, 9}},
      {"and before one", {{1, {0, 1}}, {1, {2, 3}}, {2, {4, 5}}, {1, {6, 7}}, {1, {8, 9}}, {1, {10, 11}}}, 0,
       {0, 5, 0, 2}},
      {"two links past another are no run", {{1, {0, 1}}, {1, {2, 3}}, {2, {4, 5}}, {1, {6, 7}}, {1, {8, 9}}}, 6, {}},
      {"nor past two others", {{1, {0, 1}}, {1, {2, 3}}, {1, {4, 5}}, {2, {6, 7}}, {3, {8, 9}}, {1, {10, 11}}}, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LinkRunAt got = linked_run_at(c.links, c.index);
    EXPECT_EQ(got.links, c.run.links);
    if (c.run.links != 0) {
      EXPECT_EQ(got.first, c.run.first);
      EXPECT_EQ(got.own, c.run.own);
      EXPECT_EQ(got.neighbour, c.run.neighbour);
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

// The same family as leaves (no exception-table entry, found between the
// listed functions): each answer is held back as a listed member's is.
TEST(FunctionLookalikes, AFamilyOfLeavesIsALookalikeFamilyToo) {
  Family f = family_of(8);
  f.image.pdata_functions.clear();
  testing::MemoryFiles files;
  LocatorResolver run(files, f.image);
  for (std::size_t i = 0; i < f.windows.size(); ++i) {
    const LocatorMethod method = testing::load(
        R"({"schema":"kelbrin.locator.v2","id":"l","version":1,"output":{"kind":"module_rva","width":64,"signed":false,)"
        R"("dereference":false},"steps":[{"kind":"bytes","id":"match","domain":{"kind":"executable"},"pattern":")" +
        f.windows[i] + R"(","maxHits":4},{"kind":"extract","id":"output","input":"match","operand":"match"}]})");
    auto r = run.resolve(method);
    ASSERT_TRUE(r) << display_error(r.error());
    EXPECT_FALSE(r->complete) << i;
    EXPECT_EQ(testing::issue_codes(r->issues), std::vector<std::string>{"FUNCTION_LOOKALIKE@output"}) << i;
  }
}

// A function longer than the pieces its code is walked in holds the links
// one decode of it all holds: a link found near a piece's end is found
// once, whole.
TEST(FunctionLookalikes, LinksOfALongFunctionAreThoseOfItsWholeCode) {
  constexpr std::uint32_t links = 20000;
  Bytes code;
  for (std::uint32_t i = 0; i < links; ++i) {
    for (const std::uint8_t b : hex_bytes("48 8d 05 00 00 00 00 48 89 05 00 00 00 00")) code.push_back(b);
  }
  code.push_back(0xc3);
  const auto end = static_cast<std::uint32_t>(0x1000 + code.size());
  const AnalysisImage image = testing::make_test_image({{".text", 0x1000, code, true, std::nullopt}},
                                                       {{0x1000, end, 0}});
  LookalikeTable table(image);
  SearchBudget budget;
  auto walked = table.code(image.pdata_functions.front(), budget);
  ASSERT_TRUE(walked);
  auto whole = decode_instructions(code, 0x1000, max_decode_instructions);
  ASSERT_TRUE(whole);
  const std::vector<CodeLink> expected = code_links(*whole);
  ASSERT_EQ(expected.size(), links);
  ASSERT_EQ(walked->links.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(walked->links[i].key, expected[i].key) << i;
    ASSERT_EQ(walked->links[i].members, expected[i].members) << i;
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
