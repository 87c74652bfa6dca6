/*
 * Pins the x86 decoder's output to hand-written byte sequences and expected values. Most tests are
 * tables whose rows pass through decode_one, which turns hex text into bytes, decodes a single
 * instruction and returns the record whose fields the test then compares. The limit, sequence and
 * facts tests call the decoder directly, because they need several instructions or an expected
 * failure. The compact facts are held to the full records, so a change to one decoding path has to
 * be matched in the other. The tests share no state and can run in any order.
 */
#include "analysis/x86_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/instruction_forms.h"
#include "analysis/x86_test_bytes.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

// The limit of 1 would hide surplus bytes in a row, so the length check insists that the hex is
// one whole instruction: "eb00" must decode with length 2. A failed or empty decode returns a
// default record instead of stopping, which lets the calling table go on to its remaining rows.
DecodedInstruction decode_one(std::string_view hex, std::uint32_t rva = 0x1000) {
  const auto bytes = hex_bytes(hex);
  auto result = decode_instructions(bytes, rva, 1);
  EXPECT_TRUE(result.has_value()) << hex;
  if (!result || result->empty()) return {};
  EXPECT_EQ(result->front().length, bytes.size()) << hex;
  return result->front();
}

// Kinds are compared by name, so a failed row prints readable words. Operand order is kept and is
// part of what the tests check.
std::vector<std::string> kinds_of(const DecodedInstruction& d) {
  std::vector<std::string> out;
  for (const DecodedOperand& op : d.operands) out.emplace_back(operand_kind_name(op.kind));
  return out;
}

// Operands without an immediate are left out, so the result can be shorter than the operand list
// and its positions do not match operand indexes.
std::vector<std::string> immediates_of(const DecodedInstruction& d) {
  std::vector<std::string> out;
  for (const DecodedOperand& op : d.operands) {
    if (op.immediate) out.push_back(*op.immediate);
  }
  return out;
}

// Every operand kind a 64-bit decode can produce. The 16/32-bit branch and
// far-branch kinds and the SI/DI string kinds exist only outside 64-bit mode.
TEST(X86Decoder, OperandKinds) {
  struct Case {
    const char* hex;
    std::vector<std::string> kinds;
    std::vector<std::string> immediates;
  };
  // Immediates are little-endian: b8 01 02 03 04 gives 0x4030201. The sign-extended kinds print as
  // 64-bit values whatever the operand size, so 66 83 c0 ff expects sixteen f digits, while the
  // plain 32-bit immediate of b8 ff ff ff ff stays 0xffffffff. The shift d1 e0 has no immediate
  // byte, yet its implied count is expected as an Immediate8 of 0x1.
  const std::vector<Case> cases = {
      {"4889c8", {"Register", "Register"}, {}},
      {"e800000000", {"NearBranch64"}, {}},
      {"eb00", {"NearBranch64"}, {}},
      {"cd03", {"Immediate8"}, {"0x3"}},
      {"c8100002", {"Immediate16", "Immediate8_2nd"}, {"0x10", "0x2"}},
      {"660f78c00102", {"Register", "Immediate8", "Immediate8_2nd"}, {"0x1", "0x2"}},
      {"c20800", {"Immediate16"}, {"0x8"}},
      {"b801020304", {"Register", "Immediate32"}, {"0x4030201"}},
      {"b8ffffffff", {"Register", "Immediate32"}, {"0xffffffff"}},
      {"48b80102030405060708", {"Register", "Immediate64"}, {"0x807060504030201"}},
      {"6683c0ff", {"Register", "Immediate8to16"}, {"0xffffffffffffffff"}},
      {"83c0ff", {"Register", "Immediate8to32"}, {"0xffffffffffffffff"}},
      {"4883c4f8", {"Register", "Immediate8to64"}, {"0xfffffffffffffff8"}},
      {"6a08", {"Immediate8to64"}, {"0x8"}},
      {"48c7c0ffffffff", {"Register", "Immediate32to64"}, {"0xffffffffffffffff"}},
      {"4881ec00010000", {"Register", "Immediate32to64"}, {"0x100"}},
      {"c1e005", {"Register", "Immediate8"}, {"0x5"}},
      {"d1e0", {"Register", "Immediate8"}, {"0x1"}},
      {"ac", {"MemorySegRSI"}, {}},
      {"67ac", {"MemorySegESI"}, {}},
      {"aa", {"MemoryESRDI"}, {}},
      {"67aa", {"MemoryESEDI"}, {}},
      {"a4", {"MemoryESRDI", "MemorySegRSI"}, {}},
      {"0ff7c1", {"Register", "Register", "MemorySegRDI"}, {}},
      {"670ff7c1", {"Register", "Register", "MemorySegEDI"}, {}},
      {"488b8180000000", {"Register", "Memory"}, {}},
      {"488d0500000000", {"Register", "Memory"}, {}},
      {"62f1fd4958c2", {"Register", "Register", "Register"}, {}},  // opmask is no operand
      {"62f37d4825c20c", {"Register", "Register", "Register", "Immediate8"}, {"0xc"}},
  };
  for (const Case& c : cases) {
    const DecodedInstruction d = decode_one(c.hex);
    EXPECT_EQ(kinds_of(d), c.kinds) << c.hex << " " << d.text;
    EXPECT_EQ(immediates_of(d), c.immediates) << c.hex << " " << d.text;
    // The record's own immediate field repeats only the first operand immediate. For c8 10 00 02
    // that is 0x10, and the second value, 0x2, is found only in the operand list.
    const auto first = c.immediates.empty() ? std::optional<std::string>{}
                                            : std::optional<std::string>{c.immediates.front()};
    EXPECT_EQ(d.immediate, first) << c.hex;
  }
}

// The list is in the numeric order of OperandKind, since each index is cast straight to the enum.
// Inserting or moving a kind therefore means changing this list at the same position.
TEST(X86Decoder, OperandKindNamesAreTheTwentyFive) {
  const std::vector<std::string> expected = {
      "Register",     "NearBranch16",   "NearBranch32",   "NearBranch64",   "FarBranch16",
      "FarBranch32",  "Immediate8",     "Immediate8_2nd", "Immediate16",    "Immediate32",
      "Immediate64",  "Immediate8to16", "Immediate8to32", "Immediate8to64", "Immediate32to64",
      "MemorySegSI",  "MemorySegESI",   "MemorySegRSI",   "MemorySegDI",    "MemorySegEDI",
      "MemorySegRDI", "MemoryESDI",     "MemoryESEDI",    "MemoryESRDI",    "Memory"};
  // This has to be fatal: with more kinds than names, the loop below would read past the end of
  // the list.
  ASSERT_EQ(expected.size(), operand_kind_count);
  for (std::size_t i = 0; i < operand_kind_count; ++i) {
    EXPECT_EQ(operand_kind_name(static_cast<OperandKind>(i)), expected[i]);
  }
}

// Near jumps, returns and int3 count as terminators. Calls, conditional jumps, far jumps, int, ud2
// and hlt do not, so decoding facts about them must keep the flag false.
TEST(X86Decoder, TerminatorsMnemonicsAndJumpCodes) {
  struct Case {
    const char* hex;
    const char* mnemonic;
    bool terminator;
    // An empty value means the row makes no claim about the numeric code; it does not mean that
    // the code is zero.
    std::optional<std::uint32_t> code;
  };
  // Indirect near jumps share rm64 whether the target comes from a register (ff e0) or from memory
  // (ff 20). For far jumps the operand size picks the code: prefix 66 gives far16, no prefix
  // far32, and REX.W (48) far64.
  const std::vector<Case> cases = {
      {"c3", "Ret", true, std::nullopt},
      {"c20800", "Ret", true, std::nullopt},
      {"cb", "Retf", true, std::nullopt},
      {"48cb", "Retf", true, std::nullopt},
      {"cc", "Int3", true, std::nullopt},
      {"eb00", "Jmp", true, jmp_code::rel8_64},
      {"e900000000", "Jmp", true, jmp_code::rel32_64},
      {"ffe0", "Jmp", true, jmp_code::rm64},
      {"ff20", "Jmp", true, jmp_code::rm64},
      {"41ff24c4", "Jmp", true, jmp_code::rm64},
      {"ff25f0ffffff", "Jmp", true, jmp_code::rm64},
      {"66ff28", "Jmp", false, jmp_code::far16},
      {"ff28", "Jmp", false, jmp_code::far32},
      {"48ff28", "Jmp", false, jmp_code::far64},
      {"e800000000", "Call", false, std::nullopt},
      {"ffd0", "Call", false, std::nullopt},
      {"7400", "Jz", false, std::nullopt},
      {"0f8400000000", "Jz", false, std::nullopt},
      {"cd03", "Int", false, std::nullopt},
      {"0f0b", "Ud2", false, std::nullopt},
      {"f4", "Hlt", false, std::nullopt},
      {"f0480fc70e", "Cmpxchg16b", false, std::nullopt},
      {"c4e27d59c1", "Vpbroadcastq", false, std::nullopt},
  };
  for (const Case& c : cases) {
    const DecodedInstruction d = decode_one(c.hex);
    EXPECT_EQ(d.mnemonic, c.mnemonic) << c.hex << " " << d.text;
    EXPECT_EQ(d.terminator, c.terminator) << c.hex << " " << d.text;
    if (c.code) {
      EXPECT_EQ(d.code, *c.code) << c.hex << " " << d.text;
    }
    // This runs for every row, including those without an expected code. It relies on the far
    // codes being numbered from far16 upward and the near ones below it: ff 28 is a Jmp with code
    // far32, so both sides must come out false.
    EXPECT_EQ(is_near_jump_code(d.code), d.mnemonic == "Jmp" && !(d.code >= jmp_code::far16))
        << c.hex;
  }
}

TEST(X86Decoder, PartExampleMovThenRet) {
  // The first instruction is a REX prefix, an opcode, a ModRM byte and a four-byte displacement,
  // seven bytes in all. That puts the displacement at offset 3 with size 4 and the following ret
  // at 0x1007, which is 4103.
  const auto bytes = hex_bytes("48 8B 81 80 00 00 00 C3");
  auto two = decode_instructions(bytes, 0x1000, 2);
  ASSERT_TRUE(two) << display_error(two.error());
  ASSERT_EQ(two->size(), 2u);
  const DecodedInstruction& mov = (*two)[0];
  EXPECT_EQ(mov.rva, 4096u);
  EXPECT_EQ(mov.length, 7u);
  EXPECT_EQ(mov.bytes, "488b8180000000");
  EXPECT_EQ(mov.text, "mov rax, [rcx+0x80]");
  EXPECT_EQ(mov.mnemonic, "Mov");
  EXPECT_EQ(mov.code, instruction_form_code("Mov", "w64"));
  ASSERT_EQ(mov.operands.size(), 2u);
  EXPECT_EQ(mov.operands[0], (DecodedOperand{OperandKind::register_operand, "RAX", std::nullopt}));
  // A memory operand carries neither a register name nor an immediate. Its base, index, scale and
  // displacement are stored on the instruction record instead.
  EXPECT_EQ(mov.operands[1], (DecodedOperand{OperandKind::memory, std::nullopt, std::nullopt}));
  EXPECT_EQ(mov.memory_base, "RCX");
  // A missing index is the text "None", not an empty optional, and the scale is then 1, not 0.
  EXPECT_EQ(mov.memory_index, "None");
  EXPECT_EQ(mov.memory_index_scale, 1u);
  EXPECT_EQ(mov.field_displacement, "0x80");
  EXPECT_EQ(mov.displacement_offset, 3u);
  EXPECT_EQ(mov.displacement_size, 4u);
  // Mask offsets count from the start of the instruction and name the displacement bytes one by
  // one.
  EXPECT_EQ(mov.mask_offsets, (std::vector<std::uint64_t>{3, 4, 5, 6}));
  // The address depends on the run-time value of RCX, so there is no fixed target to report.
  EXPECT_FALSE(mov.memory_rva);
  EXPECT_FALSE(mov.branch_rva);
  EXPECT_FALSE(mov.immediate);
  EXPECT_FALSE(mov.terminator);
  const DecodedInstruction& ret = (*two)[1];
  EXPECT_EQ(ret.rva, 4103u);
  EXPECT_EQ(ret.length, 1u);
  EXPECT_EQ(ret.bytes, "c3");
  EXPECT_EQ(ret.mnemonic, "Ret");
  EXPECT_TRUE(ret.operands.empty());
  EXPECT_TRUE(ret.mask_offsets.empty());
  EXPECT_TRUE(ret.terminator);

  // Reaching the limit is a normal stop, even with bytes left over. The first record must also be
  // the same whether or not decoding goes on after it.
  auto one = decode_instructions(bytes, 0x1000, 1);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front(), mov);
}

TEST(X86Decoder, LimitsAndFailures) {
  const auto nops = hex_bytes("90 90 90");
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint32_t rva;
    std::uint64_t limit;
    const char* code;  // nullptr: success
    const char* message;
  };
  // The parentheses matter: braces would build a vector of two bytes, 32 and 0x90. Thirty-two
  // one-byte nops are more than the sixteen addresses left from 0xFFFFFFF0, so the run has to
  // cross the end of the 32-bit range.
  std::vector<std::uint8_t> wrap(32, 0x90);
  // The limit is checked even when there are no bytes, as the empty row with limit 0 shows. It is
  // a ceiling and not a required count, so three nops pass with 1000000. A decode error names the
  // start of the failing instruction: after a good nop at 0x1000 the truncated mov is reported at
  // 0x1001, and the instructions decoded before it are not returned.
  const std::vector<Case> cases = {
      {nops, 0x1000, 0, "DECODE_LIMIT", "instruction limit 1..1000000"},
      {nops, 0x1000, 1000001, "DECODE_LIMIT", "instruction limit 1..1000000"},
      {{}, 0x1000, 0, "DECODE_LIMIT", "instruction limit 1..1000000"},
      {nops, 0x1000, 1, nullptr, nullptr},
      {nops, 0x1000, 1000000, nullptr, nullptr},
      {hex_bytes("48 8b 81 80 00"), 0x1000, 10, "DECODE_INVALID",
       "invalid/truncated instruction at 0x1000"},
      {hex_bytes("90 48 8b 81 80 00"), 0x1000, 10, "DECODE_INVALID",
       "invalid/truncated instruction at 0x1001"},
      {hex_bytes("90 06"), 0xabc, 10, "DECODE_INVALID", "invalid/truncated instruction at 0xabd"},
      {wrap, 0xFFFFFFF0, 100, "RVA_INVALID", "decoded address exceeds RVA"},
  };
  // Both entry points get the same input, since they must accept the same limits and fail with
  // equal errors.
  for (const Case& c : cases) {
    auto result = decode_instructions(c.bytes, c.rva, c.limit);
    auto facts = decode_instruction_facts(c.bytes, c.rva, c.limit);
    if (c.code == nullptr) {
      EXPECT_TRUE(result) << c.limit;
      EXPECT_TRUE(facts) << c.limit;
      // Rows that succeed have to leave here, because everything below reads an error.
      continue;
    }
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_TRUE(result.error().details.is_null());
    ASSERT_FALSE(facts) << c.message;
    EXPECT_EQ(facts.error(), result.error());
  }
  // No input is a success with no instructions, provided the limit itself is valid.
  auto empty = decode_instructions({}, 0x1000, 5);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Sixteen instructions fit below 2^32; the limit stops before the wrap.
  auto below = decode_instructions(wrap, 0xFFFFFFF0, 16);
  ASSERT_TRUE(below);
  EXPECT_EQ(below->back().rva, 0xFFFFFFFFu);
}

TEST(X86Decoder, TargetsAndMasks) {
  struct Case {
    const char* hex;
    std::uint32_t rva;
    std::optional<std::uint32_t> memory_rva;
    std::optional<std::uint32_t> branch_rva;
    std::vector<std::uint64_t> masks;
    std::optional<std::string> field_displacement;
    const char* memory_base;
  };
  // Targets count from the end of the instruction: e8 fb 0f 00 00 at 0x1000 gives 0x1000 + 5 +
  // 0xffb = 0x2000. Trailing immediates belong to that length, so the ten-byte c7 05 row gives
  // 0x100a + 0xff6 = 0x2000. A target outside the 32-bit range is left empty, but its bytes stay
  // masked. Masks cover displacements, branch offsets and the eight-byte immediate, but not the
  // four-byte one in b8.
  const std::vector<Case> cases = {
      {"e8fb0f0000", 0x1000, {}, 0x2000, {1, 2, 3, 4}, {}, "None"},
      {"e8fbfeffff", 0x10, {}, {}, {}, {}, "None"},  // target below RVA 0
      {"eb10", 0x1000, {}, 0x1012, {1}, {}, "None"},
      {"0f8410000000", 0x1000, {}, 0x1016, {2, 3, 4, 5}, {}, "None"},
      {"48b80102030405060708", 0x1000, {}, {}, {2, 3, 4, 5, 6, 7, 8, 9}, {}, "None"},
      {"b801020304", 0x1000, {}, {}, {}, {}, "None"},
      {"488d05f90f0000", 0x1000, 0x2000, {}, {3, 4, 5, 6}, {}, "RIP"},
      {"c705f60f000001000000", 0x1000, 0x2000, {}, {2, 3, 4, 5}, {}, "RIP"},
      {"678b05f90f0000", 0x1000, 0x2000, {}, {3, 4, 5, 6}, {}, "EIP"},
      {"488b05ffffff7f", 0xFFFFFF00, {}, {}, {3, 4, 5, 6}, {}, "RIP"},  // past 2^32
      {"8b45f0", 0x1000, {}, {}, {2}, "-0x10", "RBP"},
      {"8b4500", 0x1000, {}, {}, {2}, "0x0", "RBP"},
      {"8b0424", 0x1000, {}, {}, {}, {}, "RSP"},
      {"a11000000000000000", 0x1000, {}, {}, {1, 2, 3, 4, 5, 6, 7, 8}, {}, "None"},
      {"ff2500100000", 0x1000, 0x2006, {}, {2, 3, 4, 5}, {}, "RIP"},
  };
  for (const Case& c : cases) {
    const DecodedInstruction d = decode_one(c.hex, c.rva);
    EXPECT_EQ(d.memory_rva, c.memory_rva) << c.hex << " " << d.text;
    EXPECT_EQ(d.branch_rva, c.branch_rva) << c.hex << " " << d.text;
    EXPECT_EQ(d.mask_offsets, c.masks) << c.hex << " " << d.text;
    // An encoded zero displacement is still reported, so 8b 45 00 gives "0x0" while 8b 04 24,
    // which has none, gives an empty value. RIP-relative displacements are left out here and
    // appear as memory_rva.
    EXPECT_EQ(d.field_displacement, c.field_displacement) << c.hex << " " << d.text;
    EXPECT_EQ(d.memory_base, c.memory_base) << c.hex << " " << d.text;
  }
}

TEST(X86Decoder, RegistersScaleAndText) {
  struct Case {
    const char* hex;
    const char* text;
    std::vector<std::string> registers;
    const char* index;
    std::uint32_t scale;
  };
  // Register names and text follow different spellings: the low byte of r8 is R8L as an operand
  // but r8b in the text. In 40 88 f7 the bare REX prefix is what selects dil and sil; without it
  // the same bytes would mean bh and dh.
  const std::vector<Case> cases = {
      {"4488c0", "mov al, r8b", {"AL", "R8L"}, "None", 1},
      {"4d89c8", "mov r8, r9", {"R8", "R9"}, "None", 1},
      {"6641 89c7", "mov r15w, ax", {"R15W", "AX"}, "None", 1},
      {"4088f7", "mov dil, sil", {"DIL", "SIL"}, "None", 1},
      {"488b04c8", "mov rax, [rax+rcx*8]", {"RAX"}, "RCX", 8},
      {"8b0c4a", "mov ecx, [rdx+rcx*2]", {"ECX"}, "RCX", 2},
      {"4883c4f8", "add rsp, 0xfffffffffffffff8", {"RSP"}, "None", 1},
      {"c5f858c1", "vaddps xmm0, xmm0, xmm1", {"XMM0", "XMM0", "XMM1"}, "None", 1},
      {"0f22d8", "mov cr3, rax", {"CR3", "RAX"}, "None", 1},
  };
  for (const Case& c : cases) {
    const DecodedInstruction d = decode_one(c.hex);
    EXPECT_EQ(d.text, c.text) << c.hex;
    std::vector<std::string> registers;
    for (const DecodedOperand& op : d.operands) {
      // Registers used only in an address are not operands of their own. For [rax+rcx*8] the list
      // holds just the destination RAX, and RCX shows up as the memory index.
      if (op.register_name) registers.push_back(*op.register_name);
    }
    EXPECT_EQ(registers, c.registers) << c.hex;
    EXPECT_EQ(d.memory_index, c.index) << c.hex;
    EXPECT_EQ(d.memory_index_scale, c.scale) << c.hex;
  }
  // Branch text shows the resolved target, not the encoded offset 0xffb.
  EXPECT_EQ(decode_one("e8fb0f0000").text, "call 0x2000");
}

TEST(X86Decoder, FactsAgreeWithFullRecords) {
  // The sequence mixes RIP-relative operands, calls, short jumps, terminators, string instructions
  // and a vector instruction, so that each optional field of the facts is both filled and empty
  // somewhere.
  const auto bytes = hex_bytes(
      "4883ec28 488d0df90f0000 e800000000 85c0 7405 ff2500100000 4883c428 c3 cc"
      "c4e27d59c1 a4 f3aa 0ff7c1 48b80102030405060708 eb00");
  auto full = decode_instructions(bytes, 0x4000, 1000);
  auto facts = decode_instruction_facts(bytes, 0x4000, 1000);
  ASSERT_TRUE(full) << display_error(full.error());
  ASSERT_TRUE(facts);
  // Equal sizes must be certain before the loop uses one index for both lists.
  ASSERT_EQ(full->size(), facts->size());
  for (std::size_t i = 0; i < full->size(); ++i) {
    const DecodedInstruction& d = (*full)[i];
    EXPECT_EQ((*facts)[i],
              (InstructionFacts{d.rva, d.length, d.code, d.memory_rva, d.branch_rva, d.terminator}))
        << d.text;
  }
}

TEST(X86Decoder, JsonFormHasEveryKey) {
  const json::Value v = decoded_instruction_to_value(decode_one("4883c4f8"));
  ASSERT_TRUE(v.is_object());
  const std::vector<std::string> keys = {"branchRva",
                                         "bytes",
                                         "code",
                                         "displacementOffset",
                                         "displacementSize",
                                         "fieldDisplacement",
                                         "immediate",
                                         "immediateOffset",
                                         "immediateSize",
                                         "length",
                                         "maskOffsets",
                                         "memoryBase",
                                         "memoryIndex",
                                         "memoryIndexScale",
                                         "memoryRva",
                                         "mnemonic",
                                         "operands",
                                         "rva",
                                         "terminator",
                                         "text"};
  std::vector<std::string> got;
  // Keys are gathered in the order the object holds them, so the comparison fixes their
  // alphabetical order as well as their names.
  for (const auto& m : v.as_object()) got.push_back(m.key);
  EXPECT_EQ(got, keys);
  // Missing values are written as null and the key stays, so readers can count on the full set of
  // keys.
  EXPECT_TRUE(v.as_object().find("memoryRva")->is_null());
  EXPECT_EQ(v.as_object().find("immediate")->as_string(), "0xfffffffffffffff8");
  const json::Value& op = v.as_object().find("operands")->as_array()[0];
  // Each operand likewise keeps three keys. This first operand is the register RSP, so its
  // immediate is null although the instruction has one.
  EXPECT_EQ(op.as_object().size(), 3u);
  EXPECT_EQ(op.as_object().find("register")->as_string(), "RSP");
  EXPECT_TRUE(op.as_object().find("immediate")->is_null());
}

TEST(X86Decoder, EngineLabelNamesZydis) {
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test that leaves the minor version open.
  EXPECT_EQ(decoder_engine_label().rfind("Zydis 4.", 0), 0u) << decoder_engine_label();
}

}  // namespace
}  // namespace kelbrin::analysis
