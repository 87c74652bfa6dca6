// What the readers of the code-search records say when they refuse a
// value: the expected-type texts, the record texts with their element
// counts, the nested shared records (build identity, the two-member module
// identity, RVA ranges, input files) and the declaration order of the
// decoded instruction's array form.
#include <gtest/gtest.h>

#include <string>

#include "analysis/code_xref.h"
#include "analysis/content_search.h"
#include "analysis/instruction_index.h"
#include "analysis/instruction_window.h"
#include "analysis/x86_decoder.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

namespace kelbrin::analysis {
namespace {

using namespace json_records;

json::Value parse_record_text(std::string_view text) {
  auto v = json::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

struct Case {
  const json::RecordBase* record;
  // The member of the record's sample replaced by `value`; empty: `value`
  // is the whole input.
  std::string_view member;
  std::string_view value;
  std::string_view message;  // empty: the input reads
};

void expect_case(const Case& c) {
  SCOPED_TRACE(c.record->name() + " " + std::string(c.member) + " = " + std::string(c.value));
  json::Value input = parse_record_text(c.value);
  if (!c.member.empty()) {
    json::Value sample = c.record->sample();
    sample.as_object().set(std::string(c.member), std::move(input));
    input = std::move(sample);
  }
  auto r = c.record->round_trip(std::move(input));
  if (c.message.empty()) {
    EXPECT_TRUE(r) << r.error().reason;
  } else {
    ASSERT_FALSE(r) << json::to_compact_string(*r);
    EXPECT_EQ(r.error().reason, c.message);
  }
}

TEST(InstructionRecordMessages, DecodedInstructionAndOperand) {
  const json::RecordBase* d = &decoded_instruction_record();
  const json::RecordBase* o = &decoded_operand_record();
  const Case cases[] = {
      {d, "", R"("mov")", R"(invalid type: string "mov", expected struct DecodedInstruction)"},
      {d, "", "{}", "missing field `rva`"},
      {d, "", "[4096]", "invalid length 1, expected struct DecodedInstruction with 20 elements"},
      {d, "", "[4096, 7]", "invalid length 2, expected struct DecodedInstruction with 20 elements"},
      // Declaration order: rva, length, bytes, text, code, mnemonic, operands, ...
      {d, "", R"([4096, 7, "c3", "ret", 1, "Ret", "x"])",
       R"(invalid type: string "x", expected a sequence)"},
      {d, "rva", "-1", "invalid value: integer `-1`, expected u32"},
      {d, "rva", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {d, "rva", "4294967295", ""},
      {d, "length", "7.0", "invalid type: floating point `7.0`, expected u32"},
      {d, "bytes", "195", "invalid type: integer `195`, expected a string"},
      {d, "memoryRva", "null", ""},
      {d, "memoryRva", R"("0x10")", R"(invalid type: string "0x10", expected u32)"},
      {d, "fieldDisplacement", "16", "invalid type: integer `16`, expected a string"},
      {d, "displacementOffset", "-3", "invalid value: integer `-3`, expected u64"},
      {d, "maskOffsets", "[3, -4]", "invalid value: integer `-4`, expected u64"},
      {d, "maskOffsets", "{}", "invalid type: map, expected a sequence"},
      {d, "terminator", "1", "invalid type: integer `1`, expected a boolean"},
      {d, "operands", R"([{"register": "RAX"}])", "missing field `kind`"},
      {d, "operands", "[[]]", "invalid length 0, expected struct DecodedOperand with 3 elements"},
      {o, "kind", R"("Register")", ""},
      {o, "kind", R"("ImmediateX")",
       "unknown variant `ImmediateX`, expected one of `Register`, `NearBranch16`, "
       "`NearBranch32`, `NearBranch64`, `FarBranch16`, `FarBranch32`, `Immediate8`, "
       "`Immediate8_2nd`, `Immediate16`, `Immediate32`, `Immediate64`, `Immediate8to16`, "
       "`Immediate8to32`, `Immediate8to64`, `Immediate32to64`, `MemorySegSI`, `MemorySegESI`, "
       "`MemorySegRSI`, `MemorySegDI`, `MemorySegEDI`, `MemorySegRDI`, `MemoryESDI`, "
       "`MemoryESEDI`, `MemoryESRDI`, `Memory`"},
      {o, "kind", "0", "invalid type: integer `0`, expected a string"},
      {o, "", R"(["Register", "RAX", null, 1])",
       "invalid length 4, expected fewer elements in array"},
  };
  for (const Case& c : cases) expect_case(c);
}

TEST(InstructionRecordMessages, IndexRowsAndShared) {
  const json::RecordBase* index = &analysis_index_record();
  const json::RecordBase* row = &index_instruction_record();
  const json::RecordBase* issue = &analysis_issue_record();
  const json::RecordBase* pdata = &pdata_function_record();
  const Case cases[] = {
      {index, "", "true", "invalid type: boolean `true`, expected struct AnalysisIndex"},
      {index, "identity", R"("Game")",
       R"(invalid type: string "Game", expected struct BuildIdentity)"},
      {index, "identity", R"(["Game", "build-1"])",
       "invalid length 2, expected struct BuildIdentity with 3 elements"},
      // The two-member module identity: other members skipped, `name` missed first.
      {index, "moduleIdentity", R"({"name": "a.exe", "sha256": "x", "bytes": 1})", ""},
      {index, "moduleIdentity", "{}", "missing field `name`"},
      {index, "moduleIdentity", R"({"name": "a.exe"})", "missing field `sha256`"},
      {index, "moduleIdentity", R"({"name": 1, "sha256": "x"})",
       "invalid type: integer `1`, expected a string"},
      {index, "moduleIdentity", R"(["a.exe"])",
       "invalid length 1, expected struct ModuleIdentity with 2 elements"},
      {index, "moduleIdentity", R"(["a.exe", "x", "y"])",
       "invalid length 3, expected fewer elements in array"},
      {index, "moduleIdentity", "7", "invalid type: integer `7`, expected struct ModuleIdentity"},
      {index, "inputClosure", R"([{"file": 5, "sha256": "x"}])",
       "invalid type: integer `5`, expected path string"},
      {index, "inputClosure", R"([["a.dll"]])",
       "invalid length 1, expected struct InputFileIdentity with 2 elements"},
      {index, "gaps", R"([{"start": 1}])", "missing field `end`"},
      {index, "gaps", "[[1]]", "invalid length 1, expected struct RvaRange with 2 elements"},
      {index, "functions", "[[4096, 4160]]",
       "invalid length 2, expected struct PdataFunction with 3 elements"},
      {index, "truncated", "null", "invalid type: null, expected a boolean"},
      {row, "", "[4096, 4096]",
       "invalid length 2, expected struct IndexInstruction with 5 elements"},
      {row, "branchRva", "null", ""},
      {row, "function", "null", "invalid type: null, expected u32"},
      {issue, "", "[]", "invalid length 0, expected struct LocatorIssue with 5 elements"},
      {issue, "ranges", "null", "invalid type: null, expected a sequence"},
      {pdata, "", "[1, 2, 3, 4]", "invalid length 4, expected fewer elements in array"},
      {pdata, "unwind", "-1", "invalid value: integer `-1`, expected u32"},
  };
  for (const Case& c : cases) expect_case(c);
}

TEST(InstructionRecordMessages, SearchResults) {
  const json::RecordBase* window = &inspection_result_record();
  const json::RecordBase* hits = &content_search_result_record();
  const json::RecordBase* hit = &content_hit_record();
  const json::RecordBase* xrefs = &xref_search_result_record();
  const json::RecordBase* xref = &code_reference_record();
  const Case cases[] = {
      {window, "", "[]", "invalid length 0, expected struct InspectionResult with 12 elements"},
      {window, "function", "null", ""},
      {window, "function", "[1, 2]",
       "invalid length 2, expected struct PdataFunction with 3 elements"},
      {window, "sources", "[5]", "invalid type: integer `5`, expected struct AnalysisSource"},
      {window, "coverage", "[]",
       "invalid length 0, expected struct CoverageReport with 6 elements"},
      {window, "instructions", "[1]",
       "invalid type: integer `1`, expected struct DecodedInstruction"},
      {hits, "", R"("hits")",
       R"(invalid type: string "hits", expected struct PatternSearchResult)"},
      {hits, "hits", R"([[".text", 4096]])",
       "invalid length 2, expected struct PatternHit with 3 elements"},
      {hit, "offset", "1.5", "invalid type: floating point `1.5`, expected u32"},
      {xrefs, "", "[]", "invalid length 0, expected struct XrefSearchResult with 8 elements"},
      {xrefs, "xrefs", "[{}]", "missing field `rva`"},
      {xref, "function", "null", ""},
      {xref, "function", R"("0x1000")", R"(invalid type: string "0x1000", expected u32)"},
      {xref, "kind", "[]", "invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) expect_case(c);
}

}  // namespace
}  // namespace kelbrin::analysis
