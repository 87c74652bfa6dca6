// The code of one function decoded by following its control flow: jump
// targets, jump tables read from a base and a bound the code shows, the
// bytes no path reaches reported, and nothing past a bad byte guessed at.
#include "analysis/function_code.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "analysis/x86_test_bytes.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

constexpr std::uint32_t begin = 0x1000;

// A switch of three cases laid out as MSVC does, the table after the code
// and one case after the table:
//   1000 cmp ecx, 2            1017 add rcx, r8           1028 xor eax, eax
//   1003 ja 0x1028 (default)   101a jmp rcx               102a ret
//   1005 movsxd rax, ecx       101c call 0x2000 ; ret     102b table: 101c 1022 1037
//   1008 lea r8, [image base]  1022 call 0x2100 ; ret     1037 call 0x2200 ; ret
//   100f mov ecx, [r8 + rax*4 + 0x102b]
struct SwitchParts {
  std::string bound = "83f902 7723";                // cmp ecx, 2 ; ja 0x1028
  std::string base = "4c8d05f1efffff";              // lea r8, [rip -> 0]
  std::string load = "418b8c802b100000";            // mov ecx, [r8+rax*4+0x102b]
  std::string table = "1c100000 22100000 37100000";
};

std::vector<std::uint8_t> switch_function(const SwitchParts& p) {
  return hex_bytes(p.bound + "4863c1" + p.base + p.load + "4903c8 ffe1" +
                   "e8df0f0000 c3  e8d9100000 c3  31c0 c3" + p.table + "e8c4110000 c3");
}

std::vector<std::uint32_t> starts(const FunctionCode& code) {
  std::vector<std::uint32_t> out;
  for (const InstructionFacts& i : code.instructions) out.push_back(i.rva);
  return out;
}

std::string unreached_text(const FunctionCode& code) {
  std::string out;
  for (const UnreachedCode& u : code.unreached) {
    out += "[" + std::to_string(u.range.start) + "," + std::to_string(u.range.end) + ") " +
           u.reason.code + " " + u.reason.message + "\n";
  }
  return out;
}

const std::vector<std::uint32_t> switch_code = {0x1000, 0x1003, 0x1005, 0x1008, 0x100f,
                                                0x1017, 0x101a, 0x101c, 0x1021, 0x1022,
                                                0x1027, 0x1028, 0x102a, 0x1037, 0x103c};
// Up to the indirect jump and the default case its bound leads to.
const std::vector<std::uint32_t> before_table = {0x1000, 0x1003, 0x1005, 0x1008, 0x100f,
                                                 0x1017, 0x101a, 0x1028, 0x102a};

TEST(FunctionCode, JumpTableEntriesAreFollowedAndTheTableIsUnreached) {
  const auto code = decode_function_code(switch_function({}), begin);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(starts(*code), switch_code);
  EXPECT_FALSE(code->limited);
  // The table [0x102b, 0x1037) is the only gap, named as the table it is.
  EXPECT_EQ(unreached_text(*code),
            "[4139,4151) DECODE_INVALID jump table at 0x102b: data the function's code reads, not "
            "instructions\n");
  EXPECT_TRUE(code->unfollowed.empty());
  // The call after the table is kept with its target.
  const InstructionFacts* call = instruction_at(*code, 0x1037);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->branch_rva, 0x2200u);
  EXPECT_NE(unreached_at(*code, 0x1030), nullptr);
  EXPECT_EQ(unreached_at(*code, 0x1037), nullptr);
}

// Table entries that decode as instructions are still no code: a whole
// decode that meets them gives way to the control flow.
TEST(FunctionCode, ATableThatDecodesIsNotCode) {
  SwitchParts decodable;
  decodable.table = "1c100000 22100000 28100000";  // 1c 10: sbb al, 0x10; 00 00; 28 10 ...
  const auto bytes = switch_function(decodable);
  const auto linear = decode_instruction_facts(bytes, begin, 100);
  ASSERT_TRUE(linear.has_value());  // the whole function decodes linearly
  const auto code = decode_function_code(bytes, begin);
  ASSERT_TRUE(code.has_value()) << code.error().message;
  EXPECT_EQ(starts(*code), std::vector<std::uint32_t>(switch_code.begin(), switch_code.end() - 2));
  // The table stays data; the case after it, which no entry names now,
  // decodes cleanly: valid code that nothing reaches.
  EXPECT_EQ(unreached_text(*code),
            "[4139,4151) DECODE_INVALID jump table at 0x102b: data the function's code reads, not "
            "instructions\n"
            "[4151,4157) CODE_UNREACHED no decoded path of the function reaches the bytes at "
            "0x1037\n");
}

// An entry naming a byte inside a case's instruction is not followed, and
// is named; the case is decoded from its own entry whichever comes first.
TEST(FunctionCode, EntriesInsideAnInstructionAreNamedNotFollowed) {
  for (const char* table : {"1c100000 22100000 1d100000", "1d100000 22100000 1c100000"}) {
    SCOPED_TRACE(table);
    SwitchParts inside;
    inside.table = table;  // 0x101d: the second byte of the call at 0x101c
    const auto code = decode_function_code(switch_function(inside), begin);
    ASSERT_TRUE(code.has_value()) << code.error().message;
    EXPECT_NE(instruction_at(*code, 0x101c), nullptr);
    EXPECT_EQ(instruction_at(*code, 0x101d), nullptr);
    const std::uint32_t entry = std::string_view(table).starts_with("1d") ? 0x102b : 0x1033;
    EXPECT_EQ(code->unfollowed, (std::vector<UnfollowedEntry>{{entry, 0x101d}}));
    EXPECT_EQ(unreached_at(*code, 0x101c), nullptr);
  }
}

// A table read the code does not show whole is not followed: the cases
// after the jump stay unreached, and nothing past it is invented.
TEST(FunctionCode, TablesWithoutAShownBaseOrBoundAreNotFollowed) {
  struct Case {
    const char* name;
    SwitchParts parts;
    std::vector<std::uint32_t> kept;
  };
  SwitchParts no_bound;
  no_bound.bound = "9090909090";  // the nops have no default branch
  SwitchParts other_base;
  other_base.base = "4c8d05f1ffffff";  // lea r8, [rip -> 0x1000]: not the image base
  SwitchParts outside;
  outside.table = "1c100000 22100000 37000000";  // one entry outside the function
  SwitchParts scale;
  scale.load = "418b8cc02b100000";  // mov ecx, [r8+rax*8+0x102b]
  const std::vector<std::uint32_t> no_default = {0x1000, 0x1001, 0x1002, 0x1003, 0x1004,
                                                 0x1005, 0x1008, 0x100f, 0x1017, 0x101a};
  const Case cases[] = {
      {"no bound", no_bound, no_default},
      {"base not the image", other_base, before_table},
      {"entry outside the function", outside, before_table},
      {"entries not four bytes", scale, before_table},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto code = decode_function_code(switch_function(c.parts), begin);
    ASSERT_TRUE(code.has_value()) << code.error().message;
    EXPECT_EQ(starts(*code), c.kept);
    ASSERT_FALSE(code->unreached.empty());
    EXPECT_EQ(code->unreached.front().range.start, 0x101cu);
    EXPECT_EQ(code->unreached.back().range.end, 0x103du);
    for (const UnreachedCode& u : code->unreached) {
      EXPECT_TRUE(u.reason.code == "DECODE_INVALID" || u.reason.code == "CODE_UNREACHED")
          << u.reason.code;
    }
  }
}

TEST(FunctionCode, BranchTargetsPastBadBytesAreKept) {
  struct Case {
    const char* name;
    const char* bytes;
    std::vector<std::uint32_t> kept;
    std::string unreached;
  };
  const Case cases[] = {
      // jmp over four bad bytes to a ret.
      {"jump over data", "eb04 ffffffff c3", {0x1000, 0x1006},
       "[4098,4102) DECODE_INVALID invalid/truncated instruction at 0x1002\n"},
      // je past bad bytes; the fall-through ret ends its path.
      {"conditional target", "7403 c3 ffff 31c0 c3", {0x1000, 0x1002, 0x1005, 0x1007},
       "[4099,4101) DECODE_INVALID invalid/truncated instruction at 0x1003\n"},
      // Bytes that decode but that no path reaches, beside bad ones.
      {"decodable but unreached", "c3 9090 ffff", {0x1000},
       "[4097,4101) DECODE_INVALID invalid/truncated instruction at 0x1003\n"},
      // A jump into the middle of a decoded instruction adds nothing.
      {"jump into an instruction", "b8ebfe0000 ebfa ffff c3", {0x1000, 0x1005},
       "[4103,4104) DECODE_INVALID invalid/truncated instruction at 0x1007\n"
       "[4104,4106) CODE_UNREACHED no decoded path of the function reaches the bytes at 0x1008\n"},
      // Valid code after bad bytes that no path reaches: its own reason.
      {"code after data, unreached", "c3 ffff 31c0 c3", {0x1000},
       "[4097,4099) DECODE_INVALID invalid/truncated instruction at 0x1001\n"
       "[4099,4102) CODE_UNREACHED no decoded path of the function reaches the bytes at 0x1003\n"},
      // An ud2 ends its path: the bytes after it are not decoded.
      {"ud2", "0f0b ffff", {0x1000},
       "[4098,4100) DECODE_INVALID invalid/truncated instruction at 0x1002\n"},
      // Paths that run into what no program runs are data: the function whole.
      {"branch out of the RVA space", "e9 00000080 ffff", {},
       "[4096,4103) DECODE_INVALID invalid/truncated instruction at 0x1005\n"},
      {"port I/O", "31c0 e60a ffff", {},
       "[4096,4102) DECODE_INVALID invalid/truncated instruction at 0x1004\n"},
      // A table of the code before the function: two entries below it, then data.
      {"table of the code before", "100f0000 180f0000 ffff", {},
       "[4096,4106) DECODE_INVALID invalid/truncated instruction at 0x1008\n"},
      // Not one instruction: the whole function.
      {"bad first byte", "ffff c3", {},
       "[4096,4099) DECODE_INVALID invalid/truncated instruction at 0x1000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto code = decode_function_code(hex_bytes(c.bytes), begin);
    ASSERT_TRUE(code.has_value()) << code.error().message;
    EXPECT_EQ(starts(*code), c.kept);
    EXPECT_EQ(unreached_text(*code), c.unreached);
  }
}

// A function that decodes one instruction after another to its end is that
// decode, code after a ret or a computed jump included; a cut last
// instruction is a bad byte.
TEST(FunctionCode, WholeLinearDecodesStayAsTheyAre) {
  const auto whole = decode_function_code(hex_bytes("c3 90 31c0 c3"), begin);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(starts(*whole), (std::vector<std::uint32_t>{0x1000, 0x1001, 0x1002, 0x1004}));
  EXPECT_TRUE(whole->unreached.empty());
  // An indirect jump that reads no table the code shows proves nothing after it.
  const auto computed = decode_function_code(hex_bytes("ffe0 31c0 c3"), begin);
  ASSERT_TRUE(computed.has_value());
  EXPECT_EQ(starts(*computed), (std::vector<std::uint32_t>{0x1000, 0x1002, 0x1004}));
  EXPECT_TRUE(computed->unreached.empty());
  const auto cut = decode_function_code(hex_bytes("31c0 c3 488b81"), begin);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(starts(*cut), (std::vector<std::uint32_t>{0x1000, 0x1002}));
  EXPECT_EQ(unreached_text(*cut),
            "[4099,4102) DECODE_INVALID invalid/truncated instruction at 0x1003\n");
}

// The layout of a function lists its code in runs that, each decoded one
// instruction after another, give back every instruction the full decode
// keeps, with the same bytes unreached; a long function's runs are cut.
TEST(FunctionCode, TheLayoutsRunsGiveBackTheDecodedCode) {
  std::string nops;
  for (int k = 0; k < 10000; ++k) nops += "90";
  const std::vector<std::vector<std::uint8_t>> functions = {
      switch_function({}),
      hex_bytes("eb04 ffffffff c3"),
      hex_bytes("7403 c3 ffff 31c0 c3"),
      hex_bytes("c3 90 31c0 c3"),
      hex_bytes("31c0 c3 488b81"),
      hex_bytes("ffff c3"),
      hex_bytes(nops + "c3"),
      hex_bytes("eb04 ffffffff" + nops + "c3"),  // long code after a gap
  };
  for (std::size_t n = 0; n < functions.size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<std::uint8_t>& bytes = functions[n];
    const auto code = decode_function_code(bytes, begin);
    const auto layout = function_code_layout(bytes, begin);
    ASSERT_TRUE(code.has_value() && layout.has_value());
    EXPECT_EQ(layout->count, code->instructions.size());
    EXPECT_EQ(layout->limited, code->limited);
    EXPECT_EQ(unreached_text(FunctionCode{{}, layout->unreached, false, {}}), unreached_text(*code));
    std::vector<InstructionFacts> again;
    for (const CodeRun& run : layout->runs) {
      EXPECT_LE(run.count, code_run_instructions);
      const auto part = decode_facts_prefix(
          std::span(bytes).subspan(run.begin - begin, run.end - run.begin), run.begin, run.count);
      ASSERT_TRUE(part.has_value());
      ASSERT_EQ(part->instructions.size(), run.count);
      EXPECT_EQ(part->instructions.back().rva + part->instructions.back().length, run.end);
      again.insert(again.end(), part->instructions.begin(), part->instructions.end());
    }
    EXPECT_EQ(again, code->instructions);
  }
}

}  // namespace
}  // namespace kelbrin::analysis
