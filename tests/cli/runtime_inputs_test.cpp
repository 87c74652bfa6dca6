// Where a named profile is found and how recording inputs are accepted.
#include "cli/runtime/runtime_inputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/runtime/recording_input.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

class RuntimeInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelbrin-runtime-inputs-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const fs::path& relative, const std::string& bytes) const {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative, std::ios::binary) << bytes;
  }
  CommandInvocation profile_invocation(const std::string& text) const {
    CommandInvocation invocation;
    invocation.options["profile"] = {text};
    invocation.options["workspace"] = {dir_.string()};
    return invocation;
  }
  fs::path dir_;
};

TEST_F(RuntimeInputs, ProfilePathCandidates) {
  put("profiles/reader.json", "{}");
  put("Analyze/profiles/other.json", "{}");
  put("Analyze/profiles/both.json", "{}");
  put("profiles/both.json", "{}");
  fs::create_directories(dir_ / "profiles" / "folder.json");
  struct Case {
    std::string text;
    std::string expected;  // relative to the workspace, or an error code
  };
  const Case cases[] = {
      {"reader", "profiles/reader.json"},
      {"other", "Analyze/profiles/other.json"},
      {"both", "profiles/both.json"},
      {"folder", "PROFILE_NOT_FOUND"},       // a folder is never the profile
      {"reader.json", "PROFILE_NOT_FOUND"},  // ".json" is always appended
      {"missing", "PROFILE_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    Result<fs::path> path = resolve_profile_path(profile_invocation(c.text));
    if (c.expected.find('/') == std::string::npos) {
      ASSERT_FALSE(path) << c.text;
      EXPECT_EQ(path.error().code, c.expected);
      EXPECT_EQ(path.error().message, c.text);
      continue;
    }
    ASSERT_TRUE(path) << c.text;
    EXPECT_EQ(*path, dir_ / c.expected);
  }
  // An existing file is taken as it is; a positional item stands in for --profile.
  CommandInvocation direct;
  direct.items = {(dir_ / "profiles/reader.json").string()};
  EXPECT_EQ(*resolve_profile_path(direct), dir_ / "profiles/reader.json");
  Result<fs::path> none = resolve_profile_path(CommandInvocation{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "PROFILE_REQUIRED");
  EXPECT_EQ(none.error().message, "--profile path required");
}

// A profile path the system cannot look up is not taken for a missing
// profile: the answer names the path and says it is too long.
TEST_F(RuntimeInputs, ProfilePathTooLongForTheSystemIsSaidSo) {
  put("profiles/reader.json", "{}");
  std::string deep = dir_.string();
  while (deep.size() < 4800) deep += "/" + std::string(200, 'd');
  for (const std::string& text : {deep + "/reader.json", std::string(300, 'r')}) {
    Result<fs::path> path = resolve_profile_path(profile_invocation(text));
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().code, "IO_ERROR");
    EXPECT_NE(path.error().message.find("too long"), std::string::npos) << path.error().message;
  }
}

TEST_F(RuntimeInputs, RecordingInputsAcceptOnlyCurrentKinds) {
  put("runtime.json",
      R"({"schema":"kelbrin.runtime-recording.v2","events":[],"externalMarkers":true})");
  put("run.json", R"({"schema":"kelbrin.run-recording.v2","memory":{"schema":)"
                  R"("kelbrin.runtime-recording.v2","events":[],"externalMarkers":true},)"
                  R"("result":{"Ok":1},"context":null})");
  put("lines.json", "{\"a\":1}\n{\"b\":2}\n");
  put("snapshot.json", R"({"schema":"kelbrin.memory-snapshot.v2"})");
  put("bare.json", "[1]");
  put("invalid.json", R"({"schema":"kelbrin.runtime-recording.v2","events":{}})");

  EXPECT_TRUE(load_current_recording((dir_ / "runtime.json").string()));
  EXPECT_TRUE(load_current_recording((dir_ / "run.json").string()));

  struct Case {
    std::string file;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"lines.json", "ASSET_MIGRATION_REQUIRED",
       "JSONL recordings require explicit asset migration"},
      {"snapshot.json", "ASSET_MIGRATION_REQUIRED",
       "recording requires explicit conversion to current format"},
      {"bare.json", "ASSET_MIGRATION_REQUIRED",
       "recording requires explicit conversion to current format"},
      {"invalid.json", "SCHEMA_VALIDATION_FAILED",
       "runtime-recording does not match its current template"},
      {"absent.json", "IO_ERROR", ""},
  };
  for (const Case& c : cases) {
    Result<json::Value> loaded = load_current_recording((dir_ / c.file).string());
    ASSERT_FALSE(loaded) << c.file;
    EXPECT_EQ(loaded.error().code, c.code) << c.file;
    if (!c.message.empty()) {
      EXPECT_EQ(loaded.error().message, c.message) << c.file;
    }
  }
  Result<json::Value> old = load_current_recording((dir_ / "snapshot.json").string());
  EXPECT_EQ(*old.error().details.find("schema"), json::Value("kelbrin.memory-snapshot.v2"));
  EXPECT_EQ(*old.error().details.find("nextAction"),
            json::Value(recording_input_message::next_action));
  Result<json::Value> bare = load_current_recording((dir_ / "bare.json").string());
  EXPECT_TRUE(bare.error().details.find("schema")->is_null());
}

}  // namespace
}  // namespace kelbrin::cli
