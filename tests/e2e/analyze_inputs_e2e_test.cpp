// Analysis inputs as the built binary selects them: module PEs retained in
// the temporary home's asset store, runtime captures described by
// analysis-input manifests, and the documents the family answers with
// checked against the catalog.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analyze_e2e_support.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

const std::string library = pe_fixture("fixture_library.dll");

fs::path store_root(const Scratch& scratch) { return scratch.dir() / "home" / ".kelbrin"; }

// The asset is stored and a binary record keeps it retained.
bool retained(const Scratch& scratch, const std::string& sha256) {
  const fs::path root = store_root(scratch);
  if (!fs::is_regular_file(root / "assets" / "sha256" / sha256)) return false;
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "v2" / "records")) {
    auto record = json::parse_json(file_bytes(entry.path()));
    if (record && record->find("kind")->as_string() == "binary" &&
        record->find("data")->find("sha256")->as_string() == sha256) {
      return true;
    }
  }
  return false;
}

std::size_t retained_count(const Scratch& scratch) {
  const fs::path assets = store_root(scratch) / "assets" / "sha256";
  if (!fs::exists(assets)) return 0;
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(assets), fs::directory_iterator()));
}

std::string capture_of_a(const Scratch& scratch, bool upper_case_digest = false) {
  CaptureRequest request{
      program_a, "versioned_program_a.exe", "demo@1", {".text", ".rdata", ".pdata"}};
  request.upper_case_digest = upper_case_digest;
  return (scratch.dir() / write_runtime_capture(scratch, request)).string();
}

TEST(AnalyzeInputsE2e, RawPeIsRetainedOnce) {
  struct Case {
    std::string what;
    Args args;
    std::string sha256;
  };
  const std::string sha_a = file_sha256(program_a);
  const std::vector<Case> cases = {
      {"the build's executable", {"--exe", program_a, "--build", "demo@1"}, sha_a},
      {"a DLL, whatever its digest",
       {"--input", library, "--build", "demo@1"},
       file_sha256(library)},
      {"a PE other than the named executable",
       {"--exe", program_b, "--build", "demo@2", "--exe-sha256", sha_a},
       file_sha256(program_b)},
  };
  for (const Case& c : cases) {
    Scratch scratch;
    for (int run = 0; run < 2; ++run) {
      json::Value answer = run_json(scratch, with({"analyze", "verify", "--json"}, c.args));
      ASSERT_EQ(error_code_of(answer), "none") << c.what << ": " << error_message_of(answer);
    }
    EXPECT_TRUE(retained(scratch, c.sha256)) << c.what;
    EXPECT_EQ(retained_count(scratch), 1u) << c.what;
  }
}

TEST(AnalyzeInputsE2e, NothingIsRetainedWhenTheInputFailsFirst) {
  Scratch scratch;
  json::Value answer =
      run_json(scratch, {"analyze", "index", "--exe", program_a, "--build", "@1", "--json"});
  EXPECT_EQ(error_code_of(answer), "BUILD_IDENTITY_INVALID");
  EXPECT_EQ(retained_count(scratch), 0u);
}

TEST(AnalyzeInputsE2e, RuntimeCaptureManifestsSelectAndCheckTheirModule) {
  Scratch scratch;
  const std::string manifest = capture_of_a(scratch);
  const Args verify = {"analyze", "verify", "--manifest", manifest, "--json"};
  struct Case {
    std::string what;
    Args args;
    std::string code;
    std::string message;
  };
  // A module PE that is neither among the capture's files nor stored is not retained.
  json::Value summary = run_json(scratch, verify);
  ASSERT_EQ(error_code_of(summary), "none") << error_message_of(summary);
  EXPECT_EQ(summary.find("inputClosure")->as_array().size(), 4u);  // manifest, three sections
  EXPECT_EQ(summary.find("moduleIdentity")->find("name")->as_string(), "versioned_program_a.exe");
  EXPECT_EQ(retained_count(scratch), 0u);

  const std::vector<Case> cases = {
      {"manifest through --input",
       {"analyze", "verify", "--input", manifest, "--json"},
       "none",
       ""},
      {"module named in another case", with(verify, {"--module", "VERSIONED_PROGRAM_A.EXE"}),
       "none", ""},
      {"another module", with(verify, {"--module", "other.exe"}), "MODULE_IDENTITY_MISMATCH",
       "--module does not identify manifest module"},
      {"module files of other modules are skipped",
       with(verify, {"--module-file", "other.dll=" + program_b, "--module-file",
                     "versioned_program_a.exe=" + program_a}),
       "none", ""},
      {"a bare module file is the module's PE", with(verify, {"--module-file", program_b}),
       "INPUT_IDENTITY_MISMATCH", "module file hash differs"},
      {"--exe names the module's PE", with(verify, {"--exe", program_b}), "INPUT_IDENTITY_MISMATCH",
       "module file hash differs"},
      {"prefixes see only their own options",
       {"analyze", "corroborate", "--source-manifest", manifest, "--json"},
       "ANALYSIS_INPUT_REQUIRED",
       "supply --target-manifest or --target-exe"},
  };
  for (const Case& c : cases) {
    json::Value answer = run_json(scratch, c.args);
    EXPECT_EQ(error_code_of(answer), c.code) << c.what << ": " << error_message_of(answer);
    if (!c.message.empty()) {
      EXPECT_EQ(error_message_of(answer), c.message) << c.what;
    }
  }
  // The module file that authenticated the capture joined its closure and was retained.
  EXPECT_EQ(retained_count(scratch), 1u);
  EXPECT_TRUE(retained(scratch, file_sha256(program_a)));
}

TEST(AnalyzeInputsE2e, CaptureFindsItsModulePeInTheStore) {
  Scratch scratch;
  // The digest in upper case still names the stored asset.
  const std::string manifest = capture_of_a(scratch, true);
  ASSERT_EQ(error_code_of(run_json(
                scratch, {"analyze", "verify", "--exe", program_a, "--build", "demo@1", "--json"})),
            "none");
  json::Value answer = run_json(scratch, {"analyze", "verify", "--manifest", manifest, "--json"});
  EXPECT_EQ(error_code_of(answer), "none") << error_message_of(answer);
  EXPECT_EQ(retained_count(scratch), 1u);
  EXPECT_TRUE(retained(scratch, file_sha256(program_a)));
}

TEST(AnalyzeInputsE2e, DiskAndCaptureAgreeAndAnswerCatalogDocuments) {
  Scratch scratch;
  const std::string manifest = capture_of_a(scratch);
  const std::string out = (scratch.dir() / "out.json").string();
  auto run_to_file = [&](const Args& args) {
    fs::remove(out);
    RunResult result = scratch.run(with(args, {"--out", out, "--json"}));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    return json::parse_json(file_bytes(out)).value_or(json::Value());
  };

  // DIR64 at the capture's module base: the disk's .text and .rdata match it.
  json::Value corroboration =
      run_to_file({"analyze", "corroborate", "--source-exe", program_a, "--source-build", "demo@1",
                   "--target-manifest", manifest, "--window", "0x1000:0x1040", "--window",
                   "0x3000:0x3030", "--kind", "dir64"});
  const json::Array& windows = corroboration.find("windows")->as_array();
  ASSERT_EQ(windows.size(), 2u);
  for (const json::Value& window : windows) EXPECT_TRUE(window.find("equal")->as_bool());
  expect_valid_document(scratch, out);

  // A runtime address maps back to its RVA through the capture's base.
  json::Value map =
      run_to_file({"analyze", "map", "--exe", program_a, "--manifest", manifest, "--from",
                   "runtime-va", "--value", "0x140001008", "--kind", "dir64"});
  EXPECT_EQ(map.find("point")->find("rva")->as_u64(), 0x1008u);
  expect_valid_document(scratch, out);

  json::Value index = run_to_file({"analyze", "index", "--manifest", manifest});
  EXPECT_FALSE(index.find("instructions")->as_array().empty());
  expect_valid_document(scratch, out);

  // A locator anchored on the disk view resolves on the capture.
  const std::string anchor = (scratch.dir() / "anchor.json").string();
  RunResult anchored =
      scratch.run({"analyze", "anchor", "--exe", program_a, "--build", "demo@1", "--rva", "0x1008",
                   "--instructions", "2", "--out", anchor, "--json"});
  ASSERT_EQ(anchored.status, 0) << anchored.out << anchored.err;
  expect_valid_document(scratch, anchor);
  // A kind that names no operand is refused as the options are read, with the kinds there are.
  RunResult wrong_kind = scratch.run({"analyze", "anchor", "--exe", program_a, "--build", "demo@1", "--rva",
                                      "0x1008", "--kind", "module_rva", "--json"});
  EXPECT_EQ(wrong_kind.status, 1);
  EXPECT_NE(wrong_kind.out.find("\"code\":\"ANCHOR_INVALID\""), std::string::npos) << wrong_kind.out;
  EXPECT_NE(wrong_kind.out.find("unknown anchor kind module_rva; accepted kinds: data, match, instruction, rip, "
                                "branch, displacement, immediate"),
            std::string::npos)
      << wrong_kind.out;
  // Section files alone leave the competition domain unauthenticated; the
  // exact PE beside them proves it.
  json::Value unproved =
      run_to_file({"analyze", "resolve", "--manifest", manifest, "--method", anchor});
  EXPECT_FALSE(unproved.find("complete")->as_bool());
  EXPECT_EQ(unproved.find("issues")->as_array().at(0).find("code")->as_string(),
            "COMPETITION_DOMAIN_UNVERIFIED");
  json::Value resolution = run_to_file(
      {"analyze", "resolve", "--manifest", manifest, "--exe", program_a, "--method", anchor});
  EXPECT_TRUE(resolution.find("complete")->as_bool());
  EXPECT_EQ(resolution.find("value")->find("rva")->as_u64(), 0x1008u);
  expect_valid_document(scratch, out);
  json::Value replay = run_to_file(
      {"analyze", "replay", "--manifest", manifest, "--exe", program_a, "--method", anchor});
  EXPECT_TRUE(replay.find("complete")->as_bool());
  expect_valid_document(scratch, out);
}

}  // namespace
}  // namespace kelbrin::e2e
