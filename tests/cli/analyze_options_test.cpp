#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/analyze.h"
#include "cli/commands/analyze_inputs.h"
#include "core/sha256.h"

namespace kelbrin::cli {
namespace {

// One file whose bytes are fixed, at any path.
class OneFile final : public analysis::InputFileSystem {
 public:
  explicit OneFile(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) override {
    return path;
  }
  Result<analysis::FileStamp> stamp(const std::filesystem::path&) override {
    return analysis::FileStamp{bytes_.size(), 1, 0, 0};
  }
  bool is_regular_file(const std::filesystem::path&) override { return true; }
  Result<analysis::Bytes> read_prefix(const std::filesystem::path&, std::uint64_t max) override {
    return analysis::Bytes(bytes_.begin(),
                           bytes_.begin() + std::min<std::size_t>(max, bytes_.size()));
  }

 private:
  std::string bytes_;
};

CommandInvocation with_options(std::string path, OptionMap options) {
  return CommandInvocation{std::move(path), {}, std::move(options), {}};
}

TEST(AnalyzeDispatch, UnknownPathNamesItsExecutor) {
  Result<json::Value> answer = dispatch_analyze_command(with_options("analyze nowhere", {}));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "ANALYSIS_OPERATION_UNSUPPORTED");
  EXPECT_EQ(answer.error().message, "analyze nowhere needs its declared runtime/external executor");
}

TEST(AnalyzeOptions, BuildIdentityFromOptions) {
  const std::string upper(64, 'A');
  const std::string file_sha = sha256_hex("MZ fake");
  struct Case {
    OptionMap options;
    std::string product, build_key, sha, code;
  };
  const std::vector<Case> cases = {
      {{{"build", {"classic@1.2"}}}, "classic", "classic@1.2", file_sha, ""},
      // The store's rule: without "@" the product is "wow", as "recipes save"
      // and "builds import" read the same options.
      {{{"build", {"plain"}}}, "wow", "plain", file_sha, ""},
      // An identity manifest is not read for a raw PE.
      {{{"build", {"b"}}, {"manifest", {"absent.json"}}}, "wow", "b", file_sha, ""},
      {{{"build", {"b"}}, {"exe-sha256", {"zz"}}}, "", "", "", "BUILD_IDENTITY_INVALID"},
      {{{"build", {"x"}}, {"recipe-build", {"y"}}}, "wow", "x", file_sha, ""},
      {{{"recipe-build", {"y"}}}, "wow", "y", file_sha, ""},
      {{{"build", {"b"}}, {"product", {"p"}}, {"exe-sha256", {upper}}}, "p", "b", upper, ""},
      {{}, "", "", "", "BUILD_IDENTITY_REQUIRED"},
      {{{"build", {"@1"}}}, "", "", "", "BUILD_IDENTITY_INVALID"},
      {{{"build", {"b"}}, {"product", {"  "}}}, "", "", "", "BUILD_IDENTITY_INVALID"},
      {{{"build", {"b"}}, {"exe-sha256", {std::string(63, 'a')}}},
       "",
       "",
       "",
       "BUILD_IDENTITY_INVALID"},
  };
  for (const Case& c : cases) {
    OneFile files("MZ fake");
    Result<BuildIdentity> identity =
        build_identity_from_options(files, with_options("analyze index", c.options), "x.exe");
    if (!c.code.empty()) {
      ASSERT_FALSE(identity) << c.code;
      EXPECT_EQ(identity.error().code, c.code);
      continue;
    }
    ASSERT_TRUE(identity) << identity.error().message;
    EXPECT_EQ(identity->product, c.product);
    EXPECT_EQ(identity->buildKey, c.build_key);
    EXPECT_EQ(identity->executableSha256, c.sha);
  }
}

TEST(AnalyzeOptions, RvaOptionsFitThirtyTwoBits) {
  auto read = [](std::string text) {
    return option_rva(with_options("analyze inspect", {{"rva", {std::move(text)}}}), "rva", 0);
  };
  EXPECT_EQ(read("0xFFFFFFFF").value(), 0xFFFFFFFFu);
  EXPECT_EQ(read("0X1F").value(), 0x1Fu);
  EXPECT_EQ(read("4294967296").error().message, "--rva exceeds RVA range");
  EXPECT_EQ(read("1f").error().code, "INTEGER_INVALID");
  // A default beyond the range is refused like a value.
  Result<std::uint32_t> inherited =
      option_rva(with_options("analyze xrefs", {}), "rva", 0x1'0000'0000ull);
  EXPECT_EQ(inherited.error().code, "RVA_INVALID");
}

TEST(AnalyzeOptions, InputSelectionNeedsAnInputOfItsOwnPrefix) {
  OneFile files("");
  struct Case {
    std::string prefix;
    OptionMap options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", {}, "supply --manifest or --exe"},
      {"source",
       {{"target-exe", {"t.exe"}}, {"exe", {"a.exe"}}},
       "supply --source-manifest or --source-exe"},
      {"target", {{"source-manifest", {"m.json"}}}, "supply --target-manifest or --target-exe"},
  };
  for (const Case& c : cases) {
    Result<analysis::AnalysisImage> input =
        load_selected_analysis_input(files, with_options("analyze index", c.options), c.prefix);
    ASSERT_FALSE(input);
    EXPECT_EQ(input.error().code, "ANALYSIS_INPUT_REQUIRED");
    EXPECT_EQ(input.error().message, c.message);
  }
}

// "analyze verify --exe a.exe --input loc.json" would verify a.exe and
// never look at loc.json: a named input the selection does not use is refused.
TEST(AnalyzeOptions, AnInputOptionThatIsNotReadIsRefused) {
  OneFile files("MZ fake");
  struct Case {
    std::string prefix;
    OptionMap options;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", {{"exe", {"a.exe"}}, {"input", {"loc.json"}}, {"build", {"b"}}},
       "--input is not read when --exe or --manifest selects the analysis input"},
      {"", {{"manifest", {"m.json"}}, {"input", {"loc.json"}}},
       "--input is not read when --exe or --manifest selects the analysis input"},
      {"source", {{"source-exe", {"a.exe"}}, {"source", {"b.exe"}}},
       "--source is not read when --source-exe or --source-manifest selects the analysis input"},
  };
  for (const Case& c : cases) {
    Result<analysis::AnalysisImage> input =
        load_selected_analysis_input(files, with_options("analyze verify", c.options), c.prefix);
    ASSERT_FALSE(input) << c.message;
    EXPECT_EQ(input.error().code, "ARGUMENT_INVALID");
    EXPECT_EQ(input.error().message, c.message);
  }
}

TEST(AnalyzeOptions, OversizedInputIsRefusedBeforeReading) {
  class Huge final : public analysis::InputFileSystem {
   public:
    Result<std::filesystem::path> canonical_path(const std::filesystem::path& p) override {
      return p;
    }
    Result<analysis::FileStamp> stamp(const std::filesystem::path&) override {
      return analysis::FileStamp{length, 1, 0, 0};
    }
    bool is_regular_file(const std::filesystem::path&) override { return true; }
    Result<analysis::Bytes> read_prefix(const std::filesystem::path&, std::uint64_t) override {
      return analysis::Bytes{'M', 'Z'};
    }
    std::uint64_t length = 0;
  } files;
  CommandInvocation invocation =
      with_options("analyze index", {{"input", {"big.exe"}}, {"build", {"b@1"}}});
  files.length = max_analysis_input_bytes + 1;
  Result<analysis::AnalysisImage> input = load_selected_analysis_input(files, invocation, "");
  ASSERT_FALSE(input);
  EXPECT_EQ(input.error().code, "INPUT_LIMIT");
  EXPECT_EQ(input.error().message, "analysis input exceeds 512 MiB");
  // At the bound the file is read and judged as a PE instead.
  files.length = max_analysis_input_bytes;
  input = load_selected_analysis_input(files, invocation, "");
  ASSERT_FALSE(input);
  EXPECT_NE(input.error().code, "INPUT_LIMIT");
}

TEST(AnalyzeOptions, RetentionRoleOfAModule) {
  const std::string exe_sha(64, 'a');
  struct Case {
    std::string name;
    std::string sha256;
    std::string_view role;
  };
  const std::vector<Case> cases = {
      {"Game.exe", exe_sha, "executable"},
      {"Game.exe", std::string(64, 'b'), "module"},
      {"Game.DLL", exe_sha, "module"},
      {"game.dll", exe_sha, "module"},
      // The digest text must be the same, not just the same digest.
      {"Game.exe", std::string(64, 'A'), "module"},
  };
  for (const Case& c : cases) {
    analysis::AnalysisImage input;
    input.identity = BuildIdentity{"demo", "demo@1", exe_sha};
    input.module_identity = analysis::ModuleIdentity{c.name, c.sha256};
    EXPECT_EQ(module_retention_role(input), c.role) << c.name << " " << c.sha256;
  }
}

}  // namespace
}  // namespace kelbrin::cli
