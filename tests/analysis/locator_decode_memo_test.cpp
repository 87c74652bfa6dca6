// Memoised function decoding gives exactly the resolutions of the plain
// definition (every function decoded anew on every use), on randomly made
// methods over the committed fixture programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "analysis/locator/locator_resolver.h"
#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::fixture_input;

constexpr const char* registers[] = {"rax", "rcx", "rdx", "RCX", "r8", "eax"};
constexpr const char* operands[] = {"match",  "instruction",  "rip",
                                    "branch", "displacement", "immediate"};

struct Generator {
  const AnalysisImage& image;
  std::mt19937 random;

  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

  // A masked window of one to three instructions of some function.
  BytesStep window_step() {
    BytesStep step;
    step.id = "b";
    step.domain = ExecutableDomain{};
    step.max_hits = 1 + pick(8);
    for (int attempt = 0; attempt < 16; ++attempt) {
      const PdataFunction& f = image.pdata_functions[pick(image.pdata_functions.size())];
      auto bytes = read_rva_range(image, f.begin, f.end - f.begin);
      if (!bytes) continue;
      auto decoded = decode_instructions(*bytes, f.begin, max_decode_instructions);
      if (!decoded || decoded->empty()) continue;
      const std::size_t first = pick(decoded->size());
      const std::size_t count = std::min<std::size_t>(1 + pick(3), decoded->size() - first);
      std::string pattern;
      for (std::size_t i = first; i < first + count; ++i) {
        const DecodedInstruction& d = (*decoded)[i];
        for (std::size_t k = 0; k * 2 < d.bytes.size(); ++k) {
          if (!pattern.empty()) pattern += ' ';
          const bool mask =
              chance(15) || std::ranges::find(d.mask_offsets, k) != d.mask_offsets.end();
          pattern += mask ? std::string("??") : d.bytes.substr(k * 2, 2);
        }
        if (chance(70)) step.instruction_codes.push_back(d.code + (chance(10) ? 1 : 0));
      }
      if (pattern.find_first_not_of("? ") == std::string::npos) continue;
      step.pattern = pattern;
      return step;
    }
    step.pattern = "c3";
    return step;
  }

  LocatorMethod method() {
    LocatorMethod m;
    m.id = "random";
    m.output = {"module_rva", 64, false, false};
    m.steps.push_back(window_step());
    std::string input = "b";
    if (chance(70)) {
      XrefsStep x;
      x.id = "x";
      x.input = input;
      x.max_hits = 1 + pick(6);
      if (chance(30)) x.register_name = registers[pick(std::size(registers))];
      if (chance(40)) x.preceding_lea_register = registers[pick(4)];
      x.require_unique_reference = chance(30);
      x.require_unique_input = chance(20);
      m.steps.push_back(x);
      input = "x";
    }
    if (chance(50)) {
      m.steps.push_back(FunctionStep{"f", input});
      input = "f";
    }
    if (chance(50)) {
      ExtractStep e;
      e.id = "e";
      e.input = "b";
      e.operand = operands[pick(std::size(operands))];
      e.instruction = pick(3);
      m.steps.push_back(e);
      m.output = {chance(50) ? "module_rva" : "integer", 64, false, false};
    }
    return m;
  }
};

TEST(LocatorDecodeMemo, MemoisedEqualsPlainOnRandomMethods) {
  PlatformInputFiles files;
  const std::vector<AnalysisImage> images = {
      fixture_input(files, "versioned_program_a.exe"),
      fixture_input(files, "versioned_program_b.exe"),
      fixture_input(files, "fixture_program.exe"),
  };
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uint64_t plain_decodes = 0, memo_decodes = 0;
  std::size_t resolved = 0;
  for (const AnalysisImage& image : images) {
    Generator g{image, std::mt19937(seed)};
    LocatorResolver memoised(files, image, {.memoise_decoding = true});
    LocatorResolver plain(files, image, {.memoise_decoding = false});
    for (int i = 0; i < 60; ++i) {
      const LocatorMethod m = g.method();
      auto a = memoised.resolve(m);
      auto b = plain.resolve(m);
      ASSERT_EQ(a.has_value(), b.has_value())
          << json::to_compact_string(locator_method_to_value(m));
      if (a) {
        ++resolved;
        EXPECT_EQ(*a, *b) << json::to_compact_string(locator_method_to_value(m));
      } else {
        EXPECT_EQ(a.error(), b.error());
      }
    }
    plain_decodes += plain.timings().decoded_functions;
    memo_decodes += memoised.timings().decoded_functions;
  }
  EXPECT_GT(resolved, 0u);
  EXPECT_LT(memo_decodes, plain_decodes);  // and the memo does save work
}

}  // namespace
}  // namespace kelbrin::analysis

namespace kelbrin::analysis {
namespace {

// The run store keeps decodes up to its byte bound, and no further.
TEST(LocatorDecodeMemo, RunStoreBound) {
  auto decoded = std::make_shared<const DecodedFunction>(
      FunctionCode{std::vector<InstructionFacts>(3), {}, false, {}});
  const std::uint64_t size = 3 * sizeof(InstructionFacts) + sizeof(DecodedFunction);
  RunDecodeStore exact(size);
  exact.offer({1, 2}, decoded);
  EXPECT_NE(exact.find({1, 2}), nullptr);
  EXPECT_EQ(exact.bytes(), size);
  exact.offer({2, 3}, decoded);  // a second one would pass the bound
  EXPECT_EQ(exact.find({2, 3}), nullptr);
  RunDecodeStore short_by_one(size - 1);
  short_by_one.offer({1, 2}, decoded);
  EXPECT_EQ(short_by_one.find({1, 2}), nullptr);
  EXPECT_EQ(short_by_one.bytes(), 0u);
}

// Later steps and methods of one run reuse the decodes of earlier ones.
TEST(LocatorDecodeMemo, RunSharesDecodesBetweenMethods) {
  PlatformInputFiles files;
  const AnalysisImage image = testing::fixture_input(files, "versioned_program_a.exe");
  const LocatorMethod m = testing::load(R"({
    "schema": "kelbrin.locator.v2", "id": "m", "version": 1,
    "output": {"kind": "module_rva", "width": 32, "signed": false},
    "steps": [
      {"kind": "content", "id": "t", "domain": {"kind": "readonly"}, "text": "kelbrin-locator-banner"},
      {"kind": "xrefs", "id": "x", "input": "t"}]})");
  LocatorResolver run(files, image);
  ASSERT_TRUE(run.resolve(m).has_value());
  const std::uint64_t first = run.timings().decoded_functions;
  EXPECT_GT(first, 0u);
  ASSERT_TRUE(run.resolve(m).has_value());
  EXPECT_EQ(run.timings().decoded_functions, first);
}

}  // namespace
}  // namespace kelbrin::analysis
