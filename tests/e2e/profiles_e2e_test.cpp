// Profile listing and inspection run as a process: which files a workspace
// lists, and what show, lint, compile and plan answer for the example.
// Set KELBRIN_REBASE_GOLDEN=1 to rewrite the golden files from the current output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "committed_inputs.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

void expect_profiles_golden(const std::string& name, const std::string& actual) {
  fs::path path = fs::path(KELBRIN_SOURCE_DIR) / "tests/e2e/golden/runtime" / name;
  if (std::getenv("KELBRIN_REBASE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "golden " << name;
}

std::vector<std::string> sorted_texts(const json::Value& array) {
  std::vector<std::string> texts;
  for (const json::Value& v : array.as_array()) texts.push_back(v.as_string());
  std::sort(texts.begin(), texts.end());
  return texts;
}

TEST(ProfilesEndToEnd, ListTakesJsonEntriesOfBothFolders) {
  Scratch scratch;
  RunResult empty = scratch.run({"profiles", "list", "--workspace", ".", "--json"});
  EXPECT_EQ(empty.out, "{\"profiles\":[]}\n");

  for (const char* name : {"a.json", "b.JSON", ".json", "x.y.json", "notes.txt", "json"}) {
    scratch.write(fs::path("ws/profiles") / name, "{}");
  }
  fs::create_directories(scratch.dir() / "ws/profiles/folder.json");
  scratch.write("ws/Analyze/profiles/c.json", "{}");
  RunResult run = scratch.run({"profiles", "list", "--workspace", "ws", "--json"});
  ASSERT_EQ(run.status, 0) << run.out;
  json::Array listed = parsed_text(run.out).find("profiles")->as_array();
  ASSERT_EQ(listed.size(), 4u) << run.out;
  // The folder "profiles" comes first, in the order the system lists it.
  EXPECT_EQ(listed.back(), json::Value("ws/Analyze/profiles/c.json"));
  listed.pop_back();
  EXPECT_EQ(sorted_texts(json::Value(listed)),
            (std::vector<std::string>{"ws/profiles/a.json", "ws/profiles/folder.json",
                                      "ws/profiles/x.y.json"}));
}

TEST(ProfilesEndToEnd, InspectionOfTheExample) {
  Scratch scratch;
  RunResult show = scratch.run({"profiles", "show", "--profile", profile, "--json"});
  std::ifstream in(profile);
  std::stringstream source;
  source << in.rdbuf();
  EXPECT_EQ(parsed_text(show.out), parsed_text(source.str()));
  RunResult lint = scratch.run({"profiles", "lint", "--profile", profile, "--json"});
  RunResult compile = scratch.run({"profiles", "compile", "--profile", profile, "--json"});
  RunResult plan = scratch.run({"profiles", "plan", "--profile", profile, "--json"});
  ASSERT_EQ(lint.status, 0) << lint.out;
  expect_profiles_golden("profiles_lint.json", lint.out);
  expect_profiles_golden("profiles_compile.json", compile.out);
  EXPECT_EQ(plan.out, compile.out);
  json::Value linted = parsed_text(lint.out);
  json::Value compiled = parsed_text(compile.out);
  EXPECT_EQ(*linted.find("sha256"), *compiled.find("sourceSha256"));
  EXPECT_EQ(*linted.find("fieldOrder"), *compiled.find("fieldOrder"));
}

TEST(ProfilesEndToEnd, TypeBundlesAreBoundIn) {
  Scratch scratch;
  const std::string sha(64, 'a');
  scratch.write("profile.json",
                R"({"schema":"kelbrin.profile.v2","buildKey":"b@1",)"
                R"("executableSha256":")" +
                    sha +
                    R"(","module":"Wow.exe",)"
                    R"("fields":{"pos":{"root":{"rva":"0x10"},"layout":{"ref":"Vec3"}}}})");
  const std::string bundle_head = R"({"schema":"kelbrin.types.v2","executableSha256":")" + sha +
                                  R"(","types":{"Vec3":{"kind":"struct","fields":{"x":{"offset":0,)"
                                  R"("layout":{"kind":"scalar","type":"f32"}}}}},"buildKey":")";
  scratch.write("types.json", bundle_head + "b@1\"}");
  scratch.write("other.json", bundle_head + "b@2\"}");
  RunResult show = scratch.run(
      {"profiles", "show", "--profile", "profile.json", "--types", "types.json", "--json"});
  ASSERT_EQ(show.status, 0) << show.out;
  EXPECT_NE(parsed_text(show.out).find("types")->find("Vec3"), nullptr);
  RunResult mismatch = scratch.run(
      {"profiles", "compile", "--profile", "profile.json", "--types", "other.json", "--json"});
  EXPECT_EQ(mismatch.status, 1);
  EXPECT_EQ(*parsed_text(mismatch.out).find("error")->find("code"),
            json::Value("LAYOUT_IDENTITY_MISMATCH"));
  RunResult unbound = scratch.run({"profiles", "compile", "--profile", "profile.json", "--json"});
  EXPECT_EQ(unbound.status, 1);
}

}  // namespace
}  // namespace kelbrin::e2e
