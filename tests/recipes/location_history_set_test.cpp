#include <gtest/gtest.h>

#include <filesystem>

#include "history_fixture.h"
#include "json/writer.h"
#include "recipes/location_history_errors.h"
#include "recipes/location_history_errors.h"
#include "recipes/location_history_recording.h"
#include "recipes/location_history_set.h"
#include "store/asset_refs.h"
#include "store/records.h"

namespace kelbrin::recipes {
namespace {

using testing::SavedRecipe;
using testing::parse;
using testing::source_input;

struct History : SavedRecipe {
  std::string first_id, second_id;
  History() {
    auto first = record_location_history(store, manifest, source_input(manifest.recipe.methods[0]), {});
    auto second = record_location_history(store, manifest, source_input(manifest.recipe.methods[1]), {});
    EXPECT_TRUE(first && second);
    if (first && second) {
      first_id = first->id;
      second_id = second->id;
    }
  }
  json::Value set(std::optional<std::string> revision = std::nullopt, std::optional<std::string> method = std::nullopt,
                  bool with_inputs = false, std::string recipe = "recipe.one") {
    auto r = build_location_history_set(store, recipe, revision, method, with_inputs);
    EXPECT_TRUE(r) << r.error().code << ": " << r.error().message;
    return r ? std::move(*r) : json::Value();
  }
};

std::size_t count(const json::Value& set, std::string_view member) { return set.find(member)->as_array().size(); }

TEST(LocationHistorySet, ListsTheRevisionAndFiltersWithoutIssues) {
  History h;
  json::Value all = h.set();
  EXPECT_EQ(count(all, "entries"), 2u);
  EXPECT_EQ(count(all, "issues"), 0u);
  EXPECT_EQ(all.find("recipeRevision")->as_string(), h.manifest.revision);
  EXPECT_EQ(count(h.set(std::nullopt, "second"), "entries"), 1u);
  EXPECT_EQ(count(h.set(std::string(64, 'a')), "entries"), 0u);
  // By name the recipe resolves, but records carry the id.
  json::Value by_name = h.set(std::nullopt, std::nullopt, false, "One");
  EXPECT_EQ(count(by_name, "entries"), 0u);
  EXPECT_EQ(count(by_name, "issues"), 0u);

  json::Value unknown = h.set(std::nullopt, std::nullopt, false, "missing.recipe");
  EXPECT_TRUE(unknown.find("recipeRevision")->is_null());
  ASSERT_EQ(count(unknown, "issues"), 1u);
  EXPECT_EQ(unknown.find("issues")->as_array()[0].find("recipeId")->as_string(), "missing.recipe");
}

TEST(LocationHistorySet, RefusesAMalformedRevision) {
  History h;
  std::string upper = h.manifest.revision;
  upper[0] = 'A';
  for (const std::string& revision : {h.manifest.revision.substr(1), upper}) {
    if (revision == h.manifest.revision) continue;  // a revision that starts with a digit
    auto r = build_location_history_set(h.store, "recipe.one", revision, std::nullopt, false);
    ASSERT_FALSE(r) << revision;
    EXPECT_EQ(r.error().code, "ASSET_ID_INVALID");
  }
}

TEST(LocationHistorySet, ReportsAnEditedRecordAndListsTheRest) {
  History h;
  std::string path = store::record_path(h.store, "location-history", h.first_id);
  std::string text = store::testing::read_file(path);
  std::size_t at = text.find("\"complete\": false");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 17, "\"complete\": false, \"code\": \"X\"");
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  store::testing::write_file(path, text);
  json::Value set = h.set();
  EXPECT_EQ(count(set, "entries"), 1u);
  ASSERT_EQ(count(set, "issues"), 1u);
  const json::Value& issue = set.find("issues")->as_array()[0];
  EXPECT_EQ(issue.find("recordId")->as_string(), h.first_id);
  EXPECT_EQ(issue.find("error")->find("message")->as_string(), location_message::record_identity);
}

TEST(LocationHistorySet, WithInputsReportsMissingAndHashlessInputs) {
  SavedRecipe s;
  json::Value input = source_input(s.manifest.recipe.methods[0]);
  std::string kept = s.executable().sha256;
  input.find("context")->as_object().set(
      "expectedInputs", parse(R"([{"file":"a"},{"sha256":")" + kept + R"("},{"sha256":")" + std::string(64, 'e') + "\"}]"));
  ASSERT_TRUE(record_location_history(s.store, s.manifest, std::move(input), {}));
  auto set = build_location_history_set(s.store, "recipe.one", std::nullopt, std::nullopt, true);
  ASSERT_TRUE(set);
  EXPECT_EQ(count(*set, "entries"), 1u);
  ASSERT_EQ(count(*set, "issues"), 2u);
  const json::Array& issues = set->find("issues")->as_array();
  EXPECT_EQ(issues[0].find("error")->find("message")->as_string(), location_message::expected_input_hash);
  EXPECT_EQ(issues[1].find("error")->find("code")->as_string(), "ASSET_MISSING");
  EXPECT_TRUE(issues[1].find("input") != nullptr);
}

TEST(LocationHistorySet, TotalBoundAtAndPastTheLimit) {
  History h;
  std::uint64_t total = 0;
  for (const std::string& id : {h.first_id, h.second_id}) {
    total += std::filesystem::file_size(store::record_path(h.store, "location-history", id));
  }
  EXPECT_TRUE(build_location_history_set_bounded(h.store, "recipe.one", std::nullopt, std::nullopt, false, total));
  auto r = build_location_history_set_bounded(h.store, "recipe.one", std::nullopt, std::nullopt, false, total - 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, error_code::location_history_set_limit);
  EXPECT_EQ(r.error().details.find("nextAction")->as_string(), location_message::set_narrow_action);
}

TEST(LocationHistorySet, SkipsAnOversizedRecordFile) {
  History h;
  std::string path = store::record_path(h.store, "location-history", h.first_id);
  std::filesystem::permissions(path, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  for (std::uint64_t size : {location_history_max_bytes, location_history_max_bytes + 1}) {
    std::filesystem::resize_file(path, size);
    json::Value set = h.set();
    ASSERT_EQ(count(set, "issues"), 1u);
    const json::Value& error = *set.find("issues")->as_array()[0].find("error");
    // At the bound the file is read (and fails as JSON); past it, it is not.
    if (size == location_history_max_bytes) {
      EXPECT_NE(error.find("code")->as_string(), error_code::location_history_size_limit);
    } else {
      EXPECT_EQ(error.find("code")->as_string(), error_code::location_history_size_limit);
      EXPECT_EQ(error.find("details")->find("maxBytes")->as_u64(), location_history_max_bytes);
    }
  }
}

}  // namespace
}  // namespace kelbrin::recipes
