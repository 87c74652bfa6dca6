#include "cli/command_catalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kelbrin::cli {
namespace {

bool same_entry(const CommandCatalogEntry& a, const CommandCatalogEntry& b) {
  return a.option_groups == b.option_groups && a.options == b.options && a.examples == b.examples &&
         a.constraints == b.constraints && a.summary == b.summary && a.arguments == b.arguments;
}

TEST(CommandCatalog, KnowsExactly145DistinctPaths) {
  std::vector<std::string_view> paths = known_command_paths();
  std::set<std::string_view> distinct(paths.begin(), paths.end());
  EXPECT_EQ(paths.size(), known_command_path_count);
  EXPECT_EQ(distinct.size(), known_command_path_count);
  for (std::string_view path : paths) {
    EXPECT_NE(command_catalog_entry(path).summary, generic_entry_summary) << path;
  }
}

TEST(CommandCatalog, EveryEntryStartsWithOutputAndStore) {
  for (std::string_view path : known_command_paths()) {
    CommandCatalogEntry e = command_catalog_entry(path);
    ASSERT_GE(e.option_groups.size(), 2u) << path;
    EXPECT_EQ(e.option_groups[0], "output") << path;
    EXPECT_EQ(e.option_groups[1], "store") << path;
    EXPECT_LE(e.option_groups.size(), 7u) << path;
  }
}

TEST(CommandCatalog, RecipeBuildClosesAnalysisEntriesOnce) {
  for (std::string_view path : known_command_paths()) {
    CommandCatalogEntry e = command_catalog_entry(path);
    bool analysis = std::find(e.option_groups.begin(), e.option_groups.end(), "analysis") !=
                    e.option_groups.end();
    auto count = std::count(e.options.begin(), e.options.end(), "recipe-build");
    EXPECT_LE(count, 1) << path;
    if (analysis) {
      ASSERT_FALSE(e.options.empty()) << path;
      EXPECT_EQ(e.options.back(), "recipe-build") << path;
    }
  }
  for (std::string_view path : {"analyze map", "recipes save", "recipes import", "builds import",
                                "builds ensure", "builds capture", "analyze dump"}) {
    EXPECT_EQ(command_catalog_entry(path).options.back(), "recipe-build") << path;
  }
}

TEST(CommandCatalog, GroupPathsAndRootHaveOnlyOutputAndStore) {
  for (std::string_view path : {"", "templates", "memory", "recipes", "skill", "database"}) {
    CommandCatalogEntry e = command_catalog_entry(path);
    EXPECT_EQ(e.option_groups, (std::vector<std::string_view>{"output", "store"})) << path;
    EXPECT_TRUE(e.options.empty() && e.examples.empty() && e.constraints.empty() &&
                e.arguments.empty())
        << path;
  }
  EXPECT_EQ(command_catalog_entry("").summary,
            "Read-only memory investigation, retained inputs and reusable recipes");
  EXPECT_EQ(command_catalog_entry("skill").summary, command_catalog_entry("skill install").summary);
  EXPECT_TRUE(command_catalog_entry("skill").options.empty());
  EXPECT_EQ(command_catalog_entry("skill status").options,
            (std::vector<std::string_view>{"skill-home", "target"}));
}

TEST(CommandCatalog, SharedEntriesAreEqual) {
  const std::vector<std::vector<std::string_view>> shared = {
      {"recipes migrate", "analyze migrate", "resolutions run"},
      {"recipes migrate-status", "resolutions status"},
      {"builds capture", "analyze dump"},
      {"assets lock status", "assets lock recover", "database status", "database lock status",
       "database lock recover"},
  };
  for (const auto& paths : shared) {
    for (std::string_view path : paths) {
      EXPECT_TRUE(same_entry(command_catalog_entry(paths[0]), command_catalog_entry(path))) << path;
    }
  }
  EXPECT_EQ(command_catalog_entry("analyze migrate").examples.front().substr(0, 23),
            "kelbrin recipes migrate");
}

TEST(CommandCatalog, OtherTextsGetTheGenericEntry) {
  for (std::string_view path : {"assets lock", "database lock", "analyze matches", "Recipes run",
                                "recipes  run", " recipes run", "nothing"}) {
    CommandCatalogEntry e = command_catalog_entry(path);
    EXPECT_EQ(e.summary, generic_entry_summary) << path;
    EXPECT_EQ(e.option_groups, (std::vector<std::string_view>{"output", "store"}));
    EXPECT_TRUE(e.options.empty());
  }
}

TEST(CommandCatalog, NotesOfTheCommandsThatHaveThem) {
  CommandCatalogEntry query = command_catalog_entry("query");
  EXPECT_EQ(query.arguments, "RECIPE_ID for archived recipes; omit it when using --profile");
  EXPECT_EQ(query.constraints.size(), 3u);
  EXPECT_EQ(query.examples.size(), 2u);
  EXPECT_EQ(query.option_groups,
            (std::vector<std::string_view>{"output", "store", "store", "runtime", "budget",
                                           "profile", "fields"}));
  EXPECT_EQ(command_catalog_entry("memory exec").arguments, "SCRIPT_PATH (or --script)");
  EXPECT_EQ(command_catalog_entry("resolutions status").examples.size(), 3u);
  EXPECT_EQ(command_catalog_entry("resolutions resume").constraints.size(), 4u);
  EXPECT_TRUE(command_catalog_entry("recipes run").examples.empty());
}

}  // namespace
}  // namespace kelbrin::cli
