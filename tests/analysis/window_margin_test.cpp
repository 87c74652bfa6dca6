// Near competitors of instruction windows: the pigeonhole scan itself, and
// a prologue window that is unique in its build only by a swapped pair of
// register spills, whose competitor matches it exactly after a rebuild.
#include "analysis/window_margin.h"

#include <gtest/gtest.h>

#include <span>

#include "analysis/locator/source_contract.h"
#include "instruction_test_image.h"
#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

TEST(WindowMargin, NearWindows) {
  // "mov rax,[rcx+??]; ret" against windows that differ from it by 0..4
  // bytes: only the same instructions with other registers are near.
  const BytePattern pattern = *compile_pattern("48 8b 41 ?? c3");
  const WindowShape shape = window_shape(hex_bytes("48 8b 41 00 c3"), 0, 2);
  ASSERT_EQ(shape.lengths, (std::vector<std::uint32_t>{4, 1}));
  struct Case {
    const char* what;
    const char* code;
    std::vector<std::pair<std::uint32_t, std::size_t>> near;  // rva, distance
  };
  const std::vector<Case> cases = {
      {"an exact match is no competitor", "48 8b 41 10 c3", {}},
      {"one register apart", "48 8b 49 10 c3", {{0x100, 1}}},
      {"two registers apart", "4c 8b 49 10 c3", {{0x100, 2}}},
      {"other instruction lengths", "48 8b 01 c3 c3", {}},
      {"another instruction of the same length", "48 03 41 10 c3", {}},
      {"another last instruction", "48 8b 49 10 cb", {}},
      {"each window on its own", "48 8b 51 10 c3 48 8b 49 20 c3", {{0x100, 1}, {0x105, 1}}},
  };
  for (const Case& c : cases) {
    NearWindows near;
    find_near_windows(pattern, shape, hex_bytes(c.code), window_margin_bytes - 1, 0x100, near);
    std::vector<std::pair<std::uint32_t, std::size_t>> got;
    for (const NearWindow& w : near.kept) got.emplace_back(w.rva, w.distance);
    EXPECT_EQ(got, c.near) << c.what;
    EXPECT_EQ(near.count, c.near.size()) << c.what;
  }
  // Past the distance asked for, and another constant: no competitor.
  NearWindows far;
  find_near_windows(pattern, shape, hex_bytes("4c 8b 49 10 c3"), 1, 0, far);
  find_near_windows(*compile_pattern("b8 01 00 00 00 c3"),
                    window_shape(hex_bytes("b8 01 00 00 00 c3"), 0, 2),
                    hex_bytes("b8 02 00 00 00 c3"), window_margin_bytes - 1, 0, far);
  EXPECT_EQ(far.count, 0u);
  // A pattern with no more concrete bytes than the distance: every window
  // of the right lengths is a candidate.
  NearWindows near;
  find_near_windows(*compile_pattern("8b 41 ??"), window_shape(hex_bytes("8b 41 00"), 0, 1),
                    hex_bytes("8b 49 10 8b 41 20 8b 51 30"), window_margin_bytes - 1, 0, near);
  EXPECT_EQ(near.count, 2u);
  EXPECT_EQ(near.nearest, 1u);
}

// The twin rule on instruction bytes: windows of the same instructions but
// for their constants (any value, any encoded size, written or wildcarded)
// are twins; another register, another operand size or another operation
// is not.
TEST(WindowMargin, TwinWindows) {
  struct Case {
    const char* what;
    const char* pattern;  // two instructions: the window
    const char* code;     // the bytes searched
    std::vector<std::pair<std::uint32_t, std::uint32_t>> twins;  // rva, length
    const char* window = nullptr;  // the bytes the pattern matched; its open bytes 0 when none
  };
  const std::vector<Case> cases = {
      // mov eax,[rax+disp8]; ret
      {"no displacement for a disp8", "8b 40 ?? c3", "8b 00 c3", {{0x100, 3}}},
      {"a disp32 for a disp8", "8b 40 ?? c3", "8b 80 10 20 00 00 c3", {{0x100, 7}}},
      {"a disp8 for no displacement", "8b 00 c3", "8b 40 04 c3", {{0x100, 4}}},
      {"a disp8 for a disp32", "8b 80 ?? ?? ?? ?? c3", "8b 40 04 c3", {{0x100, 4}}},
      {"another written displacement", "8b 40 04 c3", "8b 40 08 c3", {{0x100, 4}}},
      {"an exact match is no twin", "8b 40 ?? c3", "8b 40 10 c3", {}},
      {"another register", "8b 40 ?? c3", "8b 01 c3", {}},
      {"another destination register", "8b 40 ?? c3", "8b 08 c3", {}},
      {"a 32-bit read for a 64-bit one", "48 8b 40 ?? c3", "8b 00 c3 48 8b 00 c3", {{0x103, 4}}},
      {"a byte read for a dword read", "8b 40 ?? c3", "0f b6 00 c3", {}},
      {"another next instruction", "8b 40 ?? c3", "8b 00 cc", {}},
      {"rsp base with its SIB", "8b 44 24 ?? c3", "8b 04 24 c3", {{0x100, 4}}},
      {"another global, RIP-relative", "48 8b 05 10 00 00 00 c3", "48 8b 05 20 30 00 00 c3",
       {{0x100, 8}}},
      // add ecx,imm8; ret and the like
      {"an imm32 for an imm8", "83 c1 ?? c3", "81 c1 00 10 00 00 c3", {{0x100, 7}}},
      {"an imm8 for an imm32", "81 c1 ?? ?? ?? ?? c3", "83 c1 10 c3", {{0x100, 4}}},
      {"a written immediate in another size", "83 c1 10 c3", "81 c1 10 00 00 00 c3", {{0x100, 7}}},
      {"another written immediate", "83 c1 10 c3", "83 c1 20 c3", {{0x100, 4}}},
      {"a negative immediate for a positive one", "48 83 c0 f8 c3", "48 83 c0 08 c3", {{0x100, 5}}},
      {"another opcode stored by a builder", "c6 44 24 28 05 c3", "c6 44 24 28 07 c3", {{0x100, 6}}},
      {"sub for add", "83 c1 ?? c3", "81 e9 00 10 00 00 c3", {}},
      {"push imm32 for push imm8", "6a ?? c3", "68 00 10 00 00 c3", {{0x100, 6}}},
      // jz rel8 / rel32
      {"a near jz for a short one", "74 ?? c3", "0f 84 00 01 00 00 c3", {{0x100, 7}}},
      {"another written branch offset", "74 05 c3", "74 09 c3", {{0x100, 3}}},
      {"jnz for jz", "74 ?? c3", "0f 85 00 01 00 00 c3", {}},
      {"two windows, one a twin", "8b 40 ?? c3", "8b 08 c3 8b 00 c3", {{0x103, 3}}},
      // A pattern that leaves a register byte open takes any register there.
      {"an open register byte", "8b ?? 04 c3", "8b 50 08 c3 8b 10 c3", {{0x100, 4}},
       "8b 48 04 c3"},
  };
  for (const Case& c : cases) {
    const BytePattern pattern = *compile_pattern(c.pattern);
    Bytes window;
    for (const PatternEntry& e : pattern.entries()) window.push_back(e.wildcard ? 0 : e.value);
    if (c.window != nullptr) window = hex_bytes(c.window);
    const TwinShape shape = twin_shape(pattern, window, 2);
    ASSERT_EQ(shape.instructions.size(), 2u) << c.what;
    TwinWindows twins;
    find_twin_windows(pattern, shape, hex_bytes(c.code), 0, 0x100, twins);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const TwinWindow& w : twins.kept) got.emplace_back(w.rva, w.length);
    EXPECT_EQ(got, c.twins) << c.what;
    EXPECT_EQ(twins.count, c.twins.size()) << c.what;
    EXPECT_FALSE(twins.limited) << c.what;
  }
  // Bytes that do not end on an instruction's end are no instruction window.
  EXPECT_TRUE(twin_shape(*compile_pattern("8b 40"), hex_bytes("8b 40")).empty());
  EXPECT_TRUE(twin_shape(*compile_pattern("8b 40 04 c3"), hex_bytes("8b 40 04 c3"), 3).empty());
  EXPECT_EQ(twin_shape(*compile_pattern("8b 40 04 c3"), hex_bytes("8b 40 04 c3")).instructions.size(),
            2u);
}

// Twins that also hold their values in other registers: fewer than
// `window_margin_bytes` bytes outside the constants may differ over the
// whole window, whether the window is shorter than its key's slices or
// long enough to cut into runs of instructions.
TEST(WindowMargin, TwinsOnOtherRegisters) {
  struct Case {
    const char* what;
    const char* pattern;
    const char* code;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> twins;  // rva, length
  };
  const std::vector<Case> cases = {
      // mov ecx,[rax+0x10]; ret
      {"another register and another displacement", "8b 48 10 c3", "8b 50 18 c3", {{0x100, 4}}},
      {"another register and a disp32", "8b 48 10 c3", "8b 90 00 01 00 00 c3", {{0x100, 7}}},
      {"another base and no displacement", "8b 48 10 c3", "8b 0a c3", {{0x100, 3}}},
      {"another register, the same displacement: a near competitor", "8b 48 10 c3", "8b 50 10 c3",
       {}},
      {"another operation", "8b 48 10 c3", "03 50 18 c3", {}},
      // mov ecx,2 / mov edx,3: the register is in the opcode byte
      {"another register in the opcode and another immediate", "b9 02 00 00 00 c3",
       "ba 03 00 00 00 c3", {{0x100, 6}}},
      // mov rax,[rip+g]; mov ecx,[rax+0x10]; ret
      {"a getter of another field into another register",
       "48 8b 05 ?? ?? ?? ?? 8b 48 10 c3", "48 8b 05 00 10 00 00 8b 50 18 c3", {{0x100, 11}}},
      {"a field of another base is no RIP-relative global", "48 8b 05 ?? ?? ?? ?? 8b 48 10 c3",
       "48 8b 80 00 10 00 00 8b 48 18 c3", {}},
      // mov rcx,[rax+0x10]; mov rdx,[rcx+0x8]; add eax,edx; ret
      {"three register bytes in all", "48 8b 48 10 48 8b 51 08 01 d0 c3",
       "4c 8b 40 18 48 8b 4a 08 01 d0 c3", {{0x100, 11}}},
      {"four register bytes in all", "48 8b 48 10 48 8b 51 08 01 d0 c3",
       "4c 8b 40 18 4c 8b 4a 08 01 d0 c3", {}},
      {"three register bytes in three instructions", "48 8b 48 10 48 8b 51 08 01 d0 c3",
       "48 8b 58 18 48 8b 53 08 01 c8 c3", {{0x100, 11}}},
  };
  for (const Case& c : cases) {
    const BytePattern pattern = *compile_pattern(c.pattern);
    Bytes window;
    for (const PatternEntry& e : pattern.entries()) window.push_back(e.wildcard ? 0 : e.value);
    const TwinShape shape = twin_shape(pattern, window);
    ASSERT_FALSE(shape.empty()) << c.what;
    TwinWindows twins;
    find_twin_windows(pattern, shape, hex_bytes(c.code), window_margin_bytes - 1, 0x100, twins);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const TwinWindow& w : twins.kept) got.emplace_back(w.rva, w.length);
    EXPECT_EQ(got, c.twins) << c.what;
    EXPECT_FALSE(twins.limited) << c.what;
  }
}

// Windows in a haystack of many blocks (the slices of a key are scanned a
// block at a time): twins and near competitors found wherever they stand,
// across a block's end included, each once.
TEST(WindowMargin, WindowsAcrossBlocksOfALargeHaystack) {
  const BytePattern pattern = *compile_pattern("48 8b 48 10 48 8b 51 08 01 d0 c3");
  Bytes window;
  for (const PatternEntry& e : pattern.entries()) window.push_back(e.value);
  const TwinShape twin = twin_shape(pattern, window);
  ASSERT_FALSE(twin.empty());
  const WindowShape shape = window_shape(window, 0, 4);
  const Bytes twin_code = hex_bytes("4c 8b 40 18 48 8b 4a 08 01 d0 c3");
  const Bytes near_code = hex_bytes("4c 8b 40 10 48 8b 51 08 01 d0 c3");
  Bytes hay(600 * 1024, 0x90);
  // Around every 64 KiB, so that whatever block the scans use, some
  // windows straddle its end.
  std::vector<std::uint32_t> twins_at, near_at;
  for (std::size_t block = 64 * 1024; block + 64 < hay.size(); block += 64 * 1024) {
    const std::size_t t = block - 5, n = block + 20;
    std::copy(twin_code.begin(), twin_code.end(), hay.begin() + static_cast<std::ptrdiff_t>(t));
    std::copy(near_code.begin(), near_code.end(), hay.begin() + static_cast<std::ptrdiff_t>(n));
    twins_at.push_back(static_cast<std::uint32_t>(0x1000 + t));
    near_at.push_back(static_cast<std::uint32_t>(0x1000 + n));
  }
  TwinWindows twins;
  find_twin_windows(pattern, twin, hay, window_margin_bytes - 1, 0x1000, twins);
  NearWindows near;
  find_near_windows(pattern, shape, hay, window_margin_bytes - 1, 0x1000, near);
  EXPECT_EQ(twins.count, twins_at.size());
  EXPECT_EQ(near.count, near_at.size());
  for (std::size_t i = 0; i < std::min(twins.kept.size(), twins_at.size()); ++i) {
    EXPECT_EQ(twins.kept[i].rva, twins_at[i]);
  }
  for (std::size_t i = 0; i < std::min(near.kept.size(), near_at.size()); ++i) {
    EXPECT_EQ(near.kept[i].rva, near_at[i]);
  }
  EXPECT_FALSE(twins.limited);
  EXPECT_FALSE(twins.exhausted.has_value());
}

// A family of look-alike functions keys every member's window alike: the
// run scans the code once for the family, and every member's search
// answers what it answers alone, with the candidate bound where it was.
TEST(WindowMargin, WindowsKeyedAlikeScanTheCodeOnce) {
  // mov eax,[rcx+disp8]; add eax,imm32; mov [rdx],eax; ret; padding.
  constexpr std::size_t members = 40;
  Bytes hay;
  for (std::size_t i = 0; i < members; ++i) {
    const auto n = static_cast<std::uint8_t>(i);
    hay.insert(hay.end(), {0x8b, 0x41, static_cast<std::uint8_t>(8 * n), 0x05, n, 0x01, 0x00, 0x00, 0x89, 0x02, 0xc3,
                           0xcc, 0xcc, 0xcc, 0xcc, 0xcc});
  }
  constexpr std::size_t function_bytes = 16, window_bytes = 11;
  TwinKeyHits hits;
  for (std::size_t i = 0; i < members; ++i) {
    SCOPED_TRACE(i);
    const auto window = std::span<const std::uint8_t>(hay).subspan(i * function_bytes, window_bytes);
    std::vector<PatternEntry> entries;
    for (const std::uint8_t b : window) entries.push_back({b, false});
    const BytePattern pattern(std::move(entries));
    const TwinShape shape = twin_shape(pattern, window, 4);
    ASSERT_EQ(shape.instructions.size(), 4u);
    TwinWindows alone, shared;
    find_twin_windows(pattern, shape, hay, window_margin_bytes - 1, 0x1000, alone);
    find_twin_windows(pattern, shape, hay, window_margin_bytes - 1, 0x1000, shared, nullptr, nullptr, &hits);
    EXPECT_EQ(alone.count, members - 1);
    EXPECT_EQ(shared.count, alone.count);
    EXPECT_EQ(shared.candidates, alone.candidates);
    ASSERT_EQ(shared.kept.size(), alone.kept.size());
    for (std::size_t k = 0; k < alone.kept.size(); ++k) EXPECT_EQ(shared.kept[k].rva, alone.kept[k].rva);
  }
  EXPECT_EQ(hits.scans(), 1u);

  // A scan the candidate bound cut is not kept: the next search of the key
  // scans again and is cut again.
  const BytePattern common = *compile_pattern("8b 40 04 c3");
  const TwinShape shape = twin_shape(common, hex_bytes("8b 40 04 c3"), 2);
  Bytes code;
  for (std::uint64_t i = 0; i <= max_twin_candidates; ++i) code.insert(code.end(), {0x8b, 0x00, 0xc3});
  TwinKeyHits bounded;
  for (int search = 0; search < 2; ++search) {
    TwinWindows twins;
    find_twin_windows(common, shape, code, 0, 0, twins, nullptr, nullptr, &bounded);
    EXPECT_TRUE(twins.limited);
  }
  EXPECT_EQ(bounded.scans(), 2u);
}

// A key so common that its candidates pass the bound: the search stops and
// says so rather than answer that there is no twin.
TEST(WindowMargin, TwinSearchBound) {
  const BytePattern pattern = *compile_pattern("8b 40 04 c3");
  const TwinShape shape = twin_shape(pattern, hex_bytes("8b 40 04 c3"), 2);
  Bytes code;
  for (std::uint64_t i = 0; i <= max_twin_candidates; ++i) code.insert(code.end(), {0x8b, 0x00, 0xc3});
  TwinWindows twins;
  find_twin_windows(pattern, shape, code, 0, 0, twins);
  EXPECT_TRUE(twins.limited);
  EXPECT_EQ(twins.count, 0u);
}

// push rbp; mov rbp,rsp; then two spills, [rsp+8] first.
Bytes prologue(bool rcx_first) {
  return hex_bytes(rcx_first ? "55 48 89 e5 48 89 4c 24 08 48 89 54 24 10"
                             : "55 48 89 e5 48 89 54 24 08 48 89 4c 24 10");
}
const Bytes body_a = hex_bytes("48 8b 01 48 03 42 08 5d c3");  // mov rax,[rcx]; add rax,[rdx+8]
const Bytes body_b = hex_bytes("b8 07 00 00 00 5d c3");        // mov eax,7

constexpr std::uint32_t fa = 0x1000, fb = 0x1020;

// fa and fb share a prologue but for the order of the spills.
AnalysisImage build(bool fa_rcx_first, const Bytes& fb_body) {
  Bytes text(0x40, 0xcc);
  Bytes a = prologue(fa_rcx_first), b = prologue(!fa_rcx_first);
  a.insert(a.end(), body_a.begin(), body_a.end());
  b.insert(b.end(), fb_body.begin(), fb_body.end());
  std::copy(a.begin(), a.end(), text.begin());
  std::copy(b.begin(), b.end(), text.begin() + (fb - fa));
  return testing::make_test_image({{".text", fa, text, true, std::nullopt}},
                                  {{fa, fa + static_cast<std::uint32_t>(a.size()), 0},
                                   {fb, fb + static_cast<std::uint32_t>(b.size()), 0}});
}

AnchorRequest start_of(std::uint32_t rva, std::uint64_t instructions) {
  return {"f", "instruction", "module_rva", 64, false, false, instructions, 0, rva};
}

// The four-instruction prologue window of fa as a method.
LocatorMethod prologue_method() {
  const auto decoded = decode_instructions(prologue(true), fa, 4);
  EXPECT_TRUE(decoded && decoded->size() == 4);
  std::string codes;
  for (const DecodedInstruction& d : *decoded) codes += (codes.empty() ? "" : ",") + std::to_string(d.code);
  auto method = locator_method_from_value(testing::parse(
      R"({"id":"f","output":{"kind":"module_rva","width":64,"signed":false},"steps":[)"
      R"({"kind":"bytes","id":"match","domain":{"kind":"executable"},)"
      R"("pattern":"55 48 89 e5 48 89 4c 24 ?? 48 89 54 24 ??","instructionCodes":[)" +
      codes + R"(]},{"kind":"extract","id":"output","input":"match","operand":"instruction"}]})"));
  EXPECT_TRUE(method.has_value());
  return method ? std::move(*method) : LocatorMethod{};
}

std::vector<std::string> codes_of(const LocatorResolution& r) {
  return testing::issue_codes(r.issues);
}

TEST(WindowMargin, SwappedSpillsNeverAnswerComplete) {
  const AnalysisImage source = build(true, body_b);
  const AnalysisImage target = build(false, body_b);  // the compiler swapped every pair
  testing::MemoryFiles files;

  // The prologue window is unique in the source, but fb is two bytes away:
  // on the target fb matches it exactly, and that is not a verified answer.
  const LocatorMethod window = prologue_method();
  for (const auto& [what, input, rva] :
       {std::tuple{"source", &source, fa}, std::tuple{"target", &target, fb}}) {
    auto r = resolve_locator(files, *input, window);
    ASSERT_TRUE(r) << display_error(r.error());
    ASSERT_EQ(r->values.size(), 1u) << what;
    EXPECT_EQ(r->values.front().rva, rva) << what;
    EXPECT_FALSE(r->complete) << what;
    EXPECT_FALSE(r->value) << what;
    EXPECT_EQ(codes_of(*r), std::vector<std::string>{"MATCH_MARGIN_INSUFFICIENT@match"}) << what;
    EXPECT_EQ(r->issues.front().ranges, (std::vector<RvaRange>{{rva == fa ? fb : fa,
                                                                (rva == fa ? fb : fa) + 14}}))
        << what;
  }

  // Capture grows the window past the prologue into fa's own body; that
  // window finds nothing on the target rather than fb.
  LocatorResolver run(files, source);
  auto captured = capture_instruction_anchor(run, files, start_of(fa, 4));
  ASSERT_TRUE(captured) << display_error(captured.error());
  EXPECT_EQ(std::get<BytesStep>(captured->steps[0]).instruction_codes.size(), 8u);
  auto relocated = resolve_locator(files, target, *captured);
  ASSERT_TRUE(relocated);
  EXPECT_FALSE(relocated->value);
  EXPECT_FALSE(relocated->complete);

  // When the whole function is no further from its competitor, capture
  // refuses and says why.
  const AnalysisImage twins = build(true, body_a);
  LocatorResolver twin_run(files, twins);
  auto refused = capture_instruction_anchor(twin_run, files, start_of(fa, 4));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "ANCHOR_MARGIN_INSUFFICIENT");
  EXPECT_NE(refused.error().message.find("even at 8 instructions"), std::string::npos)
      << refused.error().message;
  ASSERT_NE(refused.error().details.find("issues"), nullptr);
}

// A window grows to the shortest length that has no near competitor, among
// the lengths asked + 4k, however far that is: fa and fb differ in one
// register byte at their start, agree on the next seven instructions and
// part at the ninth, so 1, 5 and 8 instructions have fb as a competitor, 9
// has none, and 13 (which a growth that only doubled would land on) is
// longer than needed.
TEST(WindowMargin, AGrownWindowIsTheShortestWithoutACompetitor) {
  const Bytes shared = hex_bytes("53 56 57 41 54 41 55 48 89 e5 48 89 d3");
  Bytes a = hex_bytes("48 89 c8"), b = hex_bytes("48 89 d0");
  a.insert(a.end(), shared.begin(), shared.end());
  b.insert(b.end(), shared.begin(), shared.end());
  const Bytes a_tail = hex_bytes("48 83 ec 20 48 83 c4 20 41 5d 41 5c 5f 5e 5b c3");
  const Bytes b_tail = hex_bytes("31 c0 41 5d 41 5c 5f 5e 5b c3");
  a.insert(a.end(), a_tail.begin(), a_tail.end());
  b.insert(b.end(), b_tail.begin(), b_tail.end());
  Bytes text(0x80, 0xcc);
  std::copy(a.begin(), a.end(), text.begin());
  std::copy(b.begin(), b.end(), text.begin() + 0x40);
  const AnalysisImage image = testing::make_test_image(
      {{".text", fa, text, true, std::nullopt}},
      {{fa, fa + static_cast<std::uint32_t>(a.size()), 0},
       {fa + 0x40, fa + 0x40 + static_cast<std::uint32_t>(b.size()), 0}});
  testing::MemoryFiles files;
  LocatorResolver run(files, image);
  AnchorWindow window;
  auto captured = capture_instruction_anchor(run, files, start_of(fa, 1), &window);
  ASSERT_TRUE(captured) << display_error(captured.error());
  EXPECT_EQ(std::get<BytesStep>(captured->steps[0]).instruction_codes.size(), 9u);
  EXPECT_EQ(window.requested, 1u);
  EXPECT_EQ(window.kept, 9u);
  EXPECT_EQ(window.grown_by, "MATCH_MARGIN_INSUFFICIENT");
}

// Two getters that differ only in the field they read, and the same bytes
// again in a data section.
AnalysisImage getters() {
  const Bytes level = hex_bytes("48 8b 05 f9 0f 00 00 8b 40 04 c3");
  const Bytes health = hex_bytes("48 8b 05 e9 0f 00 00 8b 40 08 c3");
  Bytes text(0x20, 0xcc), data(0x20, 0);
  for (Bytes* to : {&text, &data}) {
    std::copy(level.begin(), level.end(), to->begin());
    std::copy(health.begin(), health.end(), to->begin() + 0x10);
  }
  return testing::make_test_image(
      {{".text", 0x1000, text, true, std::nullopt}, {".rdata", 0x3000, data, false, std::nullopt}},
      {{0x1000, 0x100b, 0}, {0x1010, 0x101b, 0}});
}

// Siblings that differ in a register and a constant: two getters,
// mov rax,[rip+g]; mov ecx,[rax+0x10]; ret and the same with edx,[rax+0x18],
// then two builders, mov ecx,2; jmp emit and mov edx,3; jmp emit.
AnalysisImage register_siblings() {
  Bytes text(0x50, 0xcc);
  const auto put = [&](std::size_t at, const char* code) {
    const Bytes b = hex_bytes(code);
    std::copy(b.begin(), b.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
  };
  put(0x00, "48 8b 05 f9 0f 00 00 8b 48 10 c3");
  put(0x10, "48 8b 05 e9 0f 00 00 8b 50 18 c3");
  put(0x20, "b9 02 00 00 00 e9 16 00 00 00");
  put(0x30, "ba 03 00 00 00 e9 06 00 00 00");
  put(0x40, "c3");
  return testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}},
                                  {{0x1000, 0x100b, 0},
                                   {0x1010, 0x101b, 0},
                                   {0x1020, 0x102a, 0},
                                   {0x1030, 0x103a, 0},
                                   {0x1040, 0x1041, 0}});
}

// Neither a near competitor (a constant differs) nor a twin on the same
// registers: the sibling still never lets a window answer complete, and
// capture refuses the builder, naming its twin.
TEST(WindowMargin, ASiblingOnAnotherRegisterAndConstant) {
  const AnalysisImage image = register_siblings();
  testing::MemoryFiles files;
  auto method = locator_method_from_value(testing::parse(
      R"({"id":"f","output":{"kind":"module_rva","width":64,"signed":false},"steps":[)"
      R"({"kind":"bytes","id":"match","domain":{"kind":"executable"},)"
      R"("pattern":"48 8b 05 ?? ?? ?? ?? 8b 48 10 c3"},)"
      R"({"kind":"extract","id":"output","input":"match","operand":"match"}]})"));
  ASSERT_TRUE(method.has_value());
  auto r = resolve_locator(files, image, *method);
  ASSERT_TRUE(r) << display_error(r.error());
  ASSERT_EQ(r->values.size(), 1u);
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(codes_of(*r), std::vector<std::string>{"MATCH_MARGIN_INSUFFICIENT@match"});
  ASSERT_FALSE(r->issues.empty());
  EXPECT_EQ(r->issues.front().ranges, (std::vector<RvaRange>{{0x1010, 0x101b}}));

  LocatorResolver run(files, image);
  auto refused = capture_instruction_anchor(run, files, start_of(0x1020, 2));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "ANCHOR_MARGIN_INSUFFICIENT");
  EXPECT_NE(refused.error().message.find("at 0x1030 is a twin"), std::string::npos)
      << refused.error().message;
}

// A window with too few bytes that are neither constants nor registers
// gives the twin search no key: every window is a candidate, and in a
// section holding more of them than the bound it is unverified, the issue
// saying how to make a window that can be checked.
TEST(WindowMargin, AWindowTooShortToKeyIsUnverifiedWithWhatToDo) {
  Bytes text(max_twin_candidates + 0x1000, 0xcc);
  const Bytes getter = hex_bytes("8b 40 04 c3");  // mov eax,[rax+4]; ret
  std::copy(getter.begin(), getter.end(), text.begin());
  const AnalysisImage image =
      testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}}, {{0x1000, 0x1004, 0}});
  testing::MemoryFiles files;
  auto method = locator_method_from_value(testing::parse(
      R"({"id":"f","output":{"kind":"module_rva","width":64,"signed":false},"steps":[)"
      R"({"kind":"bytes","id":"match","domain":{"kind":"executable"},"pattern":"8b 40 04 c3"},)"
      R"({"kind":"extract","id":"output","input":"match","operand":"match"}]})"));
  ASSERT_TRUE(method.has_value());
  auto r = resolve_locator(files, image, *method);
  ASSERT_TRUE(r) << display_error(r.error());
  EXPECT_FALSE(r->complete);
  EXPECT_EQ(codes_of(*r), std::vector<std::string>{"TWIN_SEARCH_LIMIT@match"});
  ASSERT_FALSE(r->issues.empty());
  EXPECT_NE(r->issues.front().next_action.find("lengthen the window"), std::string::npos)
      << r->issues.front().next_action;
}

// A bytes step written by hand, with no instruction codes, is checked as the
// instruction window it is: its twin leaves the match unverified. The same
// bytes searched as data are no instructions and stand.
TEST(WindowMargin, HandWrittenWindowsAreCheckedAsInstructions) {
  const AnalysisImage image = getters();
  testing::MemoryFiles files;
  struct Case {
    const char* what;
    const char* domain;
    bool complete;
  };
  for (const Case& c : {Case{"code", R"({"kind":"executable"})", false},
                        Case{"data", R"({"kind":"section","name":".rdata"})", true}}) {
    auto method = locator_method_from_value(testing::parse(
        std::string(R"({"id":"f","output":{"kind":"module_rva","width":64,"signed":false},"steps":[)"
                    R"({"kind":"bytes","id":"match","domain":)") +
        c.domain +
        R"(,"pattern":"48 8b 05 ?? ?? ?? ?? 8b 40 04 c3"},)"
        R"({"kind":"extract","id":"output","input":"match","operand":"match"}]})"));
    ASSERT_TRUE(method.has_value()) << c.what;
    auto r = resolve_locator(files, image, *method);
    ASSERT_TRUE(r) << display_error(r.error());
    ASSERT_EQ(r->values.size(), 1u) << c.what;
    EXPECT_EQ(r->complete, c.complete) << c.what;
    if (c.complete) continue;
    EXPECT_EQ(codes_of(*r), std::vector<std::string>{"MATCH_MARGIN_INSUFFICIENT@match"}) << c.what;
    EXPECT_EQ(r->issues.front().ranges, (std::vector<RvaRange>{{0x1010, 0x101b}})) << c.what;
  }
}

}  // namespace
}  // namespace kelbrin::analysis
