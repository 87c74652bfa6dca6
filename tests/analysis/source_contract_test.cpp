// Source contracts: capturing an instruction anchor, checking a retained
// method on its own input, and the provenance of methods made on runtime
// captures.
//
// The image: .text [0x1000, 0x1020) with
//   f1 [0x1000, 0x1008)  mov rax,[rcx+0x80]; ret
//   f2 [0x1008, 0x100e)  mov eax,0x2a; ret
// and a read-only .rdata at 0x2000.
#include "analysis/locator/source_contract.h"

#include <gtest/gtest.h>

#include "instruction_test_image.h"
#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::hex_bytes;

AnalysisImage anchor_image(bool verified = true) {
  Bytes text = hex_bytes("48 8b 81 80 00 00 00 c3  b8 2a 00 00 00 c3");
  text.resize(0x20, 0xcc);
  AnalysisImage image =
      testing::make_test_image({{".text", 0x1000, text, true, std::nullopt},
                                {".rdata", 0x2000, Bytes(16, 1), false, std::nullopt}},
                               {{0x1000, 0x1008, 0}, {0x1008, 0x100e, 0}}, verified);
  image.sections[1].readonly = true;
  return image;
}

AnchorRequest displacement_at(std::uint32_t rva, std::uint64_t instructions = 2,
                              std::uint64_t at = 0) {
  return {"anchor", "displacement", "field_displacement", 32, true, false, instructions, at, rva};
}

TEST(SourceContract, CaptureAnchor) {
  const AnalysisImage image = anchor_image();
  testing::MemoryFiles files;
  LocatorResolver run(files, image);
  auto method = capture_instruction_anchor(run, files, displacement_at(0x1000));
  ASSERT_TRUE(method.has_value()) << display_error(method.error());
  const auto& match = std::get<BytesStep>(method->steps[0]);
  EXPECT_EQ(match.pattern, "48 8b 81 ?? ?? ?? ?? c3");
  EXPECT_EQ(match.max_hits, 100000u);
  EXPECT_EQ(match.instruction_codes.size(), 2u);
  const auto& output = std::get<ExtractStep>(method->steps[1]);
  EXPECT_EQ(output.input, "match");
  EXPECT_EQ(output.operand, "displacement");
  EXPECT_EQ(method->module_name, "Game.exe");
  EXPECT_EQ(method->source,
            (LocatorSource{image.identity, image.module_identity, 0x1000u, std::string("0x80")}));
  EXPECT_TRUE(method->metadata.is_null());  // no runtime source
  EXPECT_TRUE(check_source_method(run, *method).has_value());

  struct Refusal {
    const char* what;
    AnchorRequest request;
    const char* error;
  };
  const Refusal refusals[] = {
      {"no instructions", displacement_at(0x1000, 0, 0),
       "ANCHOR_INVALID: instructions must be 1..128"},
      {"129 instructions", displacement_at(0x1000, 129, 0),
       "ANCHOR_INVALID: instructions must be 1..128"},
      {"at past the window", displacement_at(0x1000, 2, 2),
       "ANCHOR_INVALID: instructions must be 1..128"},
      {"read-only data", displacement_at(0x2000),
       "ANCHOR_INVALID: instruction anchor requires executable section"},
      {"outside every section", displacement_at(0x5000),
       "RVA_NOT_CAPTURED: source code unavailable"},
      {"past the function's end", displacement_at(0x1008, 3, 0),
       "ANCHOR_INVALID: insufficient retained instructions: 2 of 3 decoded before the function ends; lower "
       "--instructions"},
      {"no displacement there", displacement_at(0x1008, 2, 0),
       "ANCHOR_CAPTURE_UNRESOLVED: captured window does not have complete unique competing-domain "
       "resolution: OPERAND_MISSING: instruction has no requested operand"},
  };
  for (const Refusal& r : refusals) {
    auto m = capture_instruction_anchor(run, files, r.request);
    EXPECT_EQ(m ? "" : display_error(m.error()), r.error) << r.what;
  }
  // The unresolved capture carries the resolution as its details.
  auto unresolved = capture_instruction_anchor(run, files, displacement_at(0x1008, 2, 0));
  ASSERT_FALSE(unresolved.has_value());
  const json::Value* schema = unresolved.error().details.find("schema");
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->as_string(), "kelbrin.locator-resolution.v2");
}

// A window that matches several places is refused with their count, proved
// up to a bound: past it the count says "at least".
TEST(SourceContract, CaptureCountsCompetingWindowsToABound) {
  const Bytes body = hex_bytes("48 8b 81 80 00 00 00 c3");
  struct Case {
    std::size_t copies;
    std::uint64_t counted;
    bool truncated;
  };
  for (const Case c : {Case{3, 3, false}, Case{anchor_counted_windows, anchor_counted_windows, false},
                       Case{anchor_counted_windows + 50, anchor_counted_windows, true}}) {
    Bytes text;
    std::vector<PdataFunction> functions;
    for (std::size_t i = 0; i < c.copies; ++i) {
      const auto begin = static_cast<std::uint32_t>(0x1000 + text.size());
      text.insert(text.end(), body.begin(), body.end());
      functions.push_back({begin, begin + static_cast<std::uint32_t>(body.size()), 0});
    }
    const AnalysisImage image =
        testing::make_test_image({{".text", 0x1000, text, true, std::nullopt}}, functions, true);
    testing::MemoryFiles files;
    LocatorResolver run(files, image);
    auto m = capture_instruction_anchor(run, files, displacement_at(0x1000));
    ASSERT_FALSE(m.has_value()) << c.copies;
    EXPECT_EQ(m.error().code, "ANCHOR_CAPTURE_UNRESOLVED");
    EXPECT_EQ(m.error().details.find("competingWindows")->as_u64(), c.counted) << c.copies;
    EXPECT_EQ(m.error().details.find("competingWindowsTruncated")->as_bool(), c.truncated) << c.copies;
  }
}

TEST(SourceContract, CaptureBeforeTableData) {
  // A function whose tail holds table data that does not decode: a window
  // at its start is still captured and proven.
  Bytes text = hex_bytes("48 8b 81 80 00 00 00 c3  ff ff ff ff");
  text.resize(0x20, 0xcc);
  const AnalysisImage image = testing::make_test_image(
      {{".text", 0x1000, text, true, std::nullopt}}, {{0x1000, 0x100c, 0}});
  testing::MemoryFiles files;
  LocatorResolver run(files, image);
  auto method = capture_instruction_anchor(run, files, displacement_at(0x1000));
  ASSERT_TRUE(method.has_value()) << display_error(method.error());
  EXPECT_EQ(method->source->value, std::optional<std::string>("0x80"));
}

TEST(SourceContract, CheckSourceMethod) {
  const AnalysisImage image = anchor_image();
  testing::MemoryFiles files;
  LocatorResolver run(files, image);
  auto captured = capture_instruction_anchor(run, files, displacement_at(0x1000));
  ASSERT_TRUE(captured.has_value());

  struct Case {
    const char* what;
    std::function<void(LocatorMethod&)> change;
    const char* error;  // empty: the check passes
  };
  const Case cases[] = {
      {"as captured", [](LocatorMethod&) {}, ""},
      {"decimal value", [](LocatorMethod& m) { m.source->value = "128"; }, ""},
      {"neither value nor rva",
       [](LocatorMethod& m) {
         m.source->value.reset();
         m.source->rva.reset();
       },
       ""},
      {"no source", [](LocatorMethod& m) { m.source.reset(); },
       "SOURCE_METHOD_MISSING: method has no retained source contract"},
      {"digest case",
       [](LocatorMethod& m) { m.source->identity.executableSha256 = std::string(64, 'A'); },
       "SOURCE_IDENTITY_MISMATCH: method source differs from input module/build"},
      {"module name case", [](LocatorMethod& m) { m.source->module_identity.name = "GAME.EXE"; },
       "SOURCE_IDENTITY_MISMATCH: method source differs from input module/build"},
      {"other value", [](LocatorMethod& m) { m.source->value = "0x81"; },
       "SOURCE_METHOD_CHANGED: full source method no longer reproduces captured output"},
      {"other location", [](LocatorMethod& m) { m.source->rva = 0x1003; },
       "SOURCE_LOCATION_CHANGED: source instruction/content location no longer reproduced"},
      {"value outside the contract", [](LocatorMethod& m) { m.source->value = "0x100000000"; },
       "OUTPUT_OVERFLOW: result does not fit declared type"},
  };
  for (const Case& c : cases) {
    LocatorMethod m = *captured;
    c.change(m);
    auto r = check_source_method(run, m);
    EXPECT_EQ(r ? "" : display_error(r.error()), c.error) << c.what;
    if (!r && r.error().code == source_error::method_changed) {
      EXPECT_NE(r.error().details.find("steps"), nullptr);
    }
  }
  // An incomplete resolution is returned, not compared.
  const AnalysisImage unverified = anchor_image(false);
  LocatorResolver other(files, unverified);
  LocatorMethod m = *captured;
  m.source->value = "0x81";
  auto r = check_source_method(other, m);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->complete);
}

std::string manifest(const std::string& kind, const std::string& module = "Game.exe") {
  const std::string runtime_source =
      R"({"kind":"runtime","captureId":"c1","processInstance":{"pid":1},"atomic":false})";
  const std::string disk_source =
      R"({"kind":"disk","file":"Game.exe","sha256":")" + std::string(64, 'b') + "\"}";
  return R"({"schema":"kelbrin.analysis-input.v2","identity":{"product":"Game","buildKey":"build-1",)"
         R"("executableSha256":")" +
         std::string(64, 'a') + R"("},"moduleName":")" + module + R"(","moduleSha256":")" +
         std::string(64, 'b') + R"(","source":)" +
         (kind == "runtime" ? runtime_source : disk_source) +
         R"(,"sections":[{"name":".text","rva":4096,"size":32,"executable":true,"fragments":[)"
         R"({"rva":4096,"size":32,"file":"text.bin","sha256":")" +
         std::string(64, 'e') + R"("}]}]})";
}

// Only closure files that are runtime manifests of this module and build
// are listed; the rest are passed over without error.
// A refusal over a window that matches everywhere lists a bounded sample
// of its values and issues and says how many there were.
TEST(SourceContract, RefusalDetailsAreBounded) {
  LocatorResolution r;
  r.method_id = "m";
  r.method_version = 1;
  StepResult match;
  match.id = "match";
  match.complete = false;
  for (std::uint32_t i = 0; i < 40; ++i) {
    match.values.push_back(module_rva_value(0x1000 + i, std::nullopt));
    match.issues.push_back(new_locator_issue("INSTRUCTION_BOUNDARY_UNVERIFIED", "match", "why",
                                             {RvaRange{0x1000 + i, 0x1001 + i}}));
  }
  match.truncated = true;
  r.steps.push_back(match);
  r.issues = match.issues;
  r.issues.push_back(new_locator_issue("LOCATOR_AMBIGUOUS", "match", "40 competing outputs", {}));
  const Error e = anchor_unresolved_error(r);
  EXPECT_EQ(e.details.find("competingWindows")->as_u64(), 40u);
  EXPECT_TRUE(e.details.find("competingWindowsTruncated")->as_bool());
  const json::Array& issues = e.details.find("issues")->as_array();
  EXPECT_EQ(issues.size(), max_refusal_entries);
  EXPECT_EQ(issues.back().find("code")->as_string(), "LOCATOR_AMBIGUOUS") << "every code is kept";
  const json::Value* step = &e.details.find("steps")->as_array()[0];
  EXPECT_EQ(step->find("values")->as_array().size(), max_refusal_entries);
  EXPECT_EQ(step->find("issues")->as_array().size(), max_refusal_entries);
  const json::Value* listed = e.details.find("listed");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->find("issues")->as_u64(), 41u);
  EXPECT_EQ(listed->find("steps/match/values")->as_u64(), 40u);
  EXPECT_EQ(listed->find("steps/match/issues")->as_u64(), 40u);
  // Within the bound nothing is cut and nothing is noted.
  r.steps[0].values.resize(3);
  r.steps[0].issues.resize(3);
  r.issues.resize(3);
  r.issues.push_back(new_locator_issue("LOCATOR_AMBIGUOUS", "match", "3 competing outputs", {}));
  EXPECT_EQ(anchor_margin_error(r, 8).details.find("listed"), nullptr);
}

TEST(SourceContract, RuntimeProvenance) {
  testing::MemoryFiles files;
  const std::string good = manifest("runtime");
  files.put_text("/c/good.json", good);
  files.put_text("/c/other-module.json", manifest("runtime", "Other.exe"));
  files.put_text("/c/disk.json", manifest("disk"));
  files.put_text("/c/text.bin", "MZ not json");
  files.make_directory("/c/folder");
  AnalysisImage image = anchor_image();
  image.sources = {AnalysisSource{"runtime", "c1", std::nullopt, json::Value(1), false}};
  for (const char* path : {"/c/good.json", "/c/other-module.json", "/c/disk.json", "/c/text.bin",
                           "/c/folder", "/c/absent.json"}) {
    image.input_closure.push_back({path, std::string(64, 'd')});
  }
  LocatorMethod method;
  method.metadata = json::Value("replaced");
  runtime_input_provenance(files, image, method);
  EXPECT_EQ(json::to_compact_string(method.metadata),
            R"({"adapter":"runtime-input-provenance","inputClosure":[)"
            R"({"file":"/c/good.json","sha256":")" +
                std::string(64, 'd') +
                R"("},)"
                R"({"file":"/c/other-module.json","sha256":")" +
                std::string(64, 'd') +
                R"("},)"
                R"({"file":"/c/disk.json","sha256":")" +
                std::string(64, 'd') +
                R"("},)"
                R"({"file":"/c/text.bin","sha256":")" +
                std::string(64, 'd') +
                R"("},)"
                R"({"file":"/c/folder","sha256":")" +
                std::string(64, 'd') +
                R"("},)"
                R"({"file":"/c/absent.json","sha256":")" +
                std::string(64, 'd') +
                R"("}],)"
                R"("inputManifests":["/c/good.json"]})");

  // The read bound: a manifest of exactly the bound is read, one byte more is not.
  const std::vector<InputFileIdentity> closure{{"/c/good.json", ""}};
  EXPECT_EQ(runtime_input_manifests(files, closure, image, good.size()).size(), 1u);
  EXPECT_TRUE(runtime_input_manifests(files, closure, image, good.size() - 1).empty());

  // An input without a runtime source keeps its metadata.
  LocatorMethod disk_method;
  disk_method.metadata = json::Value("kept");
  runtime_input_provenance(files, anchor_image(), disk_method);
  EXPECT_EQ(disk_method.metadata, json::Value("kept"));
}

}  // namespace
}  // namespace kelbrin::analysis
