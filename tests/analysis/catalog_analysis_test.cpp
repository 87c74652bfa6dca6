// What the analysis writers produce, validated against the schema catalog by
// kind: the address map, the corroboration and the instruction index as
// their writers emit them, and analysis-input manifests that the field
// check accepts.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/address_map.h"
#include "analysis/analysis_input_document.h"
#include "analysis/corroboration.h"
#include "analysis/coverage.h"
#include "analysis/instruction_index.h"
#include "core/error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "schema/document_validation.h"

namespace kelbrin::analysis {
namespace {

const std::string digest_a(64, 'a');
const std::string digest_b(64, 'b');

json::Value parse(std::string_view text) {
  Result<json::Value> v = json::parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

// Writers answer the document, or a failure when a value cannot be written.
json::Value written(json::Value document) { return document; }
json::Value written(Result<json::Value> document) {
  EXPECT_TRUE(document) << document.error().code << ": " << document.error().message;
  return document ? std::move(*document) : json::Value();
}

std::string problems(const Result<void>& r) {
  if (r) return "";
  return r.error().code + ": " + r.error().message + " " +
         json::to_compact_string(r.error().details);
}

#define EXPECT_VALID(document, kind)                                                            \
  do {                                                                                          \
    const Result<void> validated = schema::validate_document(document, kind);                   \
    EXPECT_TRUE(validated) << problems(validated) << "\n" << json::to_compact_string(document); \
  } while (false)

BuildIdentity build() {
  return BuildIdentity{.product = "wow", .buildKey = "11.0.2.56421", .executableSha256 = digest_a};
}

ModuleIdentity wow_module() { return ModuleIdentity{.name = "Wow.exe", .sha256 = digest_a}; }

AnalysisSource disk_source() {
  return AnalysisSource{.kind = "disk",
                        .capture_id = std::nullopt,
                        .module_base = "0x140000000",
                        .process_instance = json::Value(),
                        .atomic = false};
}

AnalysisSource runtime_source() {
  return AnalysisSource{
      .kind = "runtime",
      .capture_id = "capture-2024-12-11",
      .module_base = "0x7ff6a0000000",
      .process_instance = parse(R"({"pid":4242,"instance":"4242:1","alive":true})"),
      .atomic = false};
}

CoverageReport window_coverage(bool with_gap) {
  CoverageReport report;
  report.requested_domain = {RvaRange{.start = 0x1000, .end = 0x1080}};
  if (with_gap) {
    report.examined = {RvaRange{.start = 0x1000, .end = 0x1040}};
    report.gaps = {RvaRange{.start = 0x1040, .end = 0x1080}};
    report.scope_complete = false;
    report.candidate_validation_complete = false;
    report.unavailable_sections = {".tls"};
  } else {
    report.examined = report.requested_domain;
  }
  return report;
}

Corroboration window_corroboration(LoadRule rule) {
  Corroboration record;
  record.identity = build();
  record.module_identity = wow_module();
  record.disk_sources = {disk_source()};
  record.runtime_sources = {runtime_source()};
  record.rule = std::move(rule);
  ComparisonWindow same{.range = RvaRange{.start = 0x1000, .end = 0x1004},
                        .compared = {RvaRange{.start = 0x1000, .end = 0x1004}},
                        .gaps = {},
                        .gap_details = {},
                        .differences = {},
                        .transformations = {},
                        .disk_bytes = "48895c24",
                        .runtime_bytes = "48895c24",
                        .equal = true};
  ComparisonWindow rebased{
      .range = RvaRange{.start = 0x2000, .end = 0x2010},
      .compared = {RvaRange{.start = 0x2000, .end = 0x2008}},
      .gaps = {RvaRange{.start = 0x2008, .end = 0x2010}},
      .gap_details = {parse(R"({"gap":{"start":"0x2008","end":"0x2010","reason":"unreadable"},)"
                            R"("section":".data","sectionRva":8192})")},
      .differences = {RvaRange{.start = 0x2004, .end = 0x2008}},
      .transformations = {"dir64-rebase"},
      .disk_bytes = "0010004001000000",
      .runtime_bytes = "00100000f67f0000",
      .equal = false};
  record.windows = {same, rebased};
  return record;
}

TEST(CatalogAnalysis, CorroborationIsACorroboration) {
  const LoadRule rules[] = {ExactRule{}, Dir64Rule{.runtime_base = 0x7ff6a0000000}};
  for (const LoadRule& rule : rules)
    EXPECT_VALID(written(corroboration_to_value(window_corroboration(rule))), "corroboration");
}

AddressMap runtime_map() {
  AddressMap map;
  map.identity = build();
  map.module_identity = wow_module();
  map.from = "runtime-va";
  map.input_value = "0x7ff6a0001000";
  map.point = MapPoint{.rva = 0x1000,
                       .file_offset = "0x400",
                       .file_offset_reason = std::nullopt,
                       .disk_va = "0x140001000",
                       .runtime_va = "0x7ff6a0001000"};
  map.range = RvaRange{.start = 0x1000, .end = 0x1080};
  map.disk_coverage = window_coverage(false);
  map.runtime_coverage = window_coverage(true);
  map.runtime_sources = {runtime_source()};
  map.runtime_base_source = RuntimeBaseSource{
      .field = std::string(runtime_base_field),
      .module_base = "0x7ff6a0000000",
      .captures = {BaseCapture{.capture_id = "capture-2024-12-11",
                               .process_instance = runtime_source().process_instance,
                               .module_base = "0x7ff6a0000000"}},
      .reason = std::nullopt};
  map.requested_rule = Dir64Rule{.runtime_base = 0x7ff6a0000000};
  map.comparison_issue = new_error("RELOCATION_WINDOW_PARTIAL", "window cuts a relocation slot");
  map.corroboration = window_corroboration(ExactRule{});
  map.input_closure = {
      InputFileIdentity{.file = "captures/Wow.exe/manifest.json", .sha256 = digest_b},
      InputFileIdentity{.file = "D:/wow/Wow.exe", .sha256 = digest_a}};
  return map;
}

TEST(CatalogAnalysis, AddressMapIsAnAddressMap) {
  EXPECT_VALID(written(address_map_to_value(runtime_map())), "address-map");
  // Disk only: no runtime view, no base, the offset missing with its reason.
  AddressMap disk = runtime_map();
  disk.from = "file-offset";
  disk.input_value = "0x0";
  disk.point =
      MapPoint{.rva = 0,
               .file_offset = std::nullopt,
               .file_offset_reason = error_with_details(
                   new_error("RVA_NOT_IN_FILE", "RVA has no file offset"), parse(R"({"rva":0})")),
               .disk_va = "0x140000000",
               .runtime_va = std::nullopt};
  disk.runtime_coverage.reset();
  disk.runtime_sources.clear();
  disk.runtime_base_source = RuntimeBaseSource{
      .field = std::string(runtime_base_field),
      .module_base = std::nullopt,
      .captures = {},
      .reason = new_error("RUNTIME_INPUT_REQUIRED", "a runtime input is required")};
  disk.requested_rule = ExactRule{};
  disk.comparison_issue.reset();
  disk.corroboration.reset();
  EXPECT_VALID(written(address_map_to_value(disk)), "address-map");
}

TEST(CatalogAnalysis, InstructionIndexIsAnAnalysisIndex) {
  AnalysisIndex index;
  index.identity = build();
  index.module_identity = wow_module();
  index.input_closure = {InputFileIdentity{.file = "D:/wow/Wow.exe", .sha256 = digest_a}};
  index.functions = {PdataFunction{.begin = 0x1000, .end = 0x1040, .unwind = 0x5000},
                     PdataFunction{.begin = 0x1040, .end = 0x1100, .unwind = 0x5008}};
  index.instructions = {IndexInstruction{.rva = 0x1000,
                                         .function = 0x1000,
                                         .code = 17,
                                         .memory_rva = std::nullopt,
                                         .branch_rva = std::nullopt},
                        IndexInstruction{.rva = 0x1004,
                                         .function = 0x1000,
                                         .code = 231,
                                         .memory_rva = 0x3010,
                                         .branch_rva = std::nullopt},
                        IndexInstruction{.rva = 0x100b,
                                         .function = 0x1000,
                                         .code = 52,
                                         .memory_rva = std::nullopt,
                                         .branch_rva = 0x1040}};
  index.gaps = {RvaRange{.start = 0x1040, .end = 0x1100}};
  index.truncated = false;
  index.complete = false;
  index.issues = {AnalysisIssue{.code = "FUNCTION_BYTES_UNREADABLE",
                                .step = std::string(index_issue_step),
                                .reason = "function bytes are not known",
                                .ranges = {RvaRange{.start = 0x1040, .end = 0x1100}},
                                .next_action = std::string(next_action_unreadable)}};
  EXPECT_VALID(written(analysis_index_to_value(index)), "analysis-index");
  AnalysisIndex empty = index;
  empty.functions.clear();
  empty.instructions.clear();
  empty.gaps.clear();
  empty.issues.clear();
  empty.complete = true;
  EXPECT_VALID(written(analysis_index_to_value(empty)), "analysis-index");
}

// The manifest check runs the catalog first; each manifest here passes the
// field rules too, so the two agree on what a current manifest is.
TEST(CatalogAnalysis, ManifestsTheFieldCheckAcceptsAreAnalysisInputs) {
  const std::string manifests[] = {
      // a raw PE on disk
      R"({"schema":"kelbrin.analysis-input.v2","identity":{"product":"wow","buildKey":"11.0.2.56421",)"
      R"("executableSha256":")" +
          digest_a + R"("},"moduleName":"Wow.exe","moduleSha256":")" + digest_a +
          R"(","source":{"kind":"disk","file":"Wow.exe","sha256":")" + digest_a + R"("}})",
      // a runtime capture, section by section
      R"({"schema":"kelbrin.analysis-input.v2","identity":{"product":"wow","buildKey":"11.0.2.56421",)"
      R"("executableSha256":")" +
          digest_a + R"("},"moduleName":"Wow.exe","moduleSha256":")" + digest_a +
          R"(","source":{"kind":"runtime","captureId":"capture-2024-12-11","processInstance":)"
          R"({"pid":4242,"instance":"4242:1"},"atomic":false,"moduleBase":"0x7ff6a0000000"},)"
          R"("sections":[{"name":".text","rva":"0x1000","size":4096,"executable":true,)"
          R"("characteristics":"0x60000020","protection":"rx","fragments":[{"rva":4096,"size":4096,)"
          R"("file":"text.bin","sha256":")" +
          digest_b +
          R"(","offset":0}]},)"
          R"({"name":".data","rva":8192,"size":8192,"executable":false,"protection":"rw",)"
          R"("gapMetadata":[{"start":"0x3000","end":"0x4000"}],"fragments":[]}],)"
          R"("metadata":{"capturedBy":"builds capture"},"unavailableSections":[".tls"]})",
  };
  for (const std::string& text : manifests) {
    const json::Value manifest = parse(text);
    EXPECT_VALID(manifest, "analysis-input");
    const Result<void> checked = check_analysis_input_document(manifest);
    EXPECT_TRUE(checked) << problems(checked);
  }
}

}  // namespace
}  // namespace kelbrin::analysis
