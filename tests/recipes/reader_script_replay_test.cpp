// Preparing a recorded script closure for replay against the materialised
// archive of a recipe and the packaged bridge host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/sha256.h"
#include "json/reader.h"
#include "recipes/reader_script_replay.h"
#include "store/asset_refs.h"
#include "store/store.h"

namespace kelbrin::recipes {
namespace {

namespace fs = std::filesystem;

// Gives each test its own archive and package tree on disk, plus a manifest whose assets describe
// the archived scripts by their real digest and size. Tests edit the files or the manifest
// afterwards, so the recording, the manifest and the disk can be made to disagree one at a time.
class ScriptReplayClosure : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KELBRIN_SCRIPT_HOST");
    // The directory is named after the running test, so tests of this fixture do not see each
    // other's files.
    root_ = fs::path(KELBRIN_BINARY_DIR) / "tests/recipes-tmp" /
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A run that stopped before TearDown may have left files here, and they would mix with the
    // ones written below.
    fs::remove_all(root_);
    write("archive/script/main.mjs", "export default () => 1;\n");
    write("archive/script/lib/util.mjs", "export const x = 2;\n");
    // The bytes equal those of lib/util.mjs on purpose: one digest then names two logical paths,
    // which the ambiguity case in RefusalsByCase depends on.
    write("archive/script/twin.mjs", "export const x = 2;\n");
    write("package/bin/script-host.mjs", "// host\n");
    // The reader has to be an object, because RefusalsByCase later adds dependencyPaths to it
    // through as_object().
    manifest_.recipe.reader = json::make_object({{"kind", json::Value("script")}});
    for (const char* path : {"script/main.mjs", "script/lib/util.mjs", "script/twin.mjs"}) {
      // The digest comes from the file as read back from disk, while the manifest path stays
      // relative to the archive, as in script/lib/util.mjs.
      const std::string bytes = read(fs::path("archive") / path);
      manifest_.assets.push_back(AssetRef{sha256_hex(bytes), bytes.size(), "script-source", std::string(path), {}});
    }
  }
  void TearDown() override {
    ::unsetenv("KELBRIN_SCRIPT_HOST");
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Replaces a file that already exists, so tests also use it to edit an archived copy. The
  // temporary stream closes at the end of its statement, so a following read sees the bytes.
  void write(const fs::path& relative, const std::string& bytes) const {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty string, so a mistyped path shows up as a wrong
  // digest and not as an error here.
  std::string read(const fs::path& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string sha(const fs::path& relative) const { return sha256_hex(read(relative)); }

  // Without a logical path the member is left out entirely, not set to null; the code under test
  // then has to identify the dependency some other way.
  json::Value dependency(std::string path, std::string sha256, std::optional<std::string> logical = std::nullopt) const {
    json::Object d;
    d.set("path", json::Value(std::move(path)));
    d.set("sha256", json::Value(std::move(sha256)));
    if (logical) d.set("logicalPath", json::Value(*logical));
    return json::Value(std::move(d));
  }

  // Wraps the list in a recording and runs it against this fixture's archive, manifest and package
  // root. Changes a test made to manifest_ or to the files before the call take effect.
  Result<json::Value> prepare(json::Array dependencies, bool regression = false) const {
    json::Value recording = json::make_object({{"dependencies", json::Value(std::move(dependencies))}});
    return prepare_script_replay_closure(regression, (root_ / "archive").string(), manifest_, recording,
                                         Result<std::string>((root_ / "package").string()));
  }

  // Success maps to the empty string, so a table can hold "" for a case that must be accepted.
  std::string code(const Result<json::Value>& r) const { return r ? "" : r.error().code; }

  fs::path root_;
  store::RecipeManifest manifest_;
};

TEST_F(ScriptReplayClosure, RetainedSourcesAndTheHostAreRepointed) {
  const std::string host_sha = sha("package/bin/script-host.mjs");
  // The recorded paths come from other places, two of them with Windows separators. The first two
  // entries are found by logical path; the host has none and is found by its file name, which must
  // therefore be split off at backslashes too.
  auto prepared = prepare({dependency("C:\\other\\main.mjs", sha("archive/script/main.mjs"), "script/main.mjs"),
                           dependency("/elsewhere/util.mjs", sha("archive/script/lib/util.mjs"), "script/lib/util.mjs"),
                           dependency("Z:\\old\\bin\\script-host.mjs", host_sha)});
  ASSERT_TRUE(prepared) << prepared.error().code << ": " << prepared.error().message;
  const json::Array& deps = prepared->find("dependencies")->as_array();
  EXPECT_EQ(deps[0].find("path")->as_string(), (root_ / "archive/script/main.mjs").lexically_normal().string());
  EXPECT_EQ(deps[1].find("logicalPath")->as_string(), "script/lib/util.mjs");
  EXPECT_EQ(deps[2].find("path")->as_string(), (root_ / "package/bin/script-host.mjs").string());
  // Re-pointing the host changes its path but does not invent a logical path for it.
  EXPECT_EQ(deps[2].find("logicalPath"), nullptr);
  for (const json::Value& d : deps) EXPECT_TRUE(fs::path(d.find("path")->as_string()).is_absolute());
}

TEST_F(ScriptReplayClosure, RefusalsByCase) {
  const std::string util = sha("archive/script/lib/util.mjs");
  const std::string host_sha = sha("package/bin/script-host.mjs");
  // A logical path the manifest does not know is refused even when file name and digest both fit
  // the host, so the host is no fallback for it. A digest shared by util.mjs and twin.mjs is
  // refused because it cannot choose between them.
  struct Case {
    std::string name;
    json::Array dependencies;
    std::string code;
  } cases[] = {
      {"empty closure", {}, ""},
      {"no hash", {json::make_object({{"path", json::Value("x")}})}, "SCRIPT_DEPENDENCY_INVALID"},
      {"unknown logical path named like the host",
       {dependency("/x/script-host.mjs", host_sha, "script/other.mjs")},
       "SCRIPT_REPLAY_DEPENDENCY_UNRESOLVED"},
      {"hash of two sources without logical path", {dependency("/x/util.mjs", util)},
       "SCRIPT_REPLAY_DEPENDENCY_UNRESOLVED"},
      {"host with other bytes", {dependency("/x/script-host.mjs", std::string(64, '0'))}, "SCRIPT_HOST_CHANGED"},
  };
  // The list is moved out of the case, so each case can run only once; name and code stay intact
  // for the check.
  for (Case& c : cases) EXPECT_EQ(code(prepare(std::move(c.dependencies))), c.code) << c.name;

  // The reader's dependencyPaths maps a recorded path to a logical one.
  manifest_.recipe.reader.as_object().set(
      "dependencyPaths", json::make_object({{"/recorded/util.mjs", json::Value("script/lib/util.mjs")}}));
  // This digest was ambiguous in the table above. It resolves now because the map supplies the
  // logical path that the dependency itself lacks.
  EXPECT_EQ(code(prepare({dependency("/recorded/util.mjs", util)})), "");

  // An edited materialised copy no longer matches what was recorded.
  write("archive/script/lib/util.mjs", "export const x = 3;\n");
  // The recording and the manifest both still hold the digest taken before the edit, so only the
  // file on disk disagrees.
  EXPECT_EQ(code(prepare({dependency("/r/util.mjs", util, "script/lib/util.mjs")})), "SCRIPT_DEPENDENCY_CHANGED");

  // A host of another file name does not answer a recorded host.
  ::setenv("KELBRIN_SCRIPT_HOST", (root_ / "package/bin/other-host.mjs").c_str(), 1);
  // The variable overrides the packaged host, so the matching script-host.mjs in the package is
  // not considered. The answer is unresolved and not changed, since the names already differ.
  // TearDown clears the variable.
  EXPECT_EQ(code(prepare({dependency("/x/script-host.mjs", host_sha)})), "SCRIPT_REPLAY_DEPENDENCY_UNRESOLVED");
}

// A stored recording's dependencies re-pointed at the retained sources of
// its revision: epochs first, then the recording's own list.
TEST_F(ScriptReplayClosure, StoredRecordingDependenciesResolveToRetainedSources) {
  // No asset is ever put into this store, so the expected paths follow from the digests alone and
  // resolving does not need the bytes to be present.
  Result<store::Store> store = store::open_store((root_ / "home").string());
  ASSERT_TRUE(store) << store.error().message;
  const Result<std::string> package = (root_ / "package").string();
  const std::string main_sha = sha("archive/script/main.mjs");
  const std::string util_sha = sha("archive/script/lib/util.mjs");
  // The digest "h" matches no file, yet the first host entry is re-pointed: here the file name
  // alone decides, unlike in the closure preparation. The name comparison is case-sensitive, so
  // Script-Host.mjs stays as recorded, as do the number and the object without a path.
  json::Value recording = json::make_object(
      {{"epochs", json::Value(json::Array{json::make_object(
                      {{"dependencies", json::Value(json::Array{dependency("/a/main.mjs", main_sha, "script/main.mjs")})}})})},
       {"dependencies",
        json::Value(json::Array{dependency("/b/util.mjs", util_sha, "script/lib/util.mjs"),
                                dependency("C:\\old\\bin\\script-host.mjs", "h"),
                                dependency("/old/bin/Script-Host.mjs", "h"), json::Value(5),
                                json::make_object({{"sha256", json::Value("x")}})})}});
  // The recording is rewritten in place, so the references below are taken only after this call.
  ASSERT_TRUE(resolve_recording_dependencies(recording, *store, manifest_.assets, package));
  const json::Array& own = recording.find("dependencies")->as_array();
  EXPECT_EQ(own[0].find("path")->as_string(), *store::asset_path(*store, util_sha));
  EXPECT_EQ(own[1].find("path")->as_string(), (root_ / "package/bin/script-host.mjs").string());
  EXPECT_EQ(own[2].find("path")->as_string(), "/old/bin/Script-Host.mjs");
  EXPECT_EQ(own[3], json::Value(5));
  EXPECT_EQ(own[4], json::make_object({{"sha256", json::Value("x")}}));
  const json::Value& epoch_dependency = recording.find("epochs")->as_array()[0].find("dependencies")->as_array()[0];
  EXPECT_EQ(epoch_dependency.find("path")->as_string(), *store::asset_path(*store, main_sha));

  struct Case {
    std::string name;
    json::Value dependency;
    std::vector<AssetRef> retained;
  };
  std::vector<AssetRef> other_kind = manifest_.assets;
  // Only the kind changes; digest and logical path still match, so this case fails on the kind
  // alone.
  for (AssetRef& asset : other_kind) asset.kind = "evidence";
  const Case unresolved[] = {
      {"other hash", dependency("/a/main.mjs", util_sha, "script/main.mjs"), manifest_.assets},
      {"other kind", dependency("/a/main.mjs", main_sha, "script/main.mjs"), other_kind},
      {"nothing retained", dependency("/a/main.mjs", main_sha, "script/main.mjs"), {}},
      {"hash not text", json::make_object({{"logicalPath", json::Value("script/main.mjs")}}), manifest_.assets},
  };
  for (const Case& c : unresolved) {
    // A fresh recording per case keeps one resolution from affecting the next.
    json::Value one = json::make_object({{"dependencies", json::Value(json::Array{c.dependency})}});
    Result<void> r = resolve_recording_dependencies(one, *store, c.retained, package);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, "SCRIPT_REPLAY_DEPENDENCY_UNRESOLVED") << c.name;
    // The message carries the logical path, not the recorded one such as /a/main.mjs.
    EXPECT_EQ(r.error().message, "script/main.mjs") << c.name;
  }
  // Nothing to resolve in a recording that is not an object.
  json::Value none;
  EXPECT_TRUE(resolve_recording_dependencies(none, *store, manifest_.assets, package));
}

TEST_F(ScriptReplayClosure, RegressionCopiesAndClosureShapes) {
  json::Value bare = json::make_object({{"epochs", json::Value::array()}});
  // A regression copy comes back equal to its input although neither directory exists and the
  // recording has no dependencies.
  auto copied = prepare_script_replay_closure(true, "/nowhere", manifest_, bare, Result<std::string>("/nowhere"));
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, bare);
  // The same recording is refused outside regression. A missing list differs from an empty one,
  // which RefusalsByCase accepts.
  EXPECT_EQ(prepare_script_replay_closure(false, "/nowhere", manifest_, bare, Result<std::string>("/p")).error().code,
            "SCRIPT_REPLAY_CLOSURE_MISSING");
  const Result<std::string> no_root = std::unexpected(new_error("PACKAGE_ROOT_NOT_FOUND", "x"));
  ::setenv("KELBRIN_SCRIPT_HOST", "/h/script-host.mjs", 1);
  // A failed package root is reported even though the variable names a host; the override applies
  // only once the root is known.
  EXPECT_EQ(script_host_path(no_root).error().code, "PACKAGE_ROOT_NOT_FOUND");
  EXPECT_EQ(*script_host_path(Result<std::string>("/p")), "/h/script-host.mjs");

  // The script member is present but null, and presence is enough for a result. A context that is
  // itself null gives nullptr.
  const json::Value run = json::make_object({{"context", json::make_object({{"script", json::Value()}})}});
  ASSERT_NE(run_recording_script(run), nullptr);
  EXPECT_EQ(run_recording_script(json::make_object({{"context", json::Value()}})), nullptr);
}

}  // namespace
}  // namespace kelbrin::recipes
