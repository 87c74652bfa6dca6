// `validate --with-inputs` in process: the references a document makes,
// the walk over referenced documents, and the retained assets it lists.
#include "cli/commands/validate_inputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/commands/store_commands.h"
#include "cli/commands/validate.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "store/recipe_save.h"
#include "store/store.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

class ValidateInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(KELBRIN_BINARY_DIR) / "tests/store-tmp" /
            (std::string("ValidateInputs.") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    root_ = fs::canonical(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string file(const std::string& name, const std::string& bytes) const {
    fs::path path = root_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // A record document whose data is `data`.
  std::string record(const std::string& name, const std::string& data) const {
    return file(name, R"({"schema":"kelbrin.record.v2","id":"r","kind":"k","createdAt":0,"assets":[],"data":)" +
                          data + "}");
  }
  Result<json::Value> validate(const std::string& input, OptionMap options = {}) const {
    CommandInvocation inv;
    inv.path = "validate";
    options["input"] = {input};
    if (!options.contains("home")) options["home"] = {(root_ / "home").string()};
    inv.options = std::move(options);
    inv.flags = {"with-inputs"};
    return run_validate_command(inv);
  }
  std::string checked(const std::string& input) const {
    Result<json::Value> result = validate(input);
    if (!result) return result.error().code + ": " + result.error().message;
    return json::to_compact_string(*result->find("inputsChecked"));
  }

  fs::path root_;
};

std::string ref(const std::string& path, std::string_view bytes, const std::string& length = "") {
  return R"({"file":")" + path + R"(","sha256":")" + sha256_hex(bytes) + "\"" +
         (length.empty() ? "" : ",\"bytes\":" + length) + "}";
}

TEST(FileReferences, WhatCounts) {
  struct Case {
    std::string document;
    bool recording;
    std::string expected;  // path:sha256:bytes entries
  };
  const Case cases[] = {
      {R"({"file":"a","sha256":"h","bytes":10})", false, "a:h:10"},
      {R"({"file":"a","sha256":"h","bytes":"+10"})", false, "a:h:10"},
      {R"({"file":"a","sha256":"h","bytes":"10"})", false, "a:h:10"},
      {R"({"file":"a","sha256":"h","bytes":"-10"})", false, "a:h:-"},
      {R"({"file":"a","sha256":"h","bytes":10.5})", false, "a:h:-"},
      {R"({"file":"a","sha256":"h","bytes":"ten"})", false, "a:h:-"},
      {R"({"file":"a","sha256":"h","bytes":"99999999999999999999"})", false, "a:h:-"},
      {R"({"path":"x","sha256":"h"})", false, ""},
      {R"({"path":"x","sha256":"h"})", true, "x:h:-"},
      {R"({"path":"x","file":"f","sha256":"h"})", true, "f:h:-"},
      {R"({"path":"x","file":5,"sha256":"h"})", true, ""},
      {R"({"file":"a","sha256":5})", false, ""},
      {R"({"metadata":{"file":"a","sha256":"h"},"z":[{"file":"b","sha256":"h"}]})", false, "b:h:-"},
      {R"({"assets":[{"file":"a","sha256":"h"}],"legacy":{"file":"a","sha256":"h"},"provenance":{"file":"a","sha256":"h"},"reference":{"file":"a","sha256":"h"}})",
       false, ""},
      {R"({"file":"outer","sha256":"h","inner":{"file":"in","sha256":"i"}})", false, "outer:h:-,in:i:-"},
  };
  for (const Case& c : cases) {
    std::string got;
    for (const FileReference& r : collect_file_references(*json::parse_json(c.document), c.recording)) {
      if (!got.empty()) got += ",";
      got += r.path + ":" + r.sha256 + ":" + (r.bytes ? std::to_string(*r.bytes) : "-");
    }
    EXPECT_EQ(got, c.expected) << c.document;
  }
}

TEST_F(ValidateInputs, ProvesReferencedFilesAndWalksDocuments) {
  file("sub/a.bin", "0123456789");
  std::string plain = record("plain.json", "{}");
  EXPECT_EQ(checked(plain), "[]");

  std::string one = record("one.json", ref("sub/a.bin", "0123456789", "\"+10\""));
  EXPECT_EQ(checked(one), R"([{"bytes":10,"path":")" + (root_ / "sub/a.bin").string() + R"(","sha256":")" +
                              sha256_hex("0123456789") + R"("}])");

  // A referenced document is validated and walked, once however often it is named.
  std::string leaf_text = R"({"schema":"kelbrin.record.v2","id":"l","kind":"k","createdAt":0,"assets":[],"data":)" +
                          ref("a.bin", "0123456789") + "}";
  file("sub/leaf.json", leaf_text);
  std::string twice = record("twice.json", R"({"refs":[)" + ref("sub/leaf.json", leaf_text) + "," +
                                               ref("./sub/../sub/leaf.json", leaf_text) + "]}");
  Result<json::Value> walked = validate(twice);
  ASSERT_TRUE(walked) << walked.error().message;
  EXPECT_EQ(walked->find("inputsChecked")->as_array().size(), 3u) << "two references and the leaf's own";

  // JSON only by a lower-case extension after a name; no schema: hashed only.
  std::string not_json = "not json at all";
  file("up.JSON", not_json);
  file(".json", not_json);
  file("plain-data.json", "[1,2]");
  Result<json::Value> hashed = validate(record("hashed.json", R"({"refs":[)" + ref("up.JSON", not_json) + "," +
                                                                 ref(".json", not_json) + "," +
                                                                 ref("plain-data.json", "[1,2]") + "]}"));
  ASSERT_TRUE(hashed) << hashed.error().message;
  EXPECT_EQ(hashed->find("inputsChecked")->as_array().size(), 3u);
  file("bad-schema.json", R"({"schema":5})");
  EXPECT_EQ(checked(record("bad.json", ref("bad-schema.json", R"({"schema":5})"))).substr(0, 15), "SCHEMA_REQUIRED");
}

TEST_F(ValidateInputs, RefusalsCarryTheirDetails) {
  file("a.bin", "0123456789");
  std::string upper = sha256_hex("0123456789");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string doc = record("upper.json", R"({"file":"a.bin","sha256":")" + upper + "\"}");
  Result<json::Value> mismatch = validate(doc);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "ASSET_HASH_MISMATCH");
  EXPECT_EQ(json::to_compact_string(mismatch.error().details),
            R"({"actual":")" + sha256_hex("0123456789") + R"(","actualBytes":10,"expected":")" + upper +
                R"(","expectedBytes":null})");
  EXPECT_EQ(checked(record("short.json", ref("a.bin", "0123456789", "9"))).substr(0, 19), "ASSET_HASH_MISMATCH");

  std::string missing = record("missing.json", ref("gone.bin", "x"));
  Result<json::Value> unavailable = validate(missing);
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().code, "ASSET_INPUT_UNAVAILABLE");
  EXPECT_EQ(unavailable.error().message, (root_ / "gone.bin").string());
  EXPECT_EQ(unavailable.error().details.find("owner")->as_string(), missing);
  EXPECT_EQ(unavailable.error().details.find("cause")->find("code")->as_string(), "IO_ERROR");
  fs::create_directories(root_ / "dir.json");
  EXPECT_EQ(checked(record("dir-ref.json", ref("dir.json", "x"))).substr(0, 23), "ASSET_INPUT_UNAVAILABLE");

  EXPECT_EQ(validate("-").error().code, "ARGUMENT_INVALID") << "standard input cannot anchor references";

  CommandInvocation recording;
  recording.options["home"] = {(root_ / "absent-home").string()};
  EXPECT_EQ(resolve_recording_inputs(recording, *json::parse_json(R"({"context":{"recipeId":"r"}})")).error().code,
            "RECIPE_REVISION_REQUIRED");
  EXPECT_EQ(resolve_recording_inputs(recording, *json::parse_json(R"({"context":{"recipeId":"r","recipeRevision":"1"}})"))
                .error()
                .code,
            "ASSET_HOME_UNAVAILABLE");
  EXPECT_TRUE(resolve_recording_inputs(recording, *json::parse_json(R"({"context":{"recipeId":5}})")));
}

// A recording made by a saved recipe proves its script dependencies against
// the sources that revision retained.
TEST_F(ValidateInputs, RecordingScriptDependenciesResolveToTheRevisionSources) {
  const std::string exe_bytes = "MZ not a real program";
  const std::string exe = file("game.exe", exe_bytes);
  const std::string source_bytes = "export default () => 1;\n";
  const std::string source = file("main.mjs", source_bytes);
  Result<store::Store> store = store::open_store((root_ / "home").string());
  ASSERT_TRUE(store) << store.error().message;
  store::SaveRequest request;
  request.recipe.schema = "kelbrin.recipe.v2";
  request.recipe.id = "scripted";
  request.build = BuildIdentity{"demo", "demo@1", sha256_hex(exe_bytes)};
  request.executable = exe;
  request.files.push_back(AssetInput{source, "script-source", std::string("script/main.mjs"), std::nullopt, {}});
  Result<store::SaveOutcome> saved = store::save_recipe(*store, request);
  ASSERT_TRUE(saved && saved->revision) << (saved ? saved->code : saved.error().code + ": " + saved.error().message);

  const auto recording = [&](const std::string& sha256) {
    json::Value dependency = json::make_object({{"path", json::Value("/elsewhere/main.mjs")},
                                                {"sha256", json::Value(sha256)},
                                                {"logicalPath", json::Value("script/main.mjs")}});
    json::Value script = json::make_object({{"dependencies", json::Value(json::Array{std::move(dependency)})}});
    return json::make_object({{"context", json::make_object({{"recipeId", json::Value("scripted")},
                                                             {"recipeRevision", json::Value(*saved->revision)},
                                                             {"script", std::move(script)}})}});
  };
  CommandInvocation inv;
  inv.options["home"] = {(root_ / "home").string()};
  Result<void> resolved = resolve_recording_inputs(inv, recording(sha256_hex(source_bytes)));
  EXPECT_TRUE(resolved) << resolved.error().code << ": " << resolved.error().message;
  Result<void> edited = resolve_recording_inputs(inv, recording(sha256_hex("edited")));
  ASSERT_FALSE(edited);
  EXPECT_EQ(edited.error().code, "SCRIPT_REPLAY_DEPENDENCY_UNRESOLVED");
  EXPECT_EQ(edited.error().message, "script/main.mjs");
}

TEST_F(ValidateInputs, ClosureBound) {
  // One chain of documents, each naming the next, walked from its second
  // document (exactly the bound, the input included) and from its first.
  const std::size_t length = max_closure_documents + 1;
  std::string next_text;
  for (std::size_t i = length; i-- > 0;) {
    std::string data = next_text.empty() ? "{}" : ref("d" + std::to_string(i + 1) + ".json", next_text);
    std::string text = R"({"schema":"kelbrin.record.v2","id":"r","kind":"k","createdAt":0,"assets":[],"data":)" +
                       data + "}";
    file("chain/d" + std::to_string(i) + ".json", text);
    next_text = text;
  }
  Result<json::Value> at_bound = validate((root_ / "chain/d1.json").string());
  ASSERT_TRUE(at_bound) << at_bound.error().message;
  EXPECT_EQ(at_bound->find("inputsChecked")->as_array().size(), max_closure_documents - 1);
  Result<json::Value> over = validate((root_ / "chain/d0.json").string());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "ASSET_CLOSURE_LIMIT");
}

TEST_F(ValidateInputs, RetainedAssetsInTheSelectedHome) {
  std::string notes = file("notes.txt", "notes");
  CommandInvocation import;
  import.path = "assets import";
  import.options = {{"home", {(root_ / "home").string()}}, {"input", {notes}}, {"id", {"n"}}};
  ASSERT_TRUE(dispatch_store_command(import));
  std::string asset = R"([{"bytes":5,"dependencies":[],"kind":"evidence","path":"notes.txt","sha256":")" +
                      sha256_hex("notes") + R"("}])";
  std::string listed = file("listed.json", R"({"schema":"kelbrin.record.v2","id":"r","kind":"k","createdAt":0,"assets":)" +
                                               asset + R"(,"data":{}})");
  EXPECT_EQ(checked(listed), R"([{"bytes":5,"kind":"evidence","location":"selected home","sha256":")" +
                                 sha256_hex("notes") + R"("}])");
  Result<json::Value> no_home = validate(listed, {{"home", {(root_ / "nowhere").string()}}});
  ASSERT_FALSE(no_home);
  EXPECT_EQ(no_home.error().code, "ASSET_HOME_UNAVAILABLE");
  EXPECT_EQ(no_home.error().message, (root_ / "nowhere").string());
  std::string absent = R"([{"bytes":3,"dependencies":[],"kind":"evidence","sha256":")" + sha256_hex("abc") + R"("}])";
  std::string dangling = file("dangling.json", R"({"schema":"kelbrin.record.v2","id":"r","kind":"k","createdAt":0,"assets":)" +
                                                   absent + R"(,"data":{}})");
  EXPECT_EQ(checked(dangling).substr(0, 13), "ASSET_MISSING");
}

}  // namespace
}  // namespace kelbrin::cli
