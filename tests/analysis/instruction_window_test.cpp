#include "analysis/instruction_window.h"

#include <gtest/gtest.h>

#include "analysis/instruction_test_image.h"
#include "json/record_text_writer.h"
#include "json/writer.h"

namespace kelbrin::analysis {
namespace {

using namespace testing;

std::vector<std::uint32_t> window_rvas(const InspectionResult& r) {
  std::vector<std::uint32_t> out;
  for (const DecodedInstruction& d : r.instructions) out.push_back(d.rva);
  return out;
}

TEST(InstructionWindow, ArgumentErrors) {
  AnalysisImage high = fixture_image();
  high.sections.push_back(
      make_test_image({{".high", 0xFFFFFF00, Bytes(0x80, 0x90), true, {}}}, {}).sections.front());
  struct Case {
    std::uint32_t rva;
    std::uint32_t size;
    const char* code;
    const char* message;
  };
  const std::vector<Case> cases = {
      {0x1000, 0, "ANALYSIS_LIMIT", "inspect size 1..1 MiB"},
      {0x1000, 1'048'577, "ANALYSIS_LIMIT", "inspect size 1..1 MiB"},
      {0x5000, 16, "RVA_NOT_CAPTURED", "section unavailable"},
      {0xFFFFFFF0, 0x100, "RVA_NOT_CAPTURED", "section unavailable"},
      {0xFFFFFF10, 0x100, "RANGE_INVALID", "inspect overflow"},
  };
  for (const Case& c : cases) {
    auto result = inspect_instructions(high, c.rva, c.size, 32);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
  }
  for (std::uint32_t size : {1u, 1'048'576u}) {
    EXPECT_TRUE(inspect_instructions(high, 0x1000, size, 32)) << size;
  }
}

TEST(InstructionWindow, Windows) {
  struct Case {
    const char* name;
    AnalysisImage input;
    std::uint32_t rva;
    std::uint32_t size;
    std::uint64_t max;
    std::vector<std::uint32_t> rvas;
    const char* bytes;
    const char* boundary;
    bool has_function;
    bool truncated;
    std::vector<RvaRange> coverage_gaps;
  };
  const std::vector<Case> cases = {
      {"function start",
       fixture_image(),
       f2,
       128,
       32,
       {0x1008, 0x100d, 0x1012},
       "e8f3ffffffe8eeffffffc3",
       "pdata-function-start",
       true,
       false,
       {}},
      {"inside a function",
       fixture_image(),
       0x100d,
       128,
       32,
       {0x100d, 0x1012},
       "e8eeffffffc3",
       "caller-supplied",
       true,
       false,
       {}},
      {"size cut",
       fixture_image(),
       f1,
       4,
       32,
       {0x1000, 0x1001},
       "554889e5",
       "pdata-function-start",
       true,
       false,
       {}},
      {"instruction limit",
       fixture_image(),
       f1,
       128,
       2,
       {0x1000, 0x1001},
       "554889e55dc3cccc",
       "pdata-function-start",
       true,
       true,
       {}},
      {"data section",
       fixture_image(),
       0x2004,
       8,
       32,
       {},
       "4141414141414141",
       "caller-supplied",
       false,
       false,
       {}},
      {"second half missing",
       fixture_image(std::vector<RvaRange>{{f1, 0x1004}, {f2, text_end}}),
       f1,
       128,
       32,
       {0x1000, 0x1001},
       "554889e5",
       "pdata-function-start",
       true,
       true,
       {{0x1004, f2}}},
      {"start missing",
       fixture_image(std::vector<RvaRange>{{f2, text_end}}),
       f1,
       128,
       32,
       {},
       "",
       "pdata-function-start",
       true,
       true,
       {{f1, f2}}},
  };
  for (const Case& c : cases) {
    auto result = inspect_instructions(c.input, c.rva, c.size, c.max);
    ASSERT_TRUE(result) << c.name << ": " << display_error(result.error());
    EXPECT_EQ(window_rvas(*result), c.rvas) << c.name;
    EXPECT_EQ(result->bytes, c.bytes) << c.name;
    EXPECT_EQ(result->boundary, c.boundary) << c.name;
    EXPECT_EQ(result->function.has_value(), c.has_function) << c.name;
    EXPECT_EQ(result->truncated, c.truncated) << c.name;
    EXPECT_EQ(result->coverage.gaps, c.coverage_gaps) << c.name;
  }
}

TEST(InstructionWindow, InstructionCutByTheWindowEnd) {
  // f2 is call; call; ret: a 7-byte window cuts the second call.
  auto cut = inspect_instructions(fixture_image(), f2, 7, 32);
  ASSERT_TRUE(cut) << display_error(cut.error());
  EXPECT_EQ(window_rvas(*cut), std::vector<std::uint32_t>{f2});
  EXPECT_EQ(cut->bytes, "e8f3ffffffe8ee");
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->next_rva, std::optional<std::uint32_t>(0x100d));
  // A window that cannot hold its first instruction cannot advance: it
  // names no continuation (its own start would loop a pager) but says why,
  // with the range, whether the window's size or the function's .pdata end
  // cuts it.
  const AnalysisImage cut_function = testing::make_test_image(
      {{".text", 0x1000, testing::hex_bytes("e8 00 00 00 00 c3"), true, std::nullopt}},
      {{0x1000, 0x1003, 0}});
  struct Stuck {
    const char* name;
    const AnalysisImage& image;
    std::uint32_t rva, size, end;
    std::string_view reason_tail, next_action;
  };
  const Stuck stuck[] = {
      {"window size", fixture_image(), f2, 3, f2 + 3, cut_by_window_message,
       next_action_window_cut},
      {".pdata end", cut_function, 0x1000, 128, 0x1003, cut_by_function_message,
       next_action_function_cut},
  };
  for (const Stuck& c : stuck) {
    SCOPED_TRACE(c.name);
    auto none = inspect_instructions(c.image, c.rva, c.size, 32);
    ASSERT_TRUE(none) << display_error(none.error());
    EXPECT_TRUE(none->instructions.empty());
    EXPECT_TRUE(none->truncated);
    EXPECT_FALSE(none->next_rva);
    ASSERT_EQ(none->issues.size(), 1u);
    const AnalysisIssue& issue = none->issues.front();
    EXPECT_EQ(issue.code, "DECODE_INVALID");
    EXPECT_EQ(issue.reason, "invalid/truncated instruction at " + json::hex_address(c.rva) +
                                std::string(c.reason_tail));
    EXPECT_EQ(issue.ranges, (std::vector<RvaRange>{{c.rva, c.end}}));
    EXPECT_EQ(issue.next_action, c.next_action);
    auto value = inspection_result_to_value(*none);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->as_object().find("nextRva"), nullptr);
    const json::Value* issues = value->as_object().find("issues");
    ASSERT_NE(issues, nullptr);
    EXPECT_EQ(issues->as_array().at(0).find("code")->as_string(), "DECODE_INVALID");
  }
  // The default 128-byte window over a longer function: 125 one-byte nops,
  // then a call over bytes 125..129.
  Bytes code(125, 0x90);
  const Bytes tail = testing::hex_bytes("e8 00 00 00 00 c3");
  code.insert(code.end(), tail.begin(), tail.end());
  const AnalysisImage long_function =
      testing::make_test_image({{".text", 0x1000, code, true, std::nullopt}},
                               {{0x1000, 0x1000 + static_cast<std::uint32_t>(code.size()), 0}});
  auto window = inspect_instructions(long_function, 0x1000, 128, 1000);
  ASSERT_TRUE(window) << display_error(window.error());
  EXPECT_EQ(window->instructions.size(), 125u);
  EXPECT_TRUE(window->truncated);
  EXPECT_EQ(window->next_rva, std::optional<std::uint32_t>(0x107d));
  auto written = inspection_result_to_value(*window);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->as_object().find("nextRva")->as_u64(), 0x107du);
  EXPECT_EQ(written->as_object().find("issues"), nullptr);
  // Complete windows name no continuation.
  auto whole = inspect_instructions(fixture_image(), f2, 128, 32);
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->truncated);
  EXPECT_FALSE(whole->next_rva);
}

TEST(InstructionWindow, DecodeErrorsPassThrough) {
  // A window that starts inside a call meets FF /7, which is no instruction.
  auto result = inspect_instructions(fixture_image(), 0x1009, 128, 32);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "DECODE_INVALID");
  EXPECT_EQ(result.error().message, "invalid/truncated instruction at 0x1009");
  auto limit = inspect_instructions(fixture_image(), f1, 16, 0);
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().code, "DECODE_LIMIT");
  // In a data section the instruction limit is never looked at.
  EXPECT_TRUE(inspect_instructions(fixture_image(), 0x2000, 16, 0));
}

// A window written as its instructions are decoded again is the very
// document of the whole result, in both forms: long windows over several
// batches, windows cut by their limit or end (with `nextRva`), a window in
// data, and one too short for its first instruction.
TEST(InstructionWindow, StreamedWindowIsTheWholeDocument) {
  const AnalysisImage nops = testing::make_test_image(
      {{".text", 0x1000, Bytes(10'000, 0x90), true, std::nullopt}}, {{0x1000, 0x1000 + 10'000, 0}});
  struct Case {
    const char* name;
    const AnalysisImage& input;
    std::uint32_t rva;
    std::uint32_t size;
    std::uint64_t max;
  };
  const AnalysisImage fixture = fixture_image();
  const std::vector<Case> cases = {
      {"long window", nops, 0x1000, 10'000, 1'000'000},
      {"cut by its limit", nops, 0x1001, 10'000, 9'000},
      {"cut by its end", fixture, f2, 7, 32},
      {"too short", fixture, f2, 3, 32},
      {"in data", fixture, 0x2000, 16, 32},
      {"whole function", fixture, f2, 128, 32},
  };
  struct Collect final : json::TextSink {
    std::string text;
    void put(std::string_view piece) override { text += piece; }
  };
  for (const Case& c : cases) {
    auto whole = inspect_instructions(c.input, c.rva, c.size, c.max);
    ASSERT_TRUE(whole) << c.name;
    auto value = inspection_result_to_value(*whole);
    ASSERT_TRUE(value) << c.name;
    json::mend_invalid_utf8(*value);
    auto plan = plan_inspection(c.input, c.rva, c.size, c.max);
    ASSERT_TRUE(plan) << c.name;
    EXPECT_TRUE(plan->result.instructions.empty());
    EXPECT_EQ(plan->count, whole->instructions.size()) << c.name;
    for (const json::TextForm& form : {json::pretty_output_form, json::compact_output_form}) {
      Collect sink;
      ASSERT_TRUE(stream_inspection(*plan, form, sink)) << c.name;
      EXPECT_EQ(sink.text, form.layout == json::TextLayout::compact
                               ? json::to_compact_string(*value)
                               : json::to_pretty_string(*value))
          << c.name;
    }
  }
}

TEST(InstructionWindow, DocumentForm) {
  auto result = inspect_instructions(fixture_image(), f2, 128, 32);
  ASSERT_TRUE(result);
  auto written = inspection_result_to_value(*result);
  ASSERT_TRUE(written) << written.error().message;
  const json::Value& v = *written;
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"boundary", "bytes", "coverage", "function", "identity",
                                            "inputClosure", "instructions", "moduleIdentity", "rva",
                                            "section", "sources", "truncated"}));
  const json::Object& function = v.as_object().find("function")->as_object();
  EXPECT_EQ(function.find("begin")->as_u64(), f2);
  EXPECT_EQ(function.find("unwind")->as_u64(), 0x3008u);
  EXPECT_EQ(v.as_object().find("instructions")->as_array().size(), 3u);
}

}  // namespace
}  // namespace kelbrin::analysis
