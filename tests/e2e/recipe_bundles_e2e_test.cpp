// "recipes export" and "recipes import" run as a process: a historical
// recipe file imported, exported as a bundle and imported into a fresh home.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/sha256.h"
#include "json/reader.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// The tests import recipes into one home, export them and import the bundle into another, checking
// that the revision survives the trip and that refused commands give the right code. All homes,
// inputs and bundles are folders of one scratch directory, and BundleScratch adds the home to each
// command. These bytes stand as the program: they are written to a file and hashed, never
// executed, so any fixed content would serve.
constexpr std::string_view exe_bytes = "MZ bundle e2e executable";

struct BundleScratch {
  Scratch scratch;

  std::string at(std::string_view relative) const { return (scratch.dir() / relative).string(); }
  // Checks the exit status against succeeds and returns the parsed output. Output that does not
  // parse fails the test and yields a default value, so the caller still gets something to
  // inspect. APPDATA points into the scratch directory to keep the run off the user's own data.
  json::Value run(Texts args, std::string_view home, bool succeeds) const {
    args.insert(args.end(), {"--home", at(home), "--json"});
    RunResult result = scratch.run(args, "", {{"APPDATA", at("appdata")}});
    EXPECT_EQ(result.status == 0, succeeds) << result.out << result.err;
    auto value = json::parse_json(result.out);
    EXPECT_TRUE(value) << result.out << result.err;
    return value ? *value : json::Value();
  }
  std::string error_code(Texts args, std::string_view home) const {
    json::Value out = run(std::move(args), home, false);
    const json::Value* code = out.find("error") ? out.find("error")->find("code") : nullptr;
    return code != nullptr && code->is_string() ? code->as_string() : "<none>";
  }
};

TEST(RecipeBundlesE2e, HistoricalImportThenBundleRoundTrip) {
  BundleScratch s;
  s.scratch.write("in/Game.exe", std::string(exe_bytes));
  s.scratch.write("in/cap.json", R"({"schema":"kelbrin.capability.v1","id":"cap.one","name":"Cap"})");
  json::Value saved = s.run({"recipes", "import", s.at("in/cap.json"), "--build", "b1", "--exe", s.at("in/Game.exe")},
                            "home", true);
  ASSERT_NE(saved.find("revision"), nullptr);
  EXPECT_EQ(saved.find("code")->as_string(), "ARCHIVED");
  const std::string revision = saved.find("revision")->as_string();

  // The executable retained as content, as an archived build keeps it.
  const std::string exe_sha = sha256_hex(exe_bytes);
  // An asset's file name is the digest of its content, so the name must be computed from the same
  // bytes that are written.
  s.scratch.write("home/assets/sha256/" + exe_sha, std::string(exe_bytes));

  EXPECT_EQ(s.error_code({"recipes", "export", "no.such.recipe", s.at("out/none")}, "home"), "RECIPE_NOT_FOUND");
  json::Value exported = s.run({"recipes", "export", "cap.one", s.at("out/bundle")}, "home", true);
  EXPECT_EQ(exported.find("revision")->as_string(), revision);
  EXPECT_EQ(exported.find("directory")->as_string(), s.at("out/bundle"));
  EXPECT_TRUE(fs::exists(s.at("out/bundle/assets/" + exe_sha)));
  EXPECT_EQ(s.error_code({"recipes", "export", "cap.one", s.at("out/bundle")}, "home"), "EXPORT_DESTINATION_EXISTS");

  // No --build or --exe is given: a bundle imports without them, whereas the bare recipe file at
  // the end of this test is refused.
  json::Value imported = s.run({"recipes", "import", s.at("out/bundle")}, "fresh", true);
  EXPECT_EQ(imported.find("revision")->as_string(), revision);
  EXPECT_EQ(imported.find("schema")->as_string(), "kelbrin.recipe-manifest.v2");
  EXPECT_TRUE(fs::exists(s.at("fresh/assets/sha256/" + exe_sha)));

  // The build and the hash are supplied, so the absent file is the only thing wrong.
  EXPECT_EQ(s.error_code({"recipes", "import", s.at("in/absent.json"), "--build", "b1", "--exe-sha256", exe_sha},
                         "fresh"),
            "IO_ERROR");
  EXPECT_EQ(s.error_code({"recipes", "import", s.at("in/cap.json")}, "fresh"), "BUILD_IDENTITY_REQUIRED");
}

TEST(RecipeBundlesE2e, HistoricalProfileImportConvertsAndKeepsItsBuild) {
  BundleScratch s;
  s.scratch.write("in/Game.exe", std::string(exe_bytes));
  // Both profiles share these readers and differ only in id and buildKey.
  const std::string readers = R"("readers":{"hp":{"root":{"rva":"0x10"},"chain":[{"offset":"0x8"}],"type":"u32"}})";
  s.scratch.write("in/hp.json", R"({"schema":"kelbrin.profile.v1","id":"hp.reader","buildKey":"b1",)" + readers + "}");
  s.scratch.write("in/other.json", R"({"schema":"kelbrin.profile.v1","id":"hp.other","buildKey":"b0",)" + readers + "}");
  const Texts build{"--build", "b1", "--exe", s.at("in/Game.exe")};
  Texts args{"recipes", "import", s.at("in/hp.json")};
  args.insert(args.end(), build.begin(), build.end());
  json::Value saved = s.run(args, "home", true);
  EXPECT_EQ(saved.find("code")->as_string(), "ARCHIVED");

  // Index 2 is the input path. The rest stays, including --build b1, so the second profile's own
  // buildKey b0 contradicts the option and the import is refused.
  args[2] = s.at("in/other.json");
  EXPECT_EQ(s.error_code(args, "home"), "SOURCE_BUILD_IDENTITY_MISMATCH");
}

}  // namespace
}  // namespace kelbrin::e2e
