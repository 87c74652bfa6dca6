#include "analysis/instruction_index.h"

#include <gtest/gtest.h>

#include "analysis/instruction_forms.h"
#include "analysis/instruction_test_image.h"
#include "analysis/pe_test_support.h"
#include "json/record_text_writer.h"
#include "json/writer.h"

namespace kelbrin::analysis {
namespace {

using namespace testing;

std::vector<std::uint32_t> rvas_of(const AnalysisIndex& index) {
  std::vector<std::uint32_t> out;
  for (const IndexInstruction& i : index.instructions) out.push_back(i.rva);
  return out;
}

TEST(InstructionIndex, BudgetTable) {
  struct Case {
    std::uint64_t max;
    std::size_t instructions;
    std::vector<RvaRange> gaps;
    bool truncated;
  };
  const std::vector<Case> cases = {
      {1000, 11, {}, false},          {11, 11, {}, false},
      {6, 6, {{f2, text_end}}, true},  // f1 ends exactly at the budget
      {7, 7, {{f2, text_end}}, true},  // f2 cut after one instruction
      {1, 1, {{f1, text_end}}, true},  // only the first instruction
      {10'000'000, 11, {}, false},
  };
  for (const Case& c : cases) {
    auto index = index_instructions(fixture_image(), c.max);
    ASSERT_TRUE(index) << c.max;
    EXPECT_EQ(index->instructions.size(), c.instructions) << c.max;
    EXPECT_EQ(index->gaps, c.gaps) << c.max;
    EXPECT_EQ(index->truncated, c.truncated) << c.max;
    EXPECT_EQ(index->complete, !c.truncated) << c.max;
    EXPECT_TRUE(index->issues.empty());
  }
}

TEST(InstructionIndex, LimitErrors) {
  for (std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{10'000'001}}) {
    auto index = index_instructions(fixture_image(), bad);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error().code, "INDEX_LIMIT");
    EXPECT_EQ(index.error().message, "maxInstructions must be 1..10000000");
  }
}

TEST(InstructionIndex, EntriesCarryFunctionCodeAndTargets) {
  auto index = index_instructions(fixture_image(), 100);
  ASSERT_TRUE(index);
  EXPECT_EQ(rvas_of(*index),
            (std::vector<std::uint32_t>{0x1000, 0x1001, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008,
                                        0x100d, 0x1012, 0x1013, 0x101a}));
  const IndexInstruction& call = index->instructions[6];
  EXPECT_EQ(call, (IndexInstruction{0x1008, f2, *instruction_form_code("Call", "w64"), std::nullopt,
                                    0x1000}));
  const IndexInstruction& load = index->instructions[9];
  EXPECT_EQ(load, (IndexInstruction{0x1013, f3, *instruction_form_code("Mov", "w64"), 0x2000,
                                    std::nullopt}));
  EXPECT_EQ(index->functions, fixture_functions());
}

TEST(InstructionIndex, FailedFunctionsBecomeGapsAndIssues) {
  // f2 unreadable (a missing page) and, in a second input, f3 cut short.
  auto unreadable =
      index_instructions(fixture_image(std::vector<RvaRange>{{f1, f2}, {f3, text_end}}), 100);
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->gaps, (std::vector<RvaRange>{{f2, f3}}));
  ASSERT_EQ(unreadable->issues.size(), 1u);
  EXPECT_EQ(unreadable->issues[0],
            (AnalysisIssue{"RVA_COVERAGE_UNKNOWN",
                           "index",
                           "requested bytes include absent section/page",
                           {{f2, f3}},
                           "supply function bytes or preserve the missing-page observation"}));
  EXPECT_FALSE(unreadable->truncated);
  EXPECT_FALSE(unreadable->complete);
  EXPECT_EQ(unreadable->instructions.size(), 8u);

  AnalysisImage cut = fixture_image();
  cut.pdata_functions[2].end = f3 + 5;  // ends inside the 7-byte mov
  auto undecodable = index_instructions(cut, 100);
  ASSERT_TRUE(undecodable);
  ASSERT_EQ(undecodable->issues.size(), 1u);
  EXPECT_EQ(undecodable->issues[0],
            (AnalysisIssue{"DECODE_INVALID",
                           "index",
                           "invalid/truncated instruction at 0x1013",
                           {{f3, f3 + 5}},
                           "verify this function's raw bytes and decoding boundaries"}));
  // The failed function and the uncovered tail after it merge into one gap.
  EXPECT_EQ(undecodable->gaps, (std::vector<RvaRange>{{f3, text_end}}));

  // Two adjacent failed functions: one merged gap, two issues.
  AnalysisImage both = fixture_image(std::vector<RvaRange>{{f1, f2}, {f3, text_end}});
  both.pdata_functions[2].end = f3 + 5;
  auto merged = index_instructions(both, 100);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->gaps, (std::vector<RvaRange>{{f2, text_end}}));
  EXPECT_EQ(merged->issues.size(), 2u);
}

TEST(InstructionIndex, CoverageAndCompleteness) {
  AnalysisImage none = fixture_image();
  none.pdata_functions.clear();
  auto no_functions = index_instructions(none, 100);
  ASSERT_TRUE(no_functions);
  EXPECT_TRUE(no_functions->instructions.empty());
  EXPECT_EQ(no_functions->gaps, (std::vector<RvaRange>{{0x1000, text_end}}));
  EXPECT_FALSE(no_functions->complete);

  AnalysisImage data_only = make_test_image({{".data", 0x2000, Bytes(16, 0), false, {}}}, {});
  auto nothing_to_index = index_instructions(data_only, 100);
  ASSERT_TRUE(nothing_to_index);
  EXPECT_TRUE(nothing_to_index->complete);

  auto unauthenticated = index_instructions(fixture_image(std::nullopt, false), 100);
  ASSERT_TRUE(unauthenticated);
  EXPECT_TRUE(unauthenticated->gaps.empty());
  EXPECT_FALSE(unauthenticated->complete);
}

TEST(InstructionIndex, OneFunctionBeyondTheDecoderLimit) {
  const std::uint32_t length = 1'000'001;
  AnalysisImage big = make_test_image({{".text", 0x1000, Bytes(length, 0x90), true, {}}},
                                      {{0x1000, 0x1000 + length, 0}});
  auto index = index_instructions(big, 5'000'000);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->instructions.size(), 1'000'000u);
  EXPECT_EQ(index->gaps, (std::vector<RvaRange>{{0x1000, 0x1000 + length}}));
  EXPECT_TRUE(index->truncated);
}

// Functions of 200 ten-byte loads and a return over several pieces of
// parallel work, with unreadable functions, functions cut off inside their
// second instruction, and functions that do not decode at all among them.
struct ManyFunctions {
  AnalysisImage image;
  std::uint32_t late_cut = 0;  // a function that fails at its second instruction
};

inline constexpr std::uint32_t loads_per_function = 200;

ManyFunctions many_functions() {
  Bytes body;
  for (std::uint32_t k = 0; k < loads_per_function; ++k) {
    const Bytes load = hex_bytes("48b8 0102030405060708");  // mov rax, imm64
    body.insert(body.end(), load.begin(), load.end());
  }
  body.push_back(0xc3);
  const auto size = static_cast<std::uint32_t>(body.size());
  const std::uint32_t count = 4 * index_piece_code_bytes / size + 3;
  Bytes code;
  std::vector<PdataFunction> functions;
  std::vector<RvaRange> known;
  ManyFunctions out;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t begin = 0x1000 + i * size;
    code.insert(code.end(), body.begin(), body.end());
    PdataFunction f{begin, begin + size, 0x100 + i};
    if (i % 7 == 2 || i == count / 2) f.end = begin + 15;  // inside the second load
    if (i == count / 2) out.late_cut = begin;
    if (i % 11 == 5) f.end = begin + 5;  // inside the first load
    functions.push_back(f);
    if (i % 13 == 6) continue;  // on a missing page
    if (!known.empty() && known.back().end == begin) {
      known.back().end = begin + size;
    } else {
      known.push_back({begin, begin + size});
    }
  }
  out.image = make_test_image({{".text", 0x1000, code, true, known}}, functions);
  return out;
}

TEST(InstructionIndex, EveryWorkerCountGivesTheSameIndex) {
  ManyFunctions many = many_functions();
  auto whole = index_instructions(many.image, 10'000'000, 1);
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->issues.size(), 20u);
  // Budgets: everything, none past the first instruction, one ending on a
  // function's last instruction, one cutting a function in a later piece,
  // and one that leaves a function failing at its second instruction just
  // the first (decoded ahead, it failed; under the budget it succeeds).
  std::vector<std::uint64_t> budgets = {10'000'000, 1, loads_per_function + 1,
                                        whole->instructions.size() / 2 + 1};
  for (std::size_t i = 0; i < whole->instructions.size(); ++i) {
    if (whole->instructions[i].rva >= many.late_cut) {
      budgets.push_back(i + 1);
      break;
    }
  }
  for (std::uint64_t budget : budgets) {
    auto one = index_instructions(many.image, budget, 1);
    ASSERT_TRUE(one) << budget;
    for (std::size_t workers : {3u, 8u}) {
      auto several = index_instructions(many.image, budget, workers);
      ASSERT_TRUE(several) << budget << " " << workers;
      EXPECT_EQ(several->instructions, one->instructions) << budget << " " << workers;
      EXPECT_EQ(several->gaps, one->gaps) << budget << " " << workers;
      EXPECT_EQ(several->issues, one->issues) << budget << " " << workers;
      EXPECT_EQ(several->truncated, one->truncated) << budget << " " << workers;
      EXPECT_EQ(*analysis_index_to_text(*several, json::compact_output_form),
                *analysis_index_to_text(*one, json::compact_output_form))
          << budget << " " << workers;
    }
  }
  // The late-cut function under the budget that reaches it with one left.
  auto cut = index_instructions(many.image, budgets.back(), 4);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->instructions.back().rva, many.late_cut);
  EXPECT_TRUE(cut->truncated);
}

// A function longer than a run is listed a run at a time: the index lists
// what the function's full decode keeps, in order, cut anywhere by the
// budget, whatever the workers.
TEST(InstructionIndex, LongFunctionsAreListedRunByRun) {
  Bytes code(10'000, 0x90);  // a linear function of 10,001 instructions
  code.push_back(0xc3);
  const auto second = static_cast<std::uint32_t>(0x1000 + code.size());
  const Bytes jump = hex_bytes("eb04 ffffffff");  // then one that jumps over bad bytes
  code.insert(code.end(), jump.begin(), jump.end());
  code.insert(code.end(), 6'000, 0x90);
  code.push_back(0xc3);
  const auto end = static_cast<std::uint32_t>(0x1000 + code.size());
  const AnalysisImage image = make_test_image({{".text", 0x1000, code, true, {}}},
                                              {{0x1000, second, 0}, {second, end, 0}});
  std::vector<std::pair<std::uint32_t, InstructionFacts>> expected;
  for (const PdataFunction& f : image.pdata_functions) {
    auto decoded = decode_function_code(image, f);
    ASSERT_TRUE(decoded);
    for (const InstructionFacts& i : decoded->instructions) expected.emplace_back(f.begin, i);
  }
  ASSERT_EQ(expected.size(), 10'001u + 6'002u);
  for (std::uint64_t budget : {std::uint64_t{10'000'000}, std::uint64_t{code_run_instructions},
                               std::uint64_t{code_run_instructions + 1}, std::uint64_t{10'002},
                               std::uint64_t{13'000}}) {
    for (std::size_t workers : {1u, 3u}) {
      auto index = index_instructions(image, budget, workers);
      ASSERT_TRUE(index);
      const std::size_t listed = std::min<std::size_t>(budget, expected.size());
      ASSERT_EQ(index->instructions.size(), listed) << budget;
      for (std::size_t k = 0; k < listed; ++k) {
        const auto& [function, i] = expected[k];
        const IndexInstruction want{i.rva, function, i.code, i.memory_rva, i.branch_rva};
        ASSERT_EQ(index->instructions[k], want) << budget << " " << k;
      }
      EXPECT_EQ(index->truncated, listed < expected.size());
    }
  }
}

struct CollectText final : json::TextSink {
  std::string text;
  std::size_t pieces = 0;
  std::size_t stop_after = 0;  // pieces taken before it stops; 0: never
  void put(std::string_view piece) override {
    text += piece;
    ++pieces;
  }
  bool stopped() const override { return stop_after != 0 && pieces >= stop_after; }
};

// The document written as its instructions are decoded again is the very
// document built whole, in both forms, whatever the budget and the workers;
// the plan holds none of the instructions.
TEST(InstructionIndex, StreamedDocumentIsTheWholeDocument) {
  ManyFunctions many = many_functions();
  many.image.identity.buildKey = "wine\xff@8";  // mended in both
  auto whole = index_instructions(many.image, 10'000'000, 1);
  ASSERT_TRUE(whole);
  for (std::uint64_t budget : {std::uint64_t{10'000'000}, std::uint64_t{1},
                               std::uint64_t{whole->instructions.size() / 2 + 1}}) {
    auto expected = index_instructions(many.image, budget, 1);
    ASSERT_TRUE(expected);
    auto value = analysis_index_to_value(*expected);
    ASSERT_TRUE(value);
    json::mend_invalid_utf8(*value);
    for (std::size_t workers : {1u, 3u}) {
      auto plan = plan_index(many.image, budget, workers);
      ASSERT_TRUE(plan);
      EXPECT_TRUE(plan->index.instructions.empty());
      EXPECT_EQ(plan->instruction_count, expected->instructions.size());
      for (const json::TextForm& form : {json::pretty_output_form, json::compact_output_form}) {
        CollectText sink;
        ASSERT_TRUE(stream_analysis_index(many.image, *plan, form, sink, workers));
        EXPECT_EQ(sink.text, form.layout == json::TextLayout::compact
                                 ? json::to_compact_string(*value)
                                 : json::to_pretty_string(*value))
            << budget << " " << workers;
        if (budget == 10'000'000) {
          EXPECT_GT(sink.pieces, 1u);
        }
      }
    }
  }
  // A sink that stops takes little more: the rest is not decoded for it.
  auto plan = plan_index(many.image, 10'000'000, 3);
  ASSERT_TRUE(plan);
  CollectText stopping;
  stopping.stop_after = 1;
  ASSERT_TRUE(stream_analysis_index(many.image, *plan, json::compact_output_form, stopping, 3));
  EXPECT_LE(stopping.pieces, 2u);
}

// A refusal of the document's other members comes before any of it.
TEST(InstructionIndex, StreamedDocumentRefusesBeforeItsFirstByte) {
  ManyFunctions many = many_functions();
  many.image.input_closure.push_back({std::filesystem::path("bad\xff.dll"), std::string(64, 'a')});
  auto plan = plan_index(many.image, 10'000'000, 2);
  ASSERT_TRUE(plan);
  CollectText sink;
  auto refused = stream_analysis_index(many.image, *plan, json::compact_output_form, sink, 2);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(sink.text, "");
}

TEST(InstructionIndex, HashRecheckComesFirst) {
  MemoryFiles files;
  AnalysisImage image = fixture_image();
  auto checked = build_analysis_index(files, image, 100);
  ASSERT_TRUE(checked) << display_error(checked.error());
  EXPECT_EQ(checked->instructions.size(), 11u);
  image.sections[0].mutable_bytes()[0] ^= 1;  // held bytes no longer match their digest
  auto index = build_analysis_index(files, image, 0);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().code, "INPUT_HASH_MISMATCH");
}

TEST(InstructionIndex, DocumentForm) {
  auto index =
      index_instructions(fixture_image(std::vector<RvaRange>{{f1, f2}, {f3, text_end}}), 100);
  ASSERT_TRUE(index);
  auto written = analysis_index_to_value(*index);
  ASSERT_TRUE(written) << written.error().message;
  const json::Value& doc = *written;
  const json::Object& o = doc.as_object();
  std::vector<std::string> keys;
  for (const auto& m : o) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"complete", "functions", "gaps", "identity",
                                            "inputClosure", "instructions", "issues",
                                            "moduleIdentity", "schema", "truncated"}));
  EXPECT_EQ(o.find("schema")->as_string(), "kelbrin.analysis-index.v2");
  const json::Object& first = o.find("instructions")->as_array()[0].as_object();
  EXPECT_TRUE(first.find("memoryRva")->is_null());
  EXPECT_TRUE(first.find("branchRva")->is_null());
  EXPECT_EQ(first.size(), 5u);
  const json::Object& issue = o.find("issues")->as_array()[0].as_object();
  EXPECT_EQ(issue.find("nextAction")->as_string(),
            "supply function bytes or preserve the missing-page observation");
  EXPECT_EQ(issue.find("ranges")->as_array().size(), 1u);
}

TEST(InstructionIndex, TextFormsAreTheBytesOfTheDocumentValue) {
  // Gaps, issues, both targets present and absent, and a build key that is
  // not UTF-8 (mended in the output as the command line mends values).
  auto index =
      index_instructions(fixture_image(std::vector<RvaRange>{{f1, f2}, {f3, text_end}}), 100);
  ASSERT_TRUE(index);
  index->identity.buildKey = "wine\xff@8";
  auto value = analysis_index_to_value(*index);
  ASSERT_TRUE(value) << value.error().message;
  json::mend_invalid_utf8(*value);
  const auto pretty = analysis_index_to_text(*index, json::pretty_output_form);
  const auto compact = analysis_index_to_text(*index, json::compact_output_form);
  ASSERT_TRUE(pretty && compact);
  EXPECT_EQ(*pretty, json::to_pretty_string(*value));
  EXPECT_EQ(*compact, json::to_compact_string(*value));
  // Streamed in pieces, and written into a block that held a longer text.
  struct Collect final : json::TextSink {
    std::string text;
    void put(std::string_view piece) override { text += piece; }
  } streamed;
  ASSERT_TRUE(analysis_index_to_text(*index, json::pretty_output_form, streamed));
  EXPECT_EQ(streamed.text, *pretty);
  std::string reused = *pretty + *pretty;
  ASSERT_TRUE(analysis_index_to_text(*index, json::compact_output_form, reused));
  EXPECT_EQ(reused, *compact);

  index->input_closure.push_back({std::filesystem::path("bad\xff.dll"), std::string(64, 'a')});
  const auto refused = analysis_index_to_text(*index, json::compact_output_form);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, analysis_index_to_value(*index).error().code);
  EXPECT_EQ(refused.error().message, "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace kelbrin::analysis
