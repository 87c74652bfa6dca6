#include "cli/option_vocabulary.h"

#include <gtest/gtest.h>

#include <set>

#include "cli/command_catalog.h"
#include "json/writer.h"

namespace kelbrin::cli {
namespace {

TEST(OptionVocabulary, TablesHoldDistinctIdsAndListIdsAreValueIds) {
  std::set<std::string_view> all(flag_ids.begin(), flag_ids.end());
  all.insert(value_option_ids.begin(), value_option_ids.end());
  EXPECT_EQ(all.size(), flag_id_count + value_option_id_count);
  EXPECT_EQ(all.size(), 126u);
  for (std::string_view id : list_option_ids) {
    EXPECT_TRUE(is_value_option_id(id)) << id;
    EXPECT_TRUE(is_list_option_id(id)) << id;
  }
  EXPECT_FALSE(is_list_option_id("out"));
  EXPECT_TRUE(is_flag_id("with-inputs"));
  EXPECT_FALSE(is_value_option_id("json"));
}

TEST(OptionVocabulary, Placeholders) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"input", "PATH"},         {"plan", "PATH"},        {"pid", "PID"},
      {"target-build", "BUILD"}, {"operation-id", "ID"},  {"from", "FROM"},
      {"kind", "KIND"},          {"param", "NAME=VALUE"}, {"module-file", "NAME=PATH"},
      {"command", "COMMAND"},    {"home", "VALUE"},       {"path", "VALUE"},
      {"types", "VALUE"},        {"no-such-id", "VALUE"},
  };
  for (const auto& [id, placeholder] : cases) EXPECT_EQ(option_value_name(id), placeholder) << id;
}

TEST(OptionVocabulary, HelpTextsFollowThePath) {
  struct Case {
    std::string_view id, path, text;
  };
  const Case cases[] = {
      {"size", "analyze map", "RVA window size, 1..1048576 bytes (default 128)"},
      {"size", "memory read", "Requested size in bytes"},
      {"size", "", "Requested size in bytes"},
      {"all", "describe", "Include all command details with one shared option catalog"},
      {"all", "recipes list", "Include retained recipe history"},
      {"all", "resolutions run", "Migrate every archived recipe"},
      {"all", "analyze dump", "Capture all loaded modules"},
      {"all", "doctor", "Command-specific value; see the command constraints and template"},
      {"kind", "analyze corroborate", "Loading comparison rule: exact|dir64"},
      {"kind", "templates show",
       "Command-specific value; see the command constraints and template"},
      {"operation-id", "resolutions restart",
       "Stable successor operation id; the parent id is positional or --id"},
      {"target-manifest", "resolutions resume",
       "Exact target module runtime manifest; same capture required across multiple files; "
       "repeatable"},
      {"target-manifest", "analyze retarget",
       "Exact current analysis-input manifest; repeatable, preserves coverage gaps"},
      {"path", "home set", "Explicit filesystem path"},
      {"recipe", "query", "Command-specific value; see the command constraints and template"},
      {"size", "Analyze map", "Requested size in bytes"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(option_help_text(c.id, c.path), c.text) << c.id << " @ " << c.path;
}

TEST(OptionVocabulary, GroupsAndCommandOptionIds) {
  EXPECT_EQ(option_group_members("budget"),
            (std::vector<std::string_view>{"max-reads", "max-bytes", "read-budget",
                                           "max-iterations", "max-results", "duration-ms"}));
  EXPECT_TRUE(option_group_members("nothing").empty());
  EXPECT_EQ(
      command_option_ids(command_catalog_entry("query")),
      (std::vector<std::string_view>{
          "json",        "out",         "overwrite", "home",      "pid",         "fixture",
          "replay",      "record",      "max-reads", "max-bytes", "read-budget", "max-iterations",
          "max-results", "duration-ms", "profile",   "types",     "workspace",   "module",
          "field",       "fields",      "param",     "recipe",    "revision"}));
  CommandCatalogEntry odd = new_catalog_entry("x", {"store", "unknown-group"}, {"home", "pid"});
  EXPECT_EQ(command_option_ids(odd),
            (std::vector<std::string_view>{"json", "out", "overwrite", "home", "pid"}));
}

TEST(OptionVocabulary, Definitions) {
  EXPECT_EQ(
      json::to_compact_string(option_definition("json", "anything")),
      R"({"flags":"--json","name":"json","repeatable":false,"summary":"Print the stable JSON result","type":"boolean","valueName":null})");
  EXPECT_EQ(
      json::to_compact_string(option_definition("module-file", "")),
      R"({"flags":"--module-file","name":"module-file","repeatable":true,"summary":"Exact dependency module: name=path; repeatable","type":"value","valueName":"NAME=PATH"})");
}

TEST(OptionVocabulary, FourteenValueIdsBelongToNoCommand) {
  std::set<std::string_view> used;
  for (std::string_view path : known_command_paths()) {
    for (std::string_view id : command_option_ids(command_catalog_entry(path))) used.insert(id);
  }
  std::set<std::string_view> unused;
  for (std::string_view id : value_option_ids) {
    if (!used.contains(id)) unused.insert(id);
  }
  EXPECT_EQ(unused, (std::set<std::string_view>{"length", "seconds", "max-retries", "function",
                                                "source-rva", "retention", "fingerprint",
                                                "max-depth", "next-offset", "head", "conditions",
                                                "parameter", "expected-value", "direction"}));
  for (std::string_view id : used) {
    EXPECT_TRUE(is_flag_id(id) || is_value_option_id(id)) << id;
  }
}

}  // namespace
}  // namespace kelbrin::cli
