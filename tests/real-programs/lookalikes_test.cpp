// The truth runs' choice of functions a look-alike can take: objdump's
// lines as they enter a function's print, and the choice over prints.
#include "lookalikes.h"

#include <gtest/gtest.h>

namespace kelbrin::real_programs {
namespace {

TEST(TruthLookalikes, AnInstructionIsItsFormWithEveryNumberMasked) {
  const struct {
    const char* line;
    const char* normalised;
  } cases[] = {
      {"mov    rax,QWORD PTR [rip+0x1234]        # 0x140005678 <desc_fire>", "mov rax,QWORD PTR [rip+C]"},
      {"mov    rcx,QWORD PTR [rbp-0x80]", "mov rcx,QWORD PTR [rbp+C]"},
      {"mov    rcx,QWORD PTR [rbp+0x8]", "mov rcx,QWORD PTR [rbp+C]"},
      {"add    rax,0x80", "add rax,C"},
      {"add    rax,0x7fffffff", "add rax,C"},
      {"call   0x14000a000 <ExternalReference>", "call C"},
      {"cmp    rdx,0x4", "cmp rdx,C"},
      {"lea    rax,[rcx+rdx*8+0x10]", "lea rax,[rcx+rdx*8+C]"},
      {"int3", ""},
      {"nop    WORD PTR cs:[rax+rax*1+0x0]", ""},
      {"data16 cs nop WORD PTR [rax+rax*1+0x0]", ""},
      {"xchg   ax,ax", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalised_instruction(c.line), c.normalised) << c.line;
  // Registers and forms stay: a frame slot on another base is other code.
  EXPECT_NE(normalised_instruction("mov rcx,QWORD PTR [rsp+0x78]"),
            normalised_instruction("mov rcx,QWORD PTR [rbp-0x80]"));
}

// A print of code `hash` of `n` instructions, the same in any order.
CodePrint print(std::uint64_t hash, std::uint32_t n) { return {hash, hash, n}; }

TEST(TruthLookalikes, ChosenAreTheFunctionsWhoseCodeAnotherHadOrTook) {
  const CodePrint getter = print(1, 2), handler = print(2, 9), unique = print(3, 40), same = print(4, 41);
  // fire and ice: getters alike in both builds; push took load's old code,
  // load changed; write took write_string's old code in another order;
  // solo is its own in both; gone is only in the source.
  const Names source = {{"fire", 0x10},  {"ice", 0x20},          {"load", 0x30}, {"push", 0x40},
                        {"solo", 0x50},  {"gone", 0x60},         {"write", 0x70}, {"write_string", 0x80}};
  const std::map<std::uint32_t, CodePrint> from = {
      {0x10, getter}, {0x20, getter}, {0x30, handler}, {0x40, unique}, {0x50, same}, {0x60, print(5, 3)},
      {0x70, print(7, 30)}, {0x80, CodePrint{8, 80, 30}}};
  const std::map<std::uint32_t, CodePrint> to = {
      {0x110, getter}, {0x120, getter}, {0x130, print(6, 12)}, {0x140, handler}, {0x150, same},
      {0x170, CodePrint{9, 80, 30}}, {0x180, CodePrint{10, 81, 30}}};
  const std::map<std::string_view, std::pair<std::uint32_t, std::uint32_t>> both = {
      {"fire", {0x10, 0x110}}, {"ice", {0x20, 0x120}}, {"load", {0x30, 0x130}}, {"push", {0x40, 0x140}},
      {"solo", {0x50, 0x150}}, {"write", {0x70, 0x170}}, {"write_string", {0x80, 0x180}}};
  std::map<std::string_view, std::string> by_name;
  for (const Lookalike& l : choose_lookalikes(source, from, to, both)) by_name.emplace(l.name, l.why);
  EXPECT_EQ(by_name.size(), 6u);
  EXPECT_EQ(by_name["fire"], "its code in the target is ice's in the source");
  EXPECT_EQ(by_name["ice"], "its code in the target is fire's in the source");
  EXPECT_EQ(by_name["push"], "its code in the target is load's in the source");
  EXPECT_EQ(by_name["load"], "its code changed, and push took its old code");
  EXPECT_EQ(by_name["write"], "its code in the target is write_string's in the source (in another order)");
  EXPECT_EQ(by_name["write_string"], "its code changed, and write took its old code (in another order)");
  EXPECT_FALSE(by_name.contains("solo"));
}

}  // namespace
}  // namespace kelbrin::real_programs
