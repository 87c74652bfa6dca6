// Which leaves a decode may start from: those an exported name, a relocated
// pointer, or a call, jump or lea on a decoded path of a function whose
// start is proven, reaches; never one known by its bytes alone.
#include "analysis/locator/proven_functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "instruction_test_image.h"
#include "locator_test_support.h"
#include "match_test_program.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

// The starts of `input`'s leaves `ProvenFunctions` proves, asked in the
// order of `asked`.
std::vector<std::uint32_t> proven_among(const AnalysisImage& input, std::vector<std::uint32_t> asked) {
  LookalikeTable table(input);
  ProvenFunctions proven(input, table);
  LocatorTimings timings;
  FunctionDecodeMemo decodes(true, timings);
  std::vector<std::uint32_t> out;
  for (const std::uint32_t rva : asked) {
    const std::optional<PdataFunction> f = proven.holding(rva, decodes);
    if (f && f->begin == rva) out.push_back(rva);
  }
  std::ranges::sort(out);
  return out;
}

TEST(ProvenFunctions, ALeafIsProvenByAReferenceOfDecodedCodeOnly) {
  Bytes text(0x400, 0xcc);
  const auto put = [&](std::uint32_t rva, const char* code) {
    const Bytes b = hex_bytes(code);
    std::ranges::copy(b, text.begin() + (rva - 0x1000));
  };
  // Listed: call 0x1100; lea rax,[0x1140]; movabs rax,imm64 whose bytes
  // hold "e8 rel32" to 0x1160; ret.
  put(0x1000, "e8 fb 00 00 00 48 8d 05 34 01 00 00 48 b8 e8 4d 01 00 00 00 00 00 c3");
  put(0x1100, "e8 1b 00 00 00 c3");  // called; calls 0x1120
  put(0x1120, "b8 01 00 00 00 c3");  // called by a proven leaf
  put(0x1140, "b8 02 00 00 00 c3");  // its address taken
  put(0x1160, "b8 03 00 00 00 c3");  // only a 0xe8 inside an instruction lands here
  put(0x1180, "e8 1b 00 00 00 c3");  // 0x1180 and 0x11a0 call each other, nothing else them
  put(0x11a0, "e8 db ff ff ff c3");
  // Listed: call 0x1200, the head of a chain of leaves each calling the
  // next; the sixth is reached through five leaves, one more than a proof follows.
  put(0x1300, "e8 fb fe ff ff c3");
  for (std::uint32_t k = 0; k < 5; ++k) put(0x1200 + 0x10 * k, "e8 0b 00 00 00 c3");
  put(0x1250, "b8 06 00 00 00 c3");
  const AnalysisImage input = testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}},
                                                       {{0x1000, 0x1017, 0}, {0x1300, 0x1306, 0}});
  std::vector<std::uint32_t> asked = {0x1100, 0x1120, 0x1140, 0x1160, 0x1180, 0x11a0};
  for (std::uint32_t k = 0; k < 6; ++k) asked.push_back(0x1200 + 0x10 * k);
  const std::vector<std::uint32_t> expected = {0x1100, 0x1120, 0x1140, 0x1200, 0x1210, 0x1220, 0x1230, 0x1240};
  EXPECT_EQ(proven_among(input, asked), expected);
  // Whichever leaf is asked first, each answer is the same.
  std::ranges::reverse(asked);
  EXPECT_EQ(proven_among(input, asked), expected);
  // A listed function is its own proof, leaves or none.
  EXPECT_EQ(proven_among(input, {0x1000}), std::vector<std::uint32_t>{0x1000});
}

// An exported name, or a pointer in data the loader relocates (a virtual
// table's method), proves a leaf nothing in the code reaches; the same
// pointer unrelocated proves nothing.
TEST(ProvenFunctions, AnExportedNameOrARelocatedPointerProvesALeaf) {
  testing::TestProgram program;
  program.functions = {{"listed", {testing::constant_op(1)}},
                       {"exported_leaf", {testing::constant_op(2)}, true, true},
                       {"method_leaf", {testing::constant_op(3)}, false, true},
                       {"hidden_leaf", {testing::constant_op(4)}, false, true}};
  program.data_slots = 2;
  program.tables = {{0, {"method_leaf"}}};
  testing::BuiltProgram p = testing::build_test_program(program);
  const std::vector<std::uint32_t> asked = {p.start_of.at("exported_leaf"), p.start_of.at("method_leaf"),
                                            p.start_of.at("hidden_leaf")};
  EXPECT_EQ(proven_among(p.image, asked),
            (std::vector<std::uint32_t>{p.start_of.at("exported_leaf"), p.start_of.at("method_leaf")}));
  ASSERT_FALSE(p.image.relocation_slots.empty());
  p.image.relocation_slots.clear();
  EXPECT_EQ(proven_among(p.image, asked), std::vector<std::uint32_t>{p.start_of.at("exported_leaf")});
}

}  // namespace
}  // namespace kelbrin::analysis
