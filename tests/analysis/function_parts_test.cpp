// A function the exception table splits into entries, its further parts
// chaining their unwind information to its primary one: grouped back into
// one function, measured whole across builds, and an answer whose window is
// a whole part of it held back.
#include "analysis/function_parts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/locator/function_extent.h"
#include "instruction_test_image.h"
#include "locator_test_support.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
namespace {

constexpr std::uint32_t text_rva = 0x1000, xdata_rva = 0x3000, unwind_stride = 0x20;

// Unwind information: version 1 with `codes` unwind codes, chained to
// `parent` when given (its entry follows the codes, kept an even count).
Bytes unwind_info(std::optional<PdataFunction> parent, std::uint8_t codes = 0) {
  Bytes out{static_cast<std::uint8_t>(parent ? 0x21 : 0x01), 0, codes, 0};
  out.resize(out.size() + 2u * ((codes + 1u) & ~1u), 0x11);
  if (parent) {
    for (const std::uint32_t v : {parent->begin, parent->end, parent->unwind}) {
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
  }
  return out;
}

struct Entry {
  Entry(std::uint32_t b, std::uint32_t e, std::optional<std::size_t> chain = std::nullopt, std::uint8_t n = 0,
        std::optional<std::uint32_t> lacking = std::nullopt)
      : begin(b), end(e), chain_to(chain), codes(n), parent_begin(lacking) {}
  std::uint32_t begin, end;
  std::optional<std::size_t> chain_to;  // index of the parent entry
  std::uint8_t codes;
  std::optional<std::uint32_t> parent_begin;  // a parent the table lacks
};

// Code of `code` in .text, the entries' unwind information in .xdata (one
// slot of `unwind_stride` each, in entry order; the entry at `unreadable`
// points past every section).
AnalysisImage chained_image(Bytes code, const std::vector<Entry>& entries,
                            std::optional<std::size_t> unreadable = std::nullopt) {
  std::vector<PdataFunction> functions;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint32_t unwind = i == unreadable ? 0x9000 : xdata_rva + static_cast<std::uint32_t>(i) * unwind_stride;
    functions.push_back({entries[i].begin, entries[i].end, unwind});
  }
  Bytes xdata(entries.size() * unwind_stride, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::optional<PdataFunction> parent;
    if (entries[i].chain_to) parent = functions[*entries[i].chain_to];
    if (entries[i].parent_begin) parent = PdataFunction{*entries[i].parent_begin, *entries[i].parent_begin + 4, 0};
    const Bytes info = unwind_info(parent, entries[i].codes);
    std::ranges::copy(info, xdata.begin() + static_cast<std::ptrdiff_t>(i * unwind_stride));
  }
  return testing::make_test_image({{".text", text_rva, std::move(code), true, std::nullopt},
                                   {".xdata", xdata_rva, std::move(xdata), false, std::nullopt}},
                                  std::move(functions));
}

std::vector<std::uint32_t> begins(const std::vector<PdataFunction>& parts) {
  std::vector<std::uint32_t> out;
  for (const PdataFunction& p : parts) out.push_back(p.begin);
  return out;
}

TEST(FunctionParts, ChainedEntriesJoinTheirPrimary) {
  const std::vector<Entry> entries = {
      {0x1000, 0x1010, std::nullopt},     // 0: primary of 1 and 2
      {0x1010, 0x1020, 0, 1},             // 1: chained to 0, past one unwind code (and its pad)
      {0x1020, 0x1030, 1, 2},             // 2: chained to 1, so to 0
      {0x1030, 0x1040, std::nullopt},     // 3: a function of one entry
      {0x1040, 0x1050, 6},                // 4: a part before its primary
      {0x1050, 0x1060, std::nullopt, 0, 0x1058},  // 5: chained to no entry of the table
      {0x1060, 0x1070, std::nullopt},     // 6: primary of 4
      {0x1070, 0x1080, 8},                // 7, 8: chained to each other
      {0x1080, 0x1090, 7},
      {0x1090, 0x10a0, std::nullopt},     // 9: unwind information outside every section
  };
  const AnalysisImage image = chained_image(Bytes(0xa0, 0x90), entries, 9);
  const FunctionPartsTable table = function_parts_table(image);
  const std::vector<std::vector<std::uint32_t>> expected = {
      {0x1000, 0x1010, 0x1020}, {0x1000, 0x1010, 0x1020}, {0x1000, 0x1010, 0x1020}, {0x1030},
      {0x1060, 0x1040},         {0x1050},                 {0x1060, 0x1040},         {0x1070},
      {0x1080},                 {0x1090}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(begins(function_parts(image, table, i)), expected[i]) << "entry " << i;
    EXPECT_EQ(image.pdata_functions[primary_entry(image, i)].begin, expected[i].front()) << "entry " << i;
  }
}

// A chain longer than the bound is not followed: the entry stands alone.
TEST(FunctionParts, AChainPastItsBoundStandsAlone) {
  std::vector<Entry> entries{{0x1000, 0x1004, std::nullopt}};
  for (std::size_t i = 1; i <= max_unwind_chain_depth + 1; ++i) {
    entries.push_back({0x1000 + 4 * static_cast<std::uint32_t>(i), 0x1004 + 4 * static_cast<std::uint32_t>(i), i - 1});
  }
  const AnalysisImage image = chained_image(Bytes(4 * entries.size(), 0x90), entries);
  EXPECT_EQ(primary_entry(image, max_unwind_chain_depth), 0u);
  EXPECT_EQ(primary_entry(image, max_unwind_chain_depth + 1), max_unwind_chain_depth + 1);
}

// One function: a head part [0x1000, 0x1010) of the same bytes in both
// builds, then its body of `body` nops and a ret in a part chained to it.
AnalysisImage head_and_body(std::uint32_t body) {
  Bytes code(0x10 + body, 0x90);
  const Bytes head = testing::hex_bytes("55 4883ec20 4889cb 4889c8 4885c9 7400");
  std::ranges::copy(head, code.begin());
  code.back() = 0xc3;
  return chained_image(std::move(code), {{0x1000, 0x1010, std::nullopt}, {0x1010, 0x1010 + body, 0}});
}

LocatorResolution part_answer_at(std::uint32_t rva) {
  LocatorResolution r;
  r.steps.push_back(StepResult{});
  r.steps.back().id = "output";
  r.value = LocatedValue{"module_rva", rva_text(rva), 64, false, rva, std::nullopt};
  r.values = {*r.value};
  r.complete = true;
  return r;
}

// The head parts are alike; only the bodies tell the functions apart.
TEST(FunctionParts, AFunctionIsMeasuredOverAllItsParts) {
  const AnalysisImage source = head_and_body(0x30);
  struct Case {
    const char* what;
    std::uint32_t body;
    std::uint32_t target_rva;
    bool kept;
  };
  const Case cases[] = {
      {"the same body", 0x30, 0x1000, true},
      {"a body grown a little", 0x38, 0x1000, true},
      {"a body many times larger", 0x200, 0x1000, false},
      {"answered in the body part", 0x200, 0x1100, false},
  };
  for (const Case& c : cases) {
    const AnalysisImage target = head_and_body(c.body);
    for (const bool memoised : {false, true}) {
      FunctionExtentMemo memo;
      LocatorResolution r = part_answer_at(c.target_rva);
      ASSERT_TRUE(check_function_extent(source, 0x1000, target, r, memoised ? &memo : nullptr)) << c.what;
      EXPECT_EQ(r.complete, c.kept) << c.what;
      if (c.kept) continue;
      ASSERT_EQ(r.issues.size(), 1u) << c.what;
      EXPECT_EQ(r.issues[0].code, "FUNCTION_EXTENT_MISMATCH") << c.what;
      EXPECT_NE(r.issues[0].reason.find("source [0x1000, 0x1010) and 1 further part 64 bytes"), std::string::npos)
          << r.issues[0].reason;
    }
  }
}

// A window that is the whole head part says nothing of the body: held back
// where the function goes on in a chained part, answered where it does not.
// A window from the head into the body it goes on in stays in its function.
TEST(FunctionParts, AWindowOverAWholePartOfALongerFunctionIsHeldBack) {
  const AnalysisImage chained = head_and_body(0x30);
  AnalysisImage alone = chained;
  alone.pdata_functions[1].unwind = alone.pdata_functions[0].unwind;  // a function of its own
  auto method = [](const std::string& pattern) {
    auto m = locator_method_from_value(testing::parse(
        R"({"id":"m","output":{"kind":"module_rva","width":32,"signed":false},"steps":[{"kind":"bytes","id":"b",)"
        R"("domain":{"kind":"executable"},"pattern":")" + pattern + R"("}]})"));
    EXPECT_TRUE(m.has_value()) << pattern;
    return m ? std::move(*m) : LocatorMethod{};
  };
  const std::string whole = "55 48 83 ec 20 48 89 cb 48 89 c8 48 85 c9 74 ??";
  const std::string inside = "55 48 83 ec 20 48 89 cb 48 89 c8";
  const std::string across = whole + " 90 90 90";
  struct Case {
    const char* what;
    const AnalysisImage* image;
    std::string pattern;
    bool held;
  };
  const Case cases[] = {
      {"the whole head part of a chained function", &chained, whole, true},
      {"part of the head", &chained, inside, false},
      {"the whole of a function of one part", &alone, whole, false},
      {"from the head into the body it goes on in", &chained, across, false},
      {"from a function into the next", &alone, across, true},
  };
  for (const Case& c : cases) {
    testing::MemoryFiles files;
    const Result<LocatorResolution> r = resolve_locator(files, *c.image, method(c.pattern));
    ASSERT_TRUE(r) << c.what << ": " << display_error(r.error());
    EXPECT_EQ(r->complete, !c.held) << c.what;
    const StepResult& last = r->steps.back();
    const auto held = std::ranges::find_if(last.issues, [](const LocatorIssue& i) {
      return i.code == "FUNCTION_LOOKALIKE" && i.reason.find("covers the whole of the part") != std::string::npos;
    });
    const bool past = std::ranges::any_of(last.issues, [](const LocatorIssue& i) {
      return i.reason.find("runs past the function") != std::string::npos;
    });
    EXPECT_EQ(past, c.image == &alone && c.pattern == across) << c.what;
    ASSERT_EQ(held != last.issues.end(), c.held && !past) << c.what;
    if (held == last.issues.end()) continue;
    EXPECT_EQ(held->ranges, (std::vector<RvaRange>{{0x1000, 0x1010}, {0x1010, 0x1040}})) << c.what;
    EXPECT_NE(held->next_action.find("beyond its first part"), std::string::npos) << held->next_action;
  }
}

}  // namespace
}  // namespace kelbrin::analysis
