#include "cli/command_tree.h"

#include <gtest/gtest.h>

#include <functional>

namespace kelbrin::cli {
namespace {

std::vector<std::string> names_of(const CommandNode& node) {
  std::vector<std::string> names;
  for (const CommandNode& sub : node.subcommands) names.push_back(sub.name);
  return names;
}

std::vector<std::string> option_ids_of(const CommandNode& leaf) {
  std::vector<std::string> ids;
  for (const OptionArgument& o : leaf.options) ids.push_back(o.id);
  return ids;
}

TEST(CommandTree, Counts129LeavesAnd19Groups) {
  CommandNode root = build_command_tree();
  std::size_t leaves = 0, groups = 0;
  std::function<void(const CommandNode&)> walk = [&](const CommandNode& node) {
    for (const CommandNode& sub : node.subcommands) {
      if (sub.leaf) {
        ++leaves;
        EXPECT_TRUE(sub.subcommands.empty());
      } else {
        ++groups;
        EXPECT_TRUE(sub.options.empty());
      }
      walk(sub);
    }
  };
  walk(root);
  EXPECT_EQ(leaves, command_leaf_count);
  EXPECT_EQ(groups, command_group_count);
}

TEST(CommandTree, RootListsLeavesThenGroupsThenDatabase) {
  CommandNode root = build_command_tree();
  EXPECT_EQ(root.name, "kelbrin");
  EXPECT_EQ(root.version, "2.1.2");
  EXPECT_EQ(root.about,
            "Read-only memory investigation, retained module inputs and reusable recipes");
  EXPECT_TRUE(root.subcommand_required && root.help_when_no_arguments);
  EXPECT_EQ(names_of(root),
            (std::vector<std::string>{
                "describe",     "doctor",   "targets",     "target",      "query",
                "observe",      "bridge",   "validate",    "explain",     "templates",
                "memory",       "profiles", "regressions", "recipes",     "builds",
                "home",         "assets",   "analyze",     "resolutions", "investigations",
                "capabilities", "bundles",  "workspace",   "skill",       "database"}));
  const CommandNode* database = root.find_subcommand("database");
  ASSERT_NE(database, nullptr);
  EXPECT_FALSE(database->subcommand_required);
  EXPECT_TRUE(database->about.empty());
  EXPECT_EQ(names_of(*database), (std::vector<std::string>{"status", "lock"}));
  EXPECT_EQ(root.find_subcommand("templates")->about,
            "Discover current format templates and schemas");
  EXPECT_EQ(names_of(*root.find_subcommand("assets")).back(), "lock");
  const CommandNode* matches = root.find_subcommand("analyze")->find_subcommand("matches");
  ASSERT_NE(matches, nullptr);
  EXPECT_TRUE(matches->subcommand_required && matches->about.empty());
  EXPECT_EQ(matches->subcommands[0].path, "analyze matches import");
}

TEST(CommandTree, WorkedExamplesOfLeaves) {
  CommandNode describe = build_subcommand("describe", "describe");
  EXPECT_EQ(describe.about, "Discover commands without expanding unrelated options");
  EXPECT_EQ(option_ids_of(describe),
            (std::vector<std::string>{"json", "all", "overwrite", "home", "out", "command"}));
  EXPECT_EQ(describe.after_help,
            "Default output is a compact command index. --command selects one command/group; "
            "--all includes a deduplicated option catalog.\nExamples:\n  kelbrin describe "
            "--json\n  kelbrin describe --command \"recipes migrate\" --json\n  kelbrin "
            "describe --all --json");
  CommandNode explain = build_subcommand("explain", "explain");
  EXPECT_TRUE(explain.after_help.empty());
  EXPECT_EQ(option_ids_of(explain),
            (std::vector<std::string>{"json", "overwrite", "home", "replay", "input", "out",
                                      "profile", "max-steps", "max-events", "field", "format"}));
  EXPECT_EQ(option_ids_of(build_subcommand("targets", "targets")),
            (std::vector<std::string>{"json", "overwrite", "home", "out"}));
  EXPECT_EQ(build_subcommand("exec", "memory exec").after_help,
            "Arguments: SCRIPT_PATH (or --script)");
  std::vector<std::string> migrate = option_ids_of(build_subcommand("migrate", "recipes migrate"));
  EXPECT_EQ(migrate[0], "json");
  EXPECT_EQ(migrate[1], "all");
  EXPECT_EQ(migrate[2], "overwrite");
  CommandNode query = build_subcommand("query", "query");
  EXPECT_TRUE(query.after_help.starts_with("Arguments: RECIPE_ID for archived recipes"));
  EXPECT_NE(query.after_help.find("\nExamples:\n  kelbrin query self-health"), std::string::npos);
  for (const OptionArgument& o : build_subcommand("list", "recipes list").options) {
    if (o.id == "all") {
      EXPECT_EQ(o.help, "Include retained recipe history");
    }
  }
}

// Everything help, the parser and dispatch can see of a node.
std::string shape_of(const CommandNode& node) {
  std::string text = node.name + "|" + node.path + "|" + node.about + "|" + node.after_help + "|" +
                     node.version + "|" + std::to_string(node.leaf) +
                     std::to_string(node.subcommand_required) + std::to_string(node.help_when_no_arguments);
  for (const OptionArgument& o : node.options) {
    text += "\n" + o.id + "|" + std::to_string(o.flag) + std::to_string(o.list) + "|" + o.help + "|" +
            o.value_name;
  }
  return text;
}

std::vector<std::string> words_of(const std::string& path) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t end; (end = path.find(' ', start)) != std::string::npos; start = end + 1) {
    words.push_back(path.substr(start, end - start));
  }
  words.push_back(path.substr(start));
  return words;
}

// The node at `path` (words joined by blanks) of `root`, or nullptr.
const CommandNode* node_at(const CommandNode& root, const std::string& path) {
  const CommandNode* node = &root;
  for (const std::string& word : words_of(path)) {
    if (node == nullptr) break;
    node = node->find_subcommand(word);
  }
  return node;
}

TEST(CommandTree, ATreeForOneCommandLineBuildsInFullOnlyTheNodesItNames) {
  const CommandNode full = build_command_tree();
  const CommandNode summaries = build_command_tree_for({});
  // With no names, the root lists every group and leaf by name and summary,
  // and no group lists its members.
  EXPECT_EQ(shape_of(summaries), shape_of(full));
  ASSERT_EQ(summaries.subcommands.size(), full.subcommands.size());
  for (std::size_t i = 0; i < full.subcommands.size(); ++i) {
    const CommandNode& node = full.subcommands[i];
    const CommandNode& summary = summaries.subcommands[i];
    EXPECT_EQ(summary.name, node.name);
    EXPECT_EQ(summary.about, node.about) << node.path;
    EXPECT_EQ(summary.leaf, node.leaf) << node.path;
    EXPECT_TRUE(summary.options.empty() && summary.subcommands.empty()) << node.path;
  }

  // Named on the command line (here after an option and among items), a
  // node is the one the whole tree holds: a group with all its members
  // (their summaries), a leaf with its options and help lines.
  std::size_t leaves = 0;
  std::function<void(const CommandNode&)> walk = [&](const CommandNode& node) {
    for (const CommandNode& sub : node.subcommands) {
      std::vector<std::string> arguments = words_of(sub.path);
      arguments.insert(arguments.begin() + 1, "--json");
      arguments.push_back("item");
      const CommandNode named = build_command_tree_for(arguments);
      const CommandNode* found = node_at(named, sub.path);
      ASSERT_NE(found, nullptr) << sub.path;
      EXPECT_EQ(shape_of(*found), shape_of(sub));
      ASSERT_EQ(found->subcommands.size(), sub.subcommands.size()) << sub.path;
      for (std::size_t i = 0; i < sub.subcommands.size(); ++i) {
        EXPECT_EQ(found->subcommands[i].name, sub.subcommands[i].name) << sub.path;
        EXPECT_EQ(found->subcommands[i].about, sub.subcommands[i].about) << sub.path;
      }
      if (sub.leaf) ++leaves;
      walk(sub);
    }
  };
  walk(full);
  EXPECT_EQ(leaves, command_leaf_count);

  // A group named alone lists its members but builds none of them in full.
  const CommandNode memory = build_command_tree_for(std::vector<std::string>{"memory"});
  const CommandNode* read = node_at(memory, "memory read");
  ASSERT_NE(read, nullptr);
  EXPECT_TRUE(read->options.empty() && read->after_help.empty());
  EXPECT_TRUE(node_at(memory, "recipes")->subcommands.empty());
}

TEST(CommandTree, RegressionLeavesCarryTheirOwnHelp) {
  CommandNode root = build_command_tree();
  const CommandNode* regressions = root.find_subcommand("regressions");
  EXPECT_EQ(regressions->find_subcommand("add")->about,
            "Retain a recipe recording and typed field expectations");
  EXPECT_TRUE(regressions->find_subcommand("add")->after_help.starts_with(
      "Required: --recipe <id> --input <regression-case.json>."));
  EXPECT_EQ(regressions->find_subcommand("list")->about, "List retained cases for --recipe <id>");
  EXPECT_TRUE(regressions->find_subcommand("list")->after_help.empty());
  EXPECT_NE(regressions->find_subcommand("run")->after_help.find(
                "\nExit codes: 0 all fields pass; 1 at least one failure; 2 insufficient "
                "evidence or no cases.\n"),
            std::string::npos);
  EXPECT_EQ(regressions->find_subcommand("delete")->about,
            "Preview removal of retained regression records");
}

}  // namespace
}  // namespace kelbrin::cli
