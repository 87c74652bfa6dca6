// "analyze matches import" and "analyze matches recover" as the built
// binary: an IDA export pairing the functions of the two versioned fixture
// builds is imported, and a locator anchored on build A is carried to
// build B through it (expected places from the fixtures' symbol lists).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analyze_e2e_support.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

// "player_health" in A and in B, and "local_player" in B (RVAs).
constexpr std::uint64_t health_a = 0x1008;
constexpr std::uint64_t health_b = 0x1021;
constexpr std::uint64_t local_player_b = 0x2300;
constexpr std::uint64_t image_base = 0x140000000;

json::Value identity(const std::string& pe, const std::string& build) {
  return json::make_object(
      {{"product", "demo"}, {"buildKey", build}, {"executableSha256", file_sha256(pe)}});
}

json::Value module(const std::string& pe) {
  return json::make_object(
      {{"name", fs::path(pe).filename().string()}, {"sha256", file_sha256(pe)}});
}

// The export an IDA script writes for the one pair player_health -> player_health.
std::string ida_export() {
  json::Value match = json::make_object({{"algorithm", "name"},
                                         {"sourceAddress", json::Value(image_base + health_a)},
                                         {"targetAddress", json::Value(image_base + health_b)}});
  return json::to_pretty_string(json::make_object({
      {"schema", "kelbrin.ida-function-matches.v1"},
      {"source", identity(program_a, "demo@1")},
      {"target", identity(program_b, "demo@2")},
      {"sourceModule", module(program_a)},
      {"targetModule", module(program_b)},
      {"matches", json::Array{match}},
  }));
}

class AnalyzeMatchesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch.write("ida.json", ida_export());
    RunResult anchored =
        scratch.run({"analyze", "anchor", "--exe", program_a, "--build", "demo@1", "--rva",
                     "0x1008", "--instructions", "2", "--out", path("anchor.json"), "--json"});
    ASSERT_EQ(anchored.status, 0) << anchored.out << anchored.err;
  }

  std::string path(std::string_view name) const { return (scratch.dir() / name).string(); }

  Args inputs() const {
    return {"--source-exe", program_a, "--source-build", "demo@1",
            "--target-exe", program_b, "--target-build", "demo@2"};
  }
  Args import_args() const {
    return with(with({"analyze", "matches", "import"}, inputs()),
                {"--tool", "ida", "--tool-version", "9.0", "--json"});
  }
  Args recover_args() const {
    return with(with({"analyze", "matches", "recover"}, inputs()),
                {"--method", path("anchor.json"), "--json"});
  }

  Scratch scratch;
};

TEST_F(AnalyzeMatchesE2e, ImportedMatchesCarryTheLocatorToTheNextBuild) {
  RunResult imported =
      scratch.run(with(import_args(), {"--file", path("ida.json"), "--out", path("m.json")}));
  ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
  expect_valid_document(scratch, path("m.json"));
  json::Value matches = *json::parse_json(scratch.read("m.json"));
  EXPECT_EQ(matches.find("schema")->as_string(), "kelbrin.function-matches.v2");
  EXPECT_EQ(matches.find("fileSha256")->as_string(), file_sha256(path("ida.json")));
  const json::Value& provenance = *matches.find("provenance");
  EXPECT_EQ(provenance.find("sourceImageBase")->as_string(), "0x140000000");
  EXPECT_EQ(provenance.find("target")->find("buildKey")->as_string(), "demo@2");

  // The anchor no longer resolves on B by itself; through the matches it does.
  RunResult recovered =
      scratch.run(with(recover_args(), {"--input", path("m.json"), "--out", path("r.json")}));
  ASSERT_EQ(recovered.status, 0) << recovered.out << recovered.err;
  expect_valid_document(scratch, path("r.json"));
  json::Value resolution = *json::parse_json(scratch.read("r.json"));
  EXPECT_TRUE(resolution.find("complete")->as_bool());
  EXPECT_EQ(resolution.find("identity")->find("buildKey")->as_string(), "demo@2");
  EXPECT_EQ(resolution.find("value")->find("functionRva")->as_u64(), health_b);
  EXPECT_EQ(resolution.find("value")->find("value")->as_string(),
            json::hex_address(local_player_b));

  // --file is read when --input is absent.
  json::Value by_file = run_json(scratch, with(recover_args(), {"--file", path("m.json")}));
  EXPECT_EQ(by_file, resolution);

  // The provenance is itself an import request: --config needs no inputs.
  scratch.write("request.json", json::to_pretty_string(provenance));
  json::Value configured = run_json(scratch, {"analyze", "matches", "import", path("ida.json"),
                                              "--config", path("request.json"), "--json"});
  EXPECT_EQ(configured, matches);
}

TEST_F(AnalyzeMatchesE2e, ArtifactOrderAndRequiredOptions) {
  struct Case {
    std::string what;
    Args args;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a positional artifact", with(import_args(), {path("ida.json")}), "none", ""},
      {"--file before --input",
       with(import_args(), {"--input", path("absent.json"), "--file", path("ida.json")}), "none",
       ""},
      {"no artifact", import_args(), "MATCH_INPUT_REQUIRED",
       "supply --file actual IDA JSON/BinDiff/Diaphora database"},
      {"no artifact, even with a request file",
       {"analyze", "matches", "import", "--config", path("absent.json"), "--json"},
       "MATCH_INPUT_REQUIRED",
       "supply --file actual IDA JSON/BinDiff/Diaphora database"},
      {"no tool",
       with(with({"analyze", "matches", "import"}, inputs()), {path("ida.json"), "--json"}),
       "ARGUMENT_REQUIRED", "--tool is required"},
      {"no tool version",
       with(with({"analyze", "matches", "import"}, inputs()),
            {path("ida.json"), "--tool", "ida", "--json"}),
       "ARGUMENT_REQUIRED", "--tool-version is required"},
      {"inputs come before the tool",
       {"analyze", "matches", "import", path("ida.json"), "--source-exe", program_a,
        "--source-build", "demo@1", "--json"},
       "ANALYSIS_INPUT_REQUIRED",
       "supply --target-manifest or --target-exe"},
      {"a row bound beyond the importer's",
       with(import_args(), {path("ida.json"), "--max-results", "100001"}), "MATCH_IMPORT_INVALID",
       ""},
      {"an artifact of another tool", with(import_args(), {path("anchor.json")}),
       "MATCH_FORMAT_INVALID", ""},
      {"recover without matches", recover_args(), "MATCH_INPUT_REQUIRED",
       "--input imported function matches required"},
      {"recover loads its inputs first",
       {"analyze", "matches", "recover", "--source-exe", program_a, "--source-build", "demo@1",
        "--json"},
       "ANALYSIS_INPUT_REQUIRED",
       "supply --target-manifest or --target-exe"},
      {"recover refuses what is not a matches document",
       with(recover_args(), {"--input", path("ida.json")}), "LEGACY_SCHEMA_REQUIRES_MIGRATION", ""},
  };
  for (const Case& c : cases) {
    json::Value answer = run_json(scratch, c.args);
    EXPECT_EQ(error_code_of(answer), c.code) << c.what << ": " << error_message_of(answer);
    if (!c.message.empty()) {
      EXPECT_EQ(error_message_of(answer), c.message) << c.what;
    }
  }
}

TEST_F(AnalyzeMatchesE2e, ImportReadsTheSourceBuildFromACapture) {
  CaptureRequest capture{program_a, "versioned_program_a.exe", "demo@1", {".text", ".rdata"}};
  const std::string manifest = (scratch.dir() / write_runtime_capture(scratch, capture)).string();
  json::Value matches =
      run_json(scratch, {"analyze", "matches", "import", path("ida.json"), "--source-manifest",
                         manifest, "--target-exe", program_b, "--target-build", "demo@2", "--tool",
                         "ida", "--tool-version", "9.0", "--json"});
  ASSERT_EQ(error_code_of(matches), "none") << error_message_of(matches);
  EXPECT_EQ(matches.find("provenance")->find("sourceImageBase")->as_string(), "0x140000000");
  EXPECT_EQ(matches.find("matches")->as_array().size(), 1u);
}

TEST_F(AnalyzeMatchesE2e, CapturesWithoutABaseAndBrokenRequests) {
  CaptureRequest source{program_a, "versioned_program_a.exe", "demo@1", {".text"}, "a"};
  CaptureRequest target{program_b, "versioned_program_b.exe", "demo@2", {".text"}, "b"};
  source.module_base = target.module_base = false;
  const std::string source_manifest = path(write_runtime_capture(scratch, source));
  const std::string target_manifest = path(write_runtime_capture(scratch, target));
  scratch.write("broken.json", R"({"tool": 7})");
  struct Case {
    std::string what;
    Args args;
    std::string code;
    std::string message;
  };
  const Args import = {"analyze", "matches",        "import", path("ida.json"), "--tool",
                       "ida",     "--tool-version", "9.0",    "--json"};
  const std::vector<Case> cases = {
      {"the source's absence is reported first",
       with(import, {"--source-manifest", source_manifest, "--target-manifest", target_manifest}),
       "IMAGE_BASE_MISSING", "source image base required"},
      {"then the target's",
       with(import, {"--source-exe", program_a, "--source-build", "demo@1", "--target-manifest",
                     target_manifest}),
       "IMAGE_BASE_MISSING", "target image base required"},
      {"a request file that is no import request",
       {"analyze", "matches", "import", path("ida.json"), "--config", path("broken.json"),
        "--json"},
       "JSON_INVALID",
       ""},
  };
  for (const Case& c : cases) {
    json::Value answer = run_json(scratch, c.args);
    EXPECT_EQ(error_code_of(answer), c.code) << c.what << ": " << error_message_of(answer);
    if (!c.message.empty()) {
      EXPECT_EQ(error_message_of(answer), c.message) << c.what;
    }
  }
}

}  // namespace
}  // namespace kelbrin::e2e
