// "recipes history", "recipes confirm" and "recipes negative" through the
// whole command line, over a temporary home that holds a saved revision.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/cli_main.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "recipes/history_fixture.h"
#include "recipes/location_history_recording.h"
#include "store/records.h"

namespace kelbrin::cli {
namespace {

using recipes::testing::SavedRecipe;

struct Commands : SavedRecipe {
  std::string home_dir = home.path() + "/home";
  RunOutput run(std::vector<std::string> args) const {
    args.insert(args.end(), {"--home", home_dir, "--json"});
    return run_command_line(args);
  }
  json::Value ok(std::vector<std::string> args, int status = 0) const {
    RunOutput r = run(std::move(args));
    EXPECT_EQ(r.status, status) << r.out << r.err;
    auto value = json::parse_json(r.out);
    EXPECT_TRUE(value) << r.out;
    return value ? std::move(*value) : json::Value();
  }
  std::string error_code(std::vector<std::string> args) const {
    RunOutput r = run(std::move(args));
    EXPECT_NE(r.status, 0) << r.out;
    auto value = json::parse_json(r.out);
    const json::Value* error = value ? value->find("error") : nullptr;
    return error != nullptr ? error->find("code")->as_string() : "<none>";
  }
  std::string evidence(std::string_view name, std::string_view bytes) const {
    std::string path = home.path() + "/" + std::string(name);
    store::testing::put_file(path, bytes);
    return path;
  }
};

TEST(RecipesHistoryCommand, ListsAndExitsOneOnIssues) {
  Commands c;
  ASSERT_TRUE(recipes::record_location_history(c.store, c.manifest,
                                               recipes::testing::source_input(c.manifest.recipe.methods[0]), {}));
  json::Value set = c.ok({"recipes", "history", "recipe.one"});
  EXPECT_EQ(set.find("entries")->as_array().size(), 1u);
  EXPECT_EQ(c.ok({"recipes", "history", "--recipe", "recipe.one", "--method", "second"})
                .find("entries")->as_array().size(),
            0u);
  json::Value unknown = c.ok({"recipes", "history", "--id", "nothing"}, 1);
  EXPECT_EQ(unknown.find("issues")->as_array().size(), 1u);

  EXPECT_EQ(c.error_code({"recipes", "history"}), "RECIPE_REQUIRED");
  // The --out guard comes first, even before the recipe id.
  EXPECT_EQ(c.error_code({"recipes", "history", "--out", c.home_dir + "/v2/x.json"}), "OUTPUT_SOURCE_PROTECTED");
  EXPECT_EQ(c.error_code({"recipes", "history", "recipe.one", "--revision", "ABC"}), "ASSET_ID_INVALID");
}

TEST(RecipesHistoryCommand, ValidateChecksAStoredHistoryRecord) {
  Commands c;
  auto stored = recipes::record_location_history(c.store, c.manifest,
                                                 recipes::testing::source_input(c.manifest.recipe.methods[0]), {});
  ASSERT_TRUE(stored);
  std::string path = store::record_path(c.store, "location-history", stored->id);
  EXPECT_EQ(c.run({"validate", "--input", path}).status, 0);
  // The same record with its data's method hash broken is refused by the owner's check.
  std::string text = store::testing::read_file(path);
  std::size_t at = text.find("\"methodSha256\": \"");
  ASSERT_NE(at, std::string::npos);
  text[at + 17] = text[at + 17] == '0' ? '1' : '0';
  std::string edited = c.evidence("edited.json", text);
  EXPECT_EQ(c.error_code({"validate", "--input", edited}), "LOCATION_HISTORY_INVALID");
}

TEST(RecipesObservationCommands, ConfirmAndNegativeAreIdempotentRecords) {
  Commands c;
  std::string path = c.evidence("evidence.json", R"({"seen": 42})");
  json::Value confirmed = c.ok({"recipes", "confirm", "One", "--evidence", path, "--reason", "matches"});
  json::Value again = c.ok({"recipes", "confirm", "One", "--evidence", path, "--reason", "matches"});
  EXPECT_EQ(confirmed, again);
  const json::Value& data = *confirmed.find("data");
  EXPECT_EQ(data.find("recipeId")->as_string(), "recipe.one");
  EXPECT_EQ(data.find("observation")->as_string(), "matched");
  EXPECT_EQ(data.find("evidenceSource")->find("sha256")->as_string(), sha256_hex(R"({"seen": 42})"));
  // The id is the digest of the observation's canonical JSON.
  EXPECT_EQ(confirmed.find("id")->as_string(), sha256_hex(json::canonical_json(data)));
  ASSERT_EQ(confirmed.find("assets")->as_array().size(), 1u);
  EXPECT_EQ(confirmed.find("assets")->as_array()[0].find("kind")->as_string(), "observation");

  json::Value negative = c.ok({"recipes", "negative", "--recipe", "recipe.one", "--evidence", path, "--reason", "wrong"});
  EXPECT_EQ(negative.find("data")->find("observation")->as_string(), "contradicted");
}

TEST(RecipesObservationCommands, RefusalsComeBeforeTheStoreChanges) {
  Commands c;
  std::string path = c.evidence("evidence.json", "{}");
  std::string not_json = c.evidence("bad.json", "{");
  std::string out = c.evidence("existing.json", "{}");
  struct Case {
    std::vector<std::string> args;
    std::string code;
  } cases[] = {
      {{"recipes", "confirm", "recipe.one", "--reason", "r"}, "ARGUMENT_REQUIRED"},
      {{"recipes", "confirm", "recipe.one", "--evidence", path}, "ARGUMENT_REQUIRED"},
      {{"recipes", "confirm", "recipe.one", "--evidence", not_json}, "JSON_INVALID"},
      {{"recipes", "confirm", "recipe.one", "--evidence", "-", "--reason", "r"}, "ARGUMENT_INVALID"},
      {{"recipes", "confirm", "recipe.one", "--evidence", c.home.path(), "--reason", "r"}, "ASSET_SOURCE_INVALID"},
      {{"recipes", "confirm", "recipe.one", "--evidence", path, "--reason", "r", "--out", path},
       "OUTPUT_SOURCE_PROTECTED"},
      {{"recipes", "confirm", "recipe.one", "--evidence", path, "--reason", "r", "--out", out}, "OUTPUT_EXISTS"},
      {{"recipes", "confirm", "missing", "--evidence", path, "--reason", "r"}, "RECIPE_NOT_FOUND"},
  };
  for (const Case& k : cases) EXPECT_EQ(c.error_code(k.args), k.code) << k.args.back();
  auto records = store::list_records(c.store, std::string_view("observation"));
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
  EXPECT_EQ(store::testing::read_file(out), "{}");
}

}  // namespace
}  // namespace kelbrin::cli
