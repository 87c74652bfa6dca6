// The regression replay of a recipe's reader: a recorded run answered
// strictly from its events, refused before the reader starts when the
// document or its budget options are wrong, and failed when the reader
// leaves recorded events unconsumed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/commands/recipes_run.h"
#include "cli/read_inputs.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "runtime/memory/memory_fixture.h"
#include "store/asset_store.h"
#include "store/recipe_save.h"
#include "store/revisions.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

const std::string program = std::string(KELBRIN_SOURCE_DIR) + "/tests/fixtures/pe/versioned_program_a.exe";

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class RecipeReplay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KELBRIN_BINARY_DIR) / "tests/cli-tmp" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto opened = store::open_store((dir_ / "home").string());
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
    exe_sha_ = sha256_hex(bytes_of(program));
    ASSERT_TRUE(store::import_asset_locked(*store_, AssetInput{program, "executable", std::nullopt, std::nullopt, {}}));
    // A recipe without locator methods: its profile reader reads two fixed RVAs.
    store::SaveRequest request;
    request.recipe.schema = "kelbrin.recipe.v2";
    request.recipe.id = "plain";
    request.recipe.reader = *json::parse_json(
        R"({"kind":"profile","profile":{"schema":"kelbrin.profile.v2","id":"p","module":"versioned_program_a.exe",
            "fields":{"health":{"root":{"rva":"0x3020","dereference":false},"type":"u32"},
                      "mana":{"root":{"rva":"0x3024","dereference":false},"type":"u32"}}}})");
    request.build = BuildIdentity{"demo", "demo@1", exe_sha_};
    request.executable = program;
    auto saved = store::save_recipe(*store_, request);
    ASSERT_TRUE(saved && saved->revision) << (saved ? "no revision" : saved.error().message);
    auto manifest = store::resolve_recipe_manifest(*store_, "plain", *saved->revision);
    ASSERT_TRUE(manifest);
    manifest_ = *manifest;

    // The run to replay, recorded over a fixture of the build's client.
    std::ofstream(dir_ / "fixture.json")
        << R"({"schema":"kelbrin.memory-fixture.v2","identity":{"pid":1,"instance":"1:t","alive":true,"executableSha256":")"
        << exe_sha_ << R"("},"modules":[{"name":"versioned_program_a.exe","base":"0x140000000","size":65536,"executableSha256":")"
        << exe_sha_ << R"("}],"segments":[{"address":"0x140003020","dataHex":"2a00000007000000"}]})";
    CommandInvocation record = command({{"fixture", (dir_ / "fixture.json").string()},
                                        {"record", (dir_ / "run.json").string()}});
    forget_read_inputs();
    auto run = run_recipes_run(record, *store_);
    ASSERT_TRUE(run) << run.error().code << ": " << run.error().message;
    expected_ = std::move(*run);
    recording_ = *json::parse_json(bytes_of(dir_ / "run.json"));
    forget_read_inputs();
  }
  void TearDown() override {
    store_.reset();
    forget_read_inputs();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  CommandInvocation command(std::initializer_list<std::pair<std::string, std::string>> options) const {
    CommandInvocation invocation;
    invocation.path = "recipes run";
    invocation.items = {"plain"};
    for (const auto& [id, value] : options) invocation.options[id].push_back(value);
    return invocation;
  }

  std::string code(const Result<json::Value>& r) const { return r ? "" : r.error().code; }

  fs::path dir_;
  std::optional<store::Store> store_;
  std::string exe_sha_;
  store::RecipeManifest manifest_;
  json::Value expected_;
  json::Value recording_;
};

TEST_F(RecipeReplay, AnswersFromTheRecordingAlone) {
  auto replayed = replay_recorded_run(command({}), *store_, manifest_, recording_);
  ASSERT_TRUE(replayed) << replayed.error().code << ": " << replayed.error().message;
  EXPECT_EQ(*replayed, expected_);
}

TEST_F(RecipeReplay, RefusalsBeforeAndAfterTheReader) {
  EXPECT_EQ(code(replay_recorded_run(command({}), *store_, manifest_, json::Value("no"))),
            "SCHEMA_VALIDATION_FAILED");
  json::Value shifted = recording_;
  json::Value& first = shifted.find("memory")->find("events")->as_array().front();
  first.as_object().set("sequence", json::Value(5));
  EXPECT_EQ(code(replay_recorded_run(command({}), *store_, manifest_, shifted)), "REPLAY_SEQUENCE");
  EXPECT_EQ(code(replay_recorded_run(command({{"max-reads", "many"}}), *store_, manifest_, recording_)),
            "INTEGER_INVALID");
  // A recorded event the reader never asks for is left unconsumed.
  json::Value longer = recording_;
  json::Array& events = longer.find("memory")->find("events")->as_array();
  json::Value extra = events.back();
  extra.as_object().set("sequence", json::Value(static_cast<std::uint64_t>(events.size())));
  events.push_back(std::move(extra));
  EXPECT_EQ(code(replay_recorded_run(command({}), *store_, manifest_, longer)), "REPLAY_EVENTS_REMAIN");
}

}  // namespace
}  // namespace kelbrin::cli
