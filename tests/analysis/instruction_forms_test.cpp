#include "analysis/instruction_forms.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "analysis/x86_decoder.h"
#include "analysis/x86_test_bytes.h"

namespace kelbrin::analysis {
namespace {

// These numbers are stored in documents: they must never change.
TEST(InstructionForms, PinnedCodes) {
  struct Case {
    const char* mnemonic;
    const char* selector;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"Jmp", "rel16", 694},    {"Jmp", "rel32.32", 695},
      {"Jmp", "rel32.64", 696}, {"Jmp", "ptr16", 697},
      {"Jmp", "ptr32", 698},    {"Jmp", "rel8.16", 699},
      {"Jmp", "rel8.32", 700},  {"Jmp", "rel8.64", 701},
      {"Jmp", "rm16", 763},     {"Jmp", "rm32", 764},
      {"Jmp", "rm64", 765},     {"Jmp", "far16", 766},
      {"Jmp", "far32", 767},    {"Jmp", "far64", 768},
      {"Aaa", "w8", 0},         {"Add", "w32", 50},
      {"Call", "w64", 531},     {"Int3", "w32", 2304},
      {"Lea", "w64", 3137},     {"Mov", "w64", 3457},
      {"Ret", "w64", 5457},     {"Vpbroadcastq", "v256", 10395},
      {"Retf", "w32", 14040},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(instruction_form_code(c.mnemonic, c.selector), c.code)
        << c.mnemonic << "/" << c.selector;
  }
  EXPECT_EQ(instruction_forms().size(), 14046u);
  EXPECT_FALSE(instruction_form_code("Jmp", "w64"));
  EXPECT_FALSE(instruction_form_code("Nosuch", "w64"));
}

TEST(InstructionForms, CodesAreUniqueAndJumpsAreTheOnlyNearJumps) {
  std::set<std::uint32_t> seen;
  for (const InstructionForm& form : instruction_forms()) {
    EXPECT_TRUE(seen.insert(form.code).second) << form.mnemonic << "/" << form.selector;
    EXPECT_EQ(is_near_jump_code(form.code),
              form.mnemonic == "Jmp" &&
                  (form.selector.starts_with("rel") || form.selector.starts_with("rm")))
        << form.mnemonic << "/" << form.selector;
  }
}

TEST(InstructionForms, EveryDecoderFormIsNumbered) {
  EXPECT_EQ(unnumbered_decoder_forms(), std::vector<std::string>{});
}

TEST(InstructionForms, CommittedTableMatchesItsGenerator) {
  if (std::system("python3 --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not installed; the generator check needs it";
  }
  const std::string command = std::string("python3 ") + KELBRIN_SOURCE_DIR +
                              "/tools/gen-instruction-forms/gen_instruction_forms.py --check";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace kelbrin::analysis

namespace kelbrin::analysis {
namespace {

// Bytes to codes: pins both the numbering and how an instruction picks its
// form, so a decoder upgrade that changes either shows here.
TEST(InstructionForms, DecodedCodesArePinned) {
  struct Case {
    const char* bytes;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"4889c8", 3457},     // mov rax, rcx
      {"89c8", 3456},       // mov eax, ecx
      {"488d4101", 3137},   // lea rax, [rcx+1]
      {"e800000000", 531},  // call rel32
      {"55", 5257},         // push rbp
      {"a4", 3686},         // movsb
      {"0f58c1", 66},       // addps xmm0, xmm1 (legacy SSE: by operand width)
      {"c5f858c1", 6538},   // vaddps xmm
      {"c5fc58c1", 6539},   // vaddps ymm
      {"eb00", 701},        // jmp rel8
      {"e900000000", 696},  // jmp rel32
      {"ffe0", 765},        // jmp rax
      {"ff28", 767},        // jmp far m16:32
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = testing::hex_bytes(c.bytes);
    auto decoded = decode_instructions(bytes, 0x1000, 1);
    ASSERT_TRUE(decoded) << display_error(decoded.error());
    EXPECT_EQ(decoded->front().code, c.code) << decoded->front().text;
  }
}

}  // namespace
}  // namespace kelbrin::analysis
