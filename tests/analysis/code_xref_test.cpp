#include "analysis/code_xref.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "analysis/instruction_test_image.h"
#include "analysis/pe_image.h"
#include "analysis/pe_test_support.h"

namespace kelbrin::analysis {
namespace {

using namespace testing;

CodeReference ref(std::uint32_t rva, std::uint32_t target, const char* kind,
                  std::uint32_t function) {
  return {rva, target, kind, function, "pdata-decoded"};
}

TEST(CodeXref, ReferencesTable) {
  struct Case {
    std::uint32_t target;
    std::uint64_t max_hits;
    std::vector<CodeReference> xrefs;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {0x1000, 1000, {ref(0x1008, 0x1000, "branch", f2), ref(0x100d, 0x1000, "branch", f2)}, false},
      {0x1000, 2, {ref(0x1008, 0x1000, "branch", f2), ref(0x100d, 0x1000, "branch", f2)}, false},
      {0x1000, 1, {ref(0x1008, 0x1000, "branch", f2)}, true},
      {0x2000, 10, {ref(0x1013, 0x2000, "rip", f3)}, false},
      {0x1001, 10, {}, false},  // a mid-instruction target nobody names
  };
  for (const Case& c : cases) {
    auto result = search_xrefs(fixture_image(), c.target, c.max_hits);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->xrefs, c.xrefs) << c.target << "/" << c.max_hits;
    EXPECT_EQ(result->truncated, c.truncated);
    EXPECT_TRUE(result->gaps.empty());
    EXPECT_EQ(result->complete, !c.truncated);
  }
}

TEST(CodeXref, HitLimits) {
  for (std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{1'000'001}}) {
    auto result = search_xrefs(fixture_image(), 0x1000, bad);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "ANALYSIS_LIMIT");
    EXPECT_EQ(result.error().message, "bounded xref hits required");
  }
  EXPECT_TRUE(search_xrefs(fixture_image(), 0x1000, 1'000'000));
}

TEST(CodeXref, MissingAndUncoveredCodeAreGaps) {
  // f2's bytes are missing: its calls are not found, the rip load still is.
  auto missing =
      search_xrefs(fixture_image(std::vector<RvaRange>{{f1, f2}, {f3, text_end}}), 0x2000, 10);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->xrefs, (std::vector<CodeReference>{ref(0x1013, 0x2000, "rip", f3)}));
  EXPECT_EQ(missing->gaps, (std::vector<RvaRange>{{f2, f3}}));
  EXPECT_FALSE(missing->complete);

  // An undecodable function and the executable bytes after it merge.
  AnalysisImage cut = fixture_image();
  cut.pdata_functions[2].end = f3 + 5;
  auto undecodable = search_xrefs(cut, 0x1000, 10);
  ASSERT_TRUE(undecodable);
  EXPECT_EQ(undecodable->xrefs.size(), 2u);
  EXPECT_EQ(undecodable->gaps, (std::vector<RvaRange>{{f3, text_end}}));
  EXPECT_FALSE(undecodable->complete);

  auto unauthenticated = search_xrefs(fixture_image(std::nullopt, false), 0x1000, 10);
  ASSERT_TRUE(unauthenticated);
  EXPECT_FALSE(unauthenticated->complete);
}

// A function whose indirect jump reads no table the code shows: the case
// after its data is valid code no path reaches. Its call is listed, marked
// as found in unreached bytes, and those bytes stay a gap.
//   1000 jmp rax ; 1002 ff ff (no instruction) ; 1004 call 0x1000 ; 1009 ret
TEST(CodeXref, CallsInUnreachedCodeAreListedAndMarked) {
  const AnalysisImage image = make_test_image(
      {{".text", 0x1000, hex_bytes("ffe0 ffff e8f7ffffff c3"), true, std::nullopt}},
      {{0x1000, 0x100a, 0}});
  auto result = search_xrefs(image, 0x1000, 10);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->xrefs, (std::vector<CodeReference>{
                               {0x1004, 0x1000, "branch", 0x1000, "unreached-decoded"}}));
  EXPECT_EQ(result->gaps, (std::vector<RvaRange>{{0x1002, 0x100a}}));
  EXPECT_FALSE(result->complete);
}

TEST(CodeXref, DocumentForm) {
  auto result = search_xrefs(fixture_image(), 0x2000, 10);
  ASSERT_TRUE(result);
  auto written = xref_search_result_to_value(*result);
  ASSERT_TRUE(written) << written.error().message;
  const json::Value& v = *written;
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"complete", "gaps", "identity", "inputClosure",
                                            "moduleIdentity", "sources", "truncated", "xrefs"}));
  const json::Object& x = v.as_object().find("xrefs")->as_array()[0].as_object();
  EXPECT_EQ(x.find("kind")->as_string(), "rip");
  EXPECT_EQ(x.find("function")->as_u64(), f3);
  EXPECT_EQ(x.find("boundary")->as_string(), "pdata-decoded");
}

// Functions decoded on several workers give the answer of one: the same
// references in the same order, cut at the same hit, and the same gaps,
// over enough functions to make many pieces of work.
TEST(CodeXref, AnyNumberOfWorkersGivesOneAnswer) {
  constexpr std::uint32_t text = 0x1000, target = 0x1000, slot = 16;
  for (std::uint32_t seed = 0; seed < 2; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Bytes code;
    std::vector<PdataFunction> functions;
    for (std::uint32_t f = 0; f < 20000; ++f) {  // five pieces of work
      const std::uint32_t at = text + f * slot;
      Bytes body;
      const auto rel = [&](std::uint32_t end) {
        const std::uint32_t v = target - (at + end);
        for (int k = 0; k < 4; ++k) body.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
      };
      switch (random() % 6) {
        case 0: body = {0xE8}, rel(5), body.push_back(0xC3); break;                      // call target
        case 1: body = {0x48, 0x8D, 0x05}, rel(7), body.push_back(0xC3); break;          // lea rax,[rip+target]
        case 2: body = {0xFF, 0xE0, 0xFF, 0xFF, 0xE8}, rel(9), body.push_back(0xC3); break;  // unreached call
        case 3: body = {0xFF, 0xFF}; break;                                              // no instruction
        default: body = {0x90, 0xC3}; break;
      }
      body.resize(slot, 0xCC);
      code.insert(code.end(), body.begin(), body.end());
      functions.push_back({at, at + (random() % 4 == 0 ? slot : static_cast<std::uint32_t>(slot - 4)), 0});
    }
    const AnalysisImage image = make_test_image({{".text", text, code, true, std::nullopt}}, functions);
    for (const std::uint64_t max_hits : {std::uint64_t{1}, std::uint64_t{7000}, max_xref_hits}) {
      const auto one = search_xrefs(image, target, max_hits, 1);
      ASSERT_TRUE(one);
      ASSERT_FALSE(one->xrefs.empty());
      for (const std::size_t workers : {2, 5, 16}) {
        const auto many = search_xrefs(image, target, max_hits, workers);
        ASSERT_TRUE(many);
        EXPECT_EQ(many->xrefs, one->xrefs) << workers << " workers, " << max_hits << " hits";
        EXPECT_EQ(many->gaps, one->gaps);
        EXPECT_EQ(many->truncated, one->truncated);
        EXPECT_EQ(many->complete, one->complete);
      }
    }
  }
}

}  // namespace
}  // namespace kelbrin::analysis

namespace kelbrin::analysis {
namespace {

// The committed program fixture (built by tools/pe-fixtures): its .text
// calls three small functions, loads a table through RIP and jumps back.
TEST(CodeXref, CommittedProgramFixture) {
  const std::filesystem::path file = testing::pe_fixture_path("fixture_program.exe");
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "fixture missing: " << file;
  const Bytes bytes = testing::read_whole_file(file);
  auto image = parse_pe64(bytes, file, testing::sample_identity());
  ASSERT_TRUE(image) << display_error(image.error());
  const auto function_of = [&](std::uint32_t rva) -> std::uint32_t {
    for (const PdataFunction& f : image->pdata_functions) {
      if (f.begin <= rva && rva < f.end) return f.begin;
    }
    return 0;
  };
  struct Case {
    std::uint32_t target;
    std::uint32_t from;
    const char* kind;
  };
  const Case cases[] = {
      {0x1000, 0x1018, "branch"}, {0x1004, 0x1024, "branch"}, {0x1008, 0x102b, "branch"},
      {0x100d, 0x105f, "branch"}, {0x4000, 0x1011, "rip"},    {0x2008, 0x1034, "rip"},
      {0x7000, 0x103b, "rip"},
  };
  for (const Case& c : cases) {
    auto result = search_xrefs(*image, c.target, 100);
    ASSERT_TRUE(result);
    ASSERT_NE(function_of(c.from), 0u) << "no .pdata function holds 0x" << std::hex << c.from;
    EXPECT_EQ(result->xrefs, (std::vector<CodeReference>{
                                 {c.from, c.target, c.kind, function_of(c.from), "pdata-decoded"}}))
        << std::hex << c.target;
  }
}

}  // namespace
}  // namespace kelbrin::analysis
