// A re-located answer measured against the function it was captured in:
// one that lies in a function of plainly another size is unverified.
#include "analysis/locator/function_extent.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "instruction_test_image.h"
#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

TEST(FunctionExtent, PlainlyDiffers) {
  struct Case {
    const char* what;
    FunctionExtent a, b;
    bool differ;
  };
  const Case cases[] = {
      {"same extent", {0, 200, 50}, {0x1000, 0x10c8, 50}, false},
      {"grown by half", {0, 200, 50}, {0, 300, 75}, false},
      {"more than doubled", {0, 206, 40}, {0, 439, 90}, true},
      {"halved, the other way round", {0, 439, 90}, {0, 206, 40}, true},
      {"tripled but within the byte slack", {0, 20, 5}, {0, 60, 15}, false},
      {"just past twice, within the byte slack", {0, 60, 15}, {0, 121, 30}, false},
      {"more than twice the instructions, past their slack", {0, 400, 20}, {0, 420, 60}, true},
      {"more than twice the instructions, within their slack", {0, 100, 10}, {0, 100, 25}, false},
      {"an empty function against a large one", {0, 0, 0}, {0, 200, 50}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extents_plainly_differ(c.a, c.b), c.differ) << c.what;
  }
}

// Two functions of nops ending in ret: a small one at 0x1000 and a large
// one at 0x1100; 0x1400 lies in no function.
AnalysisImage two_functions(std::uint32_t small_size, std::uint32_t large_size) {
  Bytes text(0x500, 0x90);
  text[small_size - 1] = 0xc3;
  text[0x100 + large_size - 1] = 0xc3;
  return testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}},
                                  {{0x1000, 0x1000 + small_size, 0}, {0x1100, 0x1100 + large_size, 0}});
}

LocatorResolution located_at(std::uint32_t rva) {
  LocatorResolution r;
  r.steps.push_back(StepResult{});
  r.steps.back().id = "output";
  r.value = LocatedValue{"module_rva", "0x" + std::to_string(rva), 64, false, rva, std::nullopt};
  r.values = {*r.value};
  r.complete = true;
  return r;
}

// A checked resolution: kept as it was, or unverified by one extent
// mismatch over [0x1100, 0x1300) whose reason holds `reason`.
void expect_checked(const LocatorResolution& r, bool kept, std::string_view reason,
                    const char* what) {
  EXPECT_EQ(r.complete, kept) << what;
  EXPECT_EQ(r.value.has_value(), kept) << what;
  EXPECT_EQ(r.values.size(), 1u) << what;
  if (kept) {
    EXPECT_TRUE(r.issues.empty()) << what;
    return;
  }
  ASSERT_EQ(testing::issue_codes(r.issues),
            std::vector<std::string>{"FUNCTION_EXTENT_MISMATCH@output"})
      << what;
  EXPECT_EQ(r.issues[0].ranges, (std::vector<RvaRange>{{0x1100, 0x1300}})) << what;
  EXPECT_NE(r.issues[0].reason.find(reason), std::string::npos) << r.issues[0].reason;
}

TEST(FunctionExtent, AnAnswerInAPlainlyOtherFunctionIsUnverified) {
  const AnalysisImage source = two_functions(0x40, 0x200);
  struct Case {
    const char* what;
    std::uint32_t source_rva, target_rva;
    AnalysisImage target;
    bool kept;
  };
  const Case cases[] = {
      {"the same function", 0x1000, 0x1000, two_functions(0x40, 0x200), true},
      {"the same function, grown a little", 0x1100, 0x1100, two_functions(0x40, 0x240), true},
      {"a small function answered as a large one", 0x1000, 0x1100, two_functions(0x40, 0x200), false},
      {"inside the functions, not at their start", 0x1010, 0x1180, two_functions(0x40, 0x200), false},
      {"no function on the target", 0x1000, 0x1400, two_functions(0x40, 0x200), true},
      {"no function in the source", 0x1400, 0x1100, two_functions(0x40, 0x200), true},
  };
  for (const Case& c : cases) {
    LocatorResolution r = located_at(c.target_rva);
    ASSERT_TRUE(check_function_extent(source, c.source_rva, c.target, r)) << c.what;
    expect_checked(r, c.kept, "source [0x1000, 0x1040) 64 bytes, 64 instructions", c.what);
  }

  // The refusal says how the function changed and what to do either way:
  // another function, or the same one resized (inlining, compiler options).
  for (const auto& [source_rva, target_rva, change] :
       {std::tuple{0x1000u, 0x1100u, "the function grew from 64 to 512 bytes and grew from 64 to 512 instructions"},
        std::tuple{0x1100u, 0x1000u, "the function shrank from 512 to 64 bytes and shrank from 512 to 64 instructions"}}) {
    LocatorResolution r = located_at(target_rva);
    ASSERT_TRUE(check_function_extent(source, source_rva, source, r));
    ASSERT_EQ(r.issues.size(), 1u);
    EXPECT_NE(r.issues[0].reason.find(change), std::string::npos) << r.issues[0].reason;
    EXPECT_NE(r.issues[0].next_action.find("another function"), std::string::npos) << r.issues[0].next_action;
    EXPECT_NE(r.issues[0].next_action.find("same function and only its size changed"), std::string::npos)
        << r.issues[0].next_action;
  }

  // An incomplete resolution stays as it was.
  LocatorResolution ambiguous = located_at(0x1100);
  ambiguous.complete = false;
  ambiguous.value.reset();
  ASSERT_TRUE(check_function_extent(source, 0x1000, source, ambiguous));
  EXPECT_TRUE(ambiguous.issues.empty());
}

// Many answers in one function measure it once: the memo keeps one extent
// per input and function, and its verdicts are those of a fresh measure.
TEST(FunctionExtent, AFunctionIsMeasuredOncePerMemo) {
  const AnalysisImage source = two_functions(0x40, 0x200);
  const AnalysisImage target = two_functions(0x40, 0x200);
  FunctionExtentMemo memo;
  for (std::uint32_t at = 0x1100; at < 0x1300; at += 0x10) {
    for (const std::uint32_t source_rva : {0x1000u, 0x1100u}) {
      LocatorResolution fresh = located_at(at);
      LocatorResolution remembered = located_at(at);
      ASSERT_TRUE(check_function_extent(source, source_rva, target, fresh));
      ASSERT_TRUE(check_function_extent(source, source_rva, target, remembered, &memo));
      EXPECT_EQ(remembered.complete, fresh.complete) << at;
      EXPECT_EQ(testing::issue_codes(remembered.issues), testing::issue_codes(fresh.issues)) << at;
    }
  }
  EXPECT_EQ(memo.measured.size(), 3u);  // both source functions, one target function
}

// Functions without an exception-table entry are measured by a walk from
// their start to the return or jump that no earlier branch jumps past.
TEST(FunctionExtent, WalksAFunctionWithoutAnEntry) {
  struct Case {
    const char* what;
    const char* code;  // at 0x1000
    std::vector<PdataFunction> functions;
    std::uint32_t end;
    std::uint64_t instructions;
  };
  const Case cases[] = {
      {"up to its return", "90 90 c3 cc cc", {}, 0x1003, 3},
      {"past a return a branch jumps over", "74 01 c3 90 c3 cc", {}, 0x1005, 4},
      {"a call past the return does not count", "e8 01 00 00 00 c3 90 c3", {}, 0x1006, 2},
      {"up to its tail jump", "90 e9 00 01 00 00 90 c3", {}, 0x1006, 2},
      {"stopped by the next function", "90 90 90 90 c3", {{0x1002, 0x1005, 0}}, 0x1002, 2},
  };
  for (const Case& c : cases) {
    Bytes text = hex_bytes(c.code);
    text.resize(0x40, 0xcc);
    const AnalysisImage input =
        testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}}, c.functions);
    auto walked = walked_function_extent(input, 0x1000);
    ASSERT_TRUE(walked && *walked) << c.what;
    EXPECT_EQ((*walked)->begin, 0x1000u) << c.what;
    EXPECT_EQ((*walked)->end, c.end) << c.what;
    EXPECT_EQ((*walked)->instructions, c.instructions) << c.what;
  }
  const AnalysisImage data =
      testing::make_test_image({{".data", 0x1000, Bytes(0x10, 0), false, std::nullopt}}, {});
  auto none = walked_function_extent(data, 0x1000);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// The leaves of a build: what a call or a `lea` of a listed function
// reaches outside the listed ones, and the code between listed functions,
// padding skipped; a call into a leaf's middle starts none.
TEST(FunctionExtent, FindsTheLeavesTheCodeReachesAndTheCodeBetweenListedFunctions) {
  Bytes text(0x200, 0xcc);
  const auto put = [&](std::uint32_t rva, const char* code) {
    const Bytes b = hex_bytes(code);
    std::ranges::copy(b, text.begin() + (rva - 0x1000));
  };
  put(0x1000, "e8 fb 00 00 00 48 8d 05 34 01 00 00 e8 f1 00 00 00 c3");  // call 0x1100, lea 0x1140, call 0x1102
  put(0x1100, "31 c0 ff c0 c3");                                        // called
  put(0x1140, "b8 07 00 00 00 c3");                                     // its address taken
  put(0x1150, "90 66 90 b8 09 00 00 00 c3");                            // reached by nothing, after nops
  put(0x1180, "55 48 89 e5 5d c3");                                     // listed
  put(0x1186, "b8 0b 00 00 00 c3");                                     // right after a listed function
  const AnalysisImage input = testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}},
                                                       {{0x1000, 0x1012, 0}, {0x1180, 0x1186, 0}});
  const std::vector<PdataFunction> expected = {
      {0x1100, 0x1105, 0}, {0x1140, 0x1146, 0}, {0x1153, 0x1159, 0}, {0x1186, 0x118c, 0}};
  EXPECT_EQ(leaf_functions(input), expected);
}

// A caller at 0x1000 (with an entry) calls 0x1100 (without one): a
// function of `callee_size` bytes of nops and a return.
AnalysisImage caller_and_callee(std::uint32_t callee_size, bool callee_entry = false) {
  Bytes text(0x400, 0xcc);
  const Bytes call = hex_bytes("48 83 ec 28 e8 f7 00 00 00 48 83 c4 28 c3");  // call 0x1100
  std::copy(call.begin(), call.end(), text.begin());
  for (std::uint32_t k = 0; k + 1 < callee_size; ++k) text[0x100 + k] = 0x90;
  text[0x100 + callee_size - 1] = 0xc3;
  std::vector<PdataFunction> functions = {
      {0x1000, 0x1000 + static_cast<std::uint32_t>(call.size()), 0}};
  if (callee_entry) functions.push_back({0x1100, 0x1100 + callee_size, 0});
  return testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}}, functions);
}

// The caller route: the method anchors the call at 0x1004 and answers its
// target. The answer is measured at the target, not in the caller.
TEST(FunctionExtent, ABranchAnswerIsMeasuredAtItsTarget) {
  LocatorMethod method;
  method.id = "callee";
  BytesStep match;
  match.id = "match";
  match.pattern = "e8 ?? ?? ?? ?? 48 83 c4 28 c3";
  ExtractStep output;
  output.id = "output";
  output.input = "match";
  output.operand = "branch";
  method.steps = {match, output};
  const AnalysisImage source = caller_and_callee(0x20);
  method.source = LocatorSource{source.identity, source.module_identity, 0x1004, "0x1100"};
  struct Case {
    const char* what;
    AnalysisImage source, target;
    bool kept;
  };
  const Case cases[] = {
      {"the same callee", caller_and_callee(0x20), caller_and_callee(0x20), true},
      {"a callee of plainly another size, the callers alike", caller_and_callee(0x20),
       caller_and_callee(0x200), false},
      {"an entry on one side only: both walked", caller_and_callee(0x20),
       caller_and_callee(0x200, true), false},
      {"entries on both sides", caller_and_callee(0x20, true), caller_and_callee(0x200, true),
       false},
      {"entries on both sides, grown a little", caller_and_callee(0x20, true),
       caller_and_callee(0x28, true), true},
  };
  for (const Case& c : cases) {
    LocatorResolution r = located_at(0x1004);
    r.value->value = "0x1100";
    r.values = {*r.value};
    ASSERT_TRUE(check_function_extent(c.source, method, c.target, r)) << c.what;
    expect_checked(r, c.kept, "the branch target is a function that plainly differs", c.what);
  }

  // Any other answer is measured where it was found: the caller, and
  // what the caller calls.
  method.steps.back() = ExtractStep{"output", "match", 0, "instruction", std::nullopt, 0};
  for (const auto& [callee_size, kept] : {std::pair{0x20u, true}, std::pair{0x200u, false}}) {
    LocatorResolution direct = located_at(0x1004);
    ASSERT_TRUE(check_function_extent(source, method, caller_and_callee(callee_size), direct));
    EXPECT_EQ(direct.complete, kept) << callee_size;
  }
}

// A caller at 0x1000 making one direct call per size, the k-th to a
// function of that many bytes (nops and a return) at 0x1100 + 0x100 * k;
// every function has an entry. No sizes: the same bytes without a call.
// The callees listed in `shared` are called from 40 more places too, in
// code after the last callee.
AnalysisImage caller_of(const std::vector<std::uint32_t>& callee_sizes,
                        const std::vector<std::size_t>& shared = {}) {
  const auto n = static_cast<std::uint32_t>(callee_sizes.size());
  Bytes text(0x100 * (n + 1) + 0x400, 0xcc);
  auto call_at = [&](std::uint32_t at, std::uint32_t target) {
    const std::uint32_t rel = target - (0x1000 + at + 5);
    text[at] = 0xe8;
    for (std::uint32_t b = 0; b < 4; ++b) text[at + 1 + b] = static_cast<std::uint8_t>(rel >> (8 * b));
  };
  Bytes caller = hex_bytes("48 83 ec 28");
  caller.resize(4 + 5 * std::max<std::uint32_t>(n, 1), 0x90);
  for (const std::uint8_t b : hex_bytes("48 83 c4 28 c3")) caller.push_back(b);
  std::copy(caller.begin(), caller.end(), text.begin());
  for (std::uint32_t k = 0; k < n; ++k) call_at(4 + 5 * k, 0x1100 + 0x100 * k);
  std::vector<PdataFunction> functions = {{0x1000, 0x1000 + static_cast<std::uint32_t>(caller.size()), 0}};
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t at = 0x100 * (k + 1);
    for (std::uint32_t i = 0; i + 1 < callee_sizes[k]; ++i) text[at + i] = 0x90;
    text[at + callee_sizes[k] - 1] = 0xc3;
    functions.push_back({0x1000 + at, 0x1000 + at + callee_sizes[k], 0});
  }
  std::uint32_t site = 0x100 * (n + 1);
  for (const std::size_t k : shared) {
    for (int i = 0; i < 40; ++i, site += 5) call_at(site, 0x1100 + 0x100 * static_cast<std::uint32_t>(k));
  }
  return testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}}, functions);
}

// A checked resolution: kept as it was, or unverified by one
// FUNCTION_EXTENT_MISMATCH whose reason holds `reason` and whose next
// action holds `next_action`.
void expect_kept_or_unverified(const LocatorResolution& r, bool kept, std::string_view reason,
                               std::string_view next_action, const char* what) {
  EXPECT_EQ(r.complete, kept) << what;
  EXPECT_EQ(r.value.has_value(), kept) << what;
  if (kept) {
    EXPECT_TRUE(r.issues.empty()) << what;
    return;
  }
  ASSERT_EQ(testing::issue_codes(r.issues), std::vector<std::string>{"FUNCTION_EXTENT_MISMATCH@output"}) << what;
  EXPECT_NE(r.issues[0].reason.find(reason), std::string::npos) << r.issues[0].reason;
  EXPECT_NE(r.issues[0].next_action.find(next_action), std::string::npos) << r.issues[0].next_action;
}

// Functions of the same code around another callee (a wrapper per method)
// have the same measures: they are told apart by what they call. At least
// half of the calls reaching plainly other functions makes the answer
// unverified; fewer is a function whose callee changed.
TEST(FunctionExtent, AFunctionCallingPlainlyOtherFunctionsIsUnverified) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> source, target;
    std::vector<std::size_t> shared;
    bool kept;
  };
  const Case cases[] = {
      {"the same callees", {0xc0, 0x20}, {0xc0, 0x20}, {}, true},
      {"callees grown a little", {0xc0, 0x20}, {0xf0, 0x28}, {}, true},
      {"its one callee plainly smaller", {0xc0}, {0x10}, {}, false},
      {"one of two callees plainly smaller", {0xc0, 0x20}, {0x10, 0x20}, {}, false},
      {"one of three callees plainly smaller", {0xc0, 0xc0, 0x20}, {0xc0, 0x10, 0x20}, {}, true},
      {"two of three callees plainly smaller", {0xc0, 0xc0, 0x20}, {0x10, 0x10, 0x20}, {}, false},
      {"a wrapper: its one own callee plainly smaller, two shared helpers alike", {0xc0, 0x20, 0x20},
       {0x10, 0x20, 0x20}, {1, 2}, false},
      {"only a shared helper plainly smaller (a compiler upgrade)", {0xc0, 0x20}, {0xc0, 0x80}, {1}, true},
      {"no call in the target: no pair to compare", {0xc0}, {}, {}, true},
  };
  for (const Case& c : cases) {
    LocatorResolution r = located_at(0x1004);
    ASSERT_TRUE(check_function_extent(caller_of(c.source, c.shared), 0x1004, caller_of(c.target, c.shared), r))
        << c.what;
    expect_kept_or_unverified(r, c.kept, "calls functions that plainly differ from those the source build's calls",
                              "anchor the callee itself", c.what);
  }

  // The reason names the first such call and both functions it reaches.
  LocatorResolution r = located_at(0x1004);
  ASSERT_TRUE(check_function_extent(caller_of({0xc0, 0x20}), 0x1004, caller_of({0x10, 0x20}), r));
  ASSERT_EQ(r.issues.size(), 1u);
  EXPECT_NE(r.issues[0].reason.find("1 of its 2 calls to functions no more than 32 places call; call 1 reaches, "
                                    "in the source, [0x1100, 0x11c0) 192 bytes, "
                                    "192 instructions, in the target [0x1100, 0x1110) 16 bytes, 16 instructions"),
            std::string::npos)
      << r.issues[0].reason;
  EXPECT_EQ(r.issues[0].ranges, (std::vector<RvaRange>{{0x1000, 0x1013}}));
}

// A function at 0x1000 loading the address of each of `texts` (lea rcx,
// [rip+text]), laid out in .rdata at 0x2000 one after another, each after a
// NUL; a text written "*text" is referenced one byte into it.
AnalysisImage referencing(const std::vector<std::string>& texts) {
  Bytes data(1, 0);
  Bytes code;
  for (std::string t : texts) {
    const bool middle = t.starts_with('*');
    if (middle) t.erase(0, 1);
    const auto at = static_cast<std::uint32_t>(0x2000 + data.size() + (middle ? 1 : 0));
    data.insert(data.end(), t.begin(), t.end());
    data.push_back(0);
    const std::uint32_t rel = at - static_cast<std::uint32_t>(0x1000 + code.size() + 7);
    for (const std::uint8_t b : hex_bytes("48 8d 0d")) code.push_back(b);
    for (std::uint32_t b = 0; b < 4; ++b) code.push_back(static_cast<std::uint8_t>(rel >> (8 * b)));
  }
  code.push_back(0xc3);
  const auto end = static_cast<std::uint32_t>(0x1000 + code.size());
  code.resize(0x100, 0xcc);
  return testing::make_test_image(
      {{".text", 0x1000, code, true, std::nullopt}, {".rdata", 0x2000, data, false, std::nullopt}},
      {{0x1000, end, 0}});
}

// Functions of one shape told apart by a message or a label: an answer
// referencing texts, none of which the source's function references, is
// unverified. What is no text (too short, unprintable, the middle of a
// string) or a text kept among others leaves the answer as it is.
TEST(FunctionExtent, AFunctionReferencingNoneOfTheSourcesTextsIsUnverified) {
  struct Case {
    const char* what;
    std::vector<std::string> source, target;
    bool kept;
  };
  const Case cases[] = {
      {"another function's label", {"vips_semaphore_down: wait"}, {"vips_image_real_invalidate: wait"}, false},
      {"the same label, moved", {"vips_semaphore_down: wait"}, {"x", "vips_semaphore_down: wait"}, true},
      {"one of two texts rewritten", {"open: %s", "closed"}, {"open: %s", "closed now"}, true},
      {"no text in the target", {"vips_semaphore_down: wait"}, {}, true},
      {"a reference into the middle of a string", {"vips_semaphore_down: wait"}, {"*other label: wait"}, true},
      {"too short to be a text", {"abc"}, {"xyz"}, true},
      {"bytes that are no text", {"\x01\x02\x03\x04\x05"}, {"\x11\x12\x13\x14\x15"}, true},
  };
  for (const Case& c : cases) {
    LocatorResolution r = located_at(0x1000);
    ASSERT_TRUE(check_function_extent(referencing(c.source), 0x1000, referencing(c.target), r)) << c.what;
    expect_kept_or_unverified(r, c.kept,
                              "references none of the texts the source build's references: the source's 1 "
                              "(\"vips_semaphore_down: wait\" first), the target's 1 "
                              "(\"vips_image_real_invalidate: wait\" first)",
                              "anchor a window that reaches the reference to this function's own text", c.what);
  }
}

// A function at 0x1000 (push rbp; mov rbp, rsp; pop rbp; ret) and a .rdata
// at 0x2000 whose 8-byte words at `pointers` (offsets) hold its address, as
// a virtual table's slots do; no image base, no pointer can be read.
AnalysisImage held_by(const std::vector<std::uint32_t>& pointers, bool with_base = true) {
  constexpr std::uint64_t base = 0x140000000;
  Bytes code = hex_bytes("55 48 89 e5 5d c3");
  code.resize(0x100, 0xcc);
  Bytes data(0x40, 0);
  for (const std::uint32_t at : pointers) {
    for (std::uint32_t b = 0; b < 8; ++b) data[at + b] = static_cast<std::uint8_t>((base + 0x1000) >> (8 * b));
  }
  AnalysisImage image = testing::make_test_image(
      {{".text", 0x1000, code, true, std::nullopt}, {".rdata", 0x2000, data, false, std::nullopt}},
      {{0x1000, 0x1006, 0}});
  if (with_base) image.image_base = base;
  return image;
}

// Code a new build moved into a helper of its own, byte for byte, while
// the tables that held the function now hold a new one calling it: an
// answer no data pointer holds, for a function that pointers held, is
// unverified. Pointers on both sides, or none in the source, leave it.
TEST(FunctionExtent, AFunctionNoTableHoldsWhereTheSourcesWasHeldIsUnverified) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> source, target;
    bool kept;
    bool with_base = true;
  };
  const Case cases[] = {
      {"held in three slots, then in none", {0x00, 0x10, 0x28}, {}, false},
      {"held in both builds", {0x08}, {0x20}, true},
      {"held in the target only", {}, {0x08}, true},
      {"held in neither", {}, {}, true},
      {"a word off the 8-byte grid is no pointer", {0x04}, {}, true},
      {"no image base to read pointers by", {0x08}, {}, true, false},
  };
  for (const Case& c : cases) {
    LocatorResolution r = located_at(0x1000);
    ASSERT_TRUE(check_function_extent(held_by(c.source, c.with_base), 0x1000, held_by(c.target, c.with_base), r))
        << c.what;
    expect_kept_or_unverified(r, c.kept,
                              "is held by no pointer in the target's data, while 3 pointers in the source "
                              "build's data hold the source function",
                              "anchor a window of its own", c.what);
  }
}

}  // namespace
}  // namespace kelbrin::analysis

namespace kelbrin::analysis {
namespace {

// Code laid out from a start RVA, with direct calls and jumps to RVAs.
struct Code {
  std::uint32_t at;
  Bytes bytes;
  Code& raw(const char* hex) {
    const Bytes b = hex_bytes(hex);
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Code& rel32(std::uint8_t opcode, std::uint32_t to) {
    const std::uint32_t rel = to - (at + static_cast<std::uint32_t>(bytes.size()) + 5);
    bytes.push_back(opcode);
    for (std::uint32_t b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(rel >> (8 * b)));
    return *this;
  }
  Code& call(std::uint32_t to) { return rel32(0xe8, to); }
  Code& jmp(std::uint32_t to) { return rel32(0xe9, to); }
  std::uint32_t end() const { return at + static_cast<std::uint32_t>(bytes.size()); }
};

constexpr std::uint32_t body = 0x1100, body_end = 0x1140, helper = 0x1200;

// A build whose function at 0x1100 (nops, ret) may be reached by wrapper
// code at 0x1000 (with an exception-table entry when `entry`), beside a
// helper at 0x1200 that 40 places at 0x1300 call. Two more calls there
// reach the wrapper, or the function itself where there is none or it
// `keeps` its callers. `before` lays a function [0x1000, 0x1010) and int3
// padding before the wrapper, which then starts at 0x1020.
AnalysisImage wrapped_by(const std::function<void(Code&)>& wrapper, bool entry, bool before = false,
                         bool keeps = false) {
  Bytes text(0x400, 0xcc);
  std::vector<PdataFunction> functions;
  const std::uint32_t start = before ? 0x1020 : 0x1000;
  if (before) {
    for (std::uint32_t i = 0; i < 0xf; ++i) text[i] = 0x90;
    text[0xf] = 0xc3;
    functions.push_back({0x1000, 0x1010, 0});
  }
  Code w{start, {}};
  if (wrapper) wrapper(w);
  std::ranges::copy(w.bytes, text.begin() + (start - 0x1000));
  if (entry && !w.bytes.empty()) functions.push_back({start, w.end(), 0});
  for (std::uint32_t i = body; i + 1 < body_end; ++i) text[i - 0x1000] = 0x90;
  text[body_end - 1 - 0x1000] = 0xc3;
  functions.push_back({body, body_end, 0});
  for (std::uint32_t i = helper; i < helper + 0xf; ++i) text[i - 0x1000] = 0x90;
  text[helper + 0xf - 0x1000] = 0xc3;
  functions.push_back({helper, helper + 0x10, 0});
  Code callers{0x1300, {}};
  for (int i = 0; i < 40; ++i) callers.call(helper);
  for (int i = 0; i < 2; ++i) callers.call(wrapper && !keeps ? start : body);
  callers.raw("c3");
  std::ranges::copy(callers.bytes, text.begin() + 0x300);
  functions.push_back({0x1300, callers.end(), 0});
  return testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}}, functions);
}

// A function whose body a new build moved into a callee, the function now
// a thin wrapper that jumps to it or calls it and is reached in its place:
// an answer in the callee is unverified, naming both, unless the source's
// function had such a wrapper too. Code that does more than pass on is no
// wrapper, and a new one beside a function that keeps its callers no move.
TEST(FunctionExtent, AnAnswerInABodyAThinWrapperPassesOnToIsUnverified) {
  using Lay = std::function<void(Code&)>;
  const Lay tail_jump = [](Code& c) { c.jmp(body); };
  const Lay framed_call = [](Code& c) { c.raw("48 83 ec 28").call(body).raw("48 83 c4 28 c3"); };
  auto nops_then_jump = [](int n) {
    return Lay([n](Code& c) {
      for (int i = 0; i < n; ++i) c.raw("90");
      c.jmp(body);
    });
  };
  struct Case {
    const char* what;
    Lay source, target;
    bool entry;
    bool kept;
    RvaRange wrapper{};
    bool before = false;
    bool keeps = false;
  };
  const Case cases[] = {
      {"a tail jump without an entry", {}, tail_jump, false, false, {0x1000, 0x1005}},
      {"a tail jump after a function and its padding", {}, tail_jump, false, false, {0x1020, 0x1025}, true},
      {"a call in a frame, with an entry", {}, framed_call, true, false, {0x1000, 0x100e}},
      {"a shared helper called beside", {},
       [](Code& c) { c.raw("48 83 ec 28").call(helper).raw("48 83 c4 28").jmp(body); }, true, false,
       {0x1000, 0x1012}},
      {"as many instructions as a wrapper holds", {}, nops_then_jump(11), true, false, {0x1000, 0x1010}},
      {"one instruction more", {}, nops_then_jump(12), true, true},
      {"a second function of its own called", {},
       [](Code& c) { c.raw("48 83 ec 28").call(body).call(0x1000 + 0x3f0).raw("48 83 c4 28 c3"); }, true, true},
      {"a call through a register besides", {},
       [](Code& c) { c.raw("48 83 ec 28").call(body).raw("ff d0 48 83 c4 28 c3"); }, true, true},
      {"the source's function had its wrapper too", tail_jump, tail_jump, false, true},
      {"a new wrapper beside a function that keeps its callers", {}, tail_jump, false, true, {}, false, true},
      {"no wrapper on either side", {}, {}, false, true},
  };
  for (const Case& c : cases) {
    LocatorResolution r = located_at(body + 4);
    ASSERT_TRUE(check_function_extent(wrapped_by(c.source, c.entry, c.before), body + 4,
                                      wrapped_by(c.target, c.entry, c.before, c.keeps), r))
        << c.what;
    EXPECT_EQ(r.complete, c.kept) << c.what;
    EXPECT_EQ(r.value.has_value(), c.kept) << c.what;
    if (c.kept) {
      EXPECT_TRUE(r.issues.empty()) << c.what << ": " << r.issues.front().reason;
      continue;
    }
    ASSERT_EQ(testing::issue_codes(r.issues), std::vector<std::string>{"FUNCTION_BODY_MOVED@output"}) << c.what;
    EXPECT_EQ(r.issues[0].ranges, (std::vector<RvaRange>{{body, body_end}, c.wrapper})) << c.what;
    EXPECT_NE(r.issues[0].next_action.find("Check which of the two the reader means"), std::string::npos);
    EXPECT_NE(r.issues[0].next_action.find("through a tie"), std::string::npos);
  }

  // The reason names the wrapper, how it passes on, and both functions.
  LocatorResolution r = located_at(body + 4);
  ASSERT_TRUE(check_function_extent(wrapped_by({}, true), body + 4, wrapped_by(framed_call, true), r));
  ASSERT_EQ(r.issues.size(), 1u);
  EXPECT_NE(r.issues[0].reason.find("[0x1000, 0x100e) (4 instructions) calls at 0x1004 to the function "
                                    "[0x1100, 0x1140) 64 bytes, 64 instructions, while nothing passed on so to "
                                    "the source build's function [0x1100, 0x1140)"),
            std::string::npos)
      << r.issues[0].reason;
}

}  // namespace
}  // namespace kelbrin::analysis
