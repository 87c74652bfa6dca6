#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "cli/arg_parser.h"
#include "cli/command_catalog.h"
#include "cli/help_text.h"
#include "cli/option_vocabulary.h"

namespace kelbrin::cli {
namespace {

CommandInvocation invocation(std::string path, OptionMap options = {},
                             std::vector<std::string> items = {}) {
  CommandInvocation inv;
  inv.path = std::move(path);
  inv.options = std::move(options);
  inv.items = std::move(items);
  return inv;
}

TEST(Dispatch, ArmsInOrder) {
  struct Case {
    CommandInvocation inv;
    std::string_view target;
  };
  const Case cases[] = {
      {invocation("assets migrate"), "run_assets_migrate"},
      {invocation("assets status"), "dispatch_store_command"},
      {invocation("assets lock status"), "dispatch_store_command"},
      {invocation("memory diff", {{"plan", {"p.json"}}}), "run_structured_memory_command"},
      {invocation("memory diff", {{"from", {"a"}}, {"to", {"b"}}}), "run_runtime_command"},
      {invocation("memory structured"), "run_structured_memory_command"},
      {invocation("recipes migrate"), "dispatch_resolution_command"},
      {invocation("recipes run"), "dispatch_recipe_command"},
      {invocation("recipes list"), "dispatch_store_command"},
      {invocation("recipes bindings-draft"), "run_recipes_bindings_draft"},
      {invocation("builds capture"), "run_live_capture"},
      {invocation("resolutions restart"), "restart_resolution_command"},
      {invocation("resolutions status"), "dispatch_resolution_command"},
      {invocation("analyze matches import"), "dispatch_analyze_command"},
      {invocation("bundles export"), "dispatch_workflow_command"},
      {invocation("regressions run"), "regressions"},
      {invocation("templates write"), "templates"},
      {invocation("describe"), "describe_commands"},
      {invocation("skill install"), "install_skill"},
      {invocation("skill bogus"), ""},
      {invocation("home"), ""},
      {invocation("database"), ""},
      {invocation("Doctor"), ""},
      {invocation(""), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(dispatch_target(c.inv), c.target) << c.inv.path;
}

TEST(Dispatch, UnknownPathsAnswerWithThePath) {
  for (std::string_view path : {"", "database", "skill bogus", "Doctor"}) {
    auto outcome = dispatch_command(invocation(std::string(path)));
    ASSERT_FALSE(outcome) << path;
    EXPECT_EQ(outcome.error(), command_unknown(path));
    EXPECT_TRUE(outcome.error().details.is_null());
  }
}

// Every leaf parses with every option it lists, shows its help, and reaches
// its handler or COMMAND_UNKNOWN.
TEST(Dispatch, WholeCatalogWalk) {
  const CommandNode root = build_command_tree();
  std::size_t leaves = 0;
  std::function<void(const CommandNode&, std::vector<std::string>)> walk =
      [&](const CommandNode& node, std::vector<std::string> words) {
        if (!node.path.empty()) words.push_back(node.name);
        if (!node.leaf) {
          for (const CommandNode& sub : node.subcommands) walk(sub, words);
          return;
        }
        ++leaves;
        std::vector<std::string> help = words;
        help.push_back("--help");
        auto shown = parse_command_line(root, help);
        ASSERT_FALSE(shown);
        EXPECT_EQ(shown.error().kind, ParseStopKind::help) << node.path;
        EXPECT_EQ(shown.error().text, render_help(node));

        std::vector<std::string> full = words;
        std::vector<std::string_view> ids = command_option_ids(command_catalog_entry(node.path));
        for (std::string_view id : ids) {
          full.push_back("--" + std::string(id));
          if (!is_flag_id(id)) full.push_back("v-" + std::string(id));
        }
        auto parsed = parse_command_line(root, full);
        ASSERT_TRUE(parsed) << node.path << ": " << parsed.error().text;
        CommandInvocation inv = invocation_from_parse(*parsed);
        EXPECT_EQ(inv.path, node.path);
        EXPECT_TRUE(inv.items.empty()) << node.path;
        EXPECT_EQ(inv.options.size() + inv.flags.size(), ids.size()) << node.path;
        for (std::string_view id : ids) {
          if (is_flag_id(id)) {
            EXPECT_TRUE(has_flag(inv.flags, id)) << node.path << " --" << id;
          } else {
            EXPECT_EQ(option_value(inv.options, id), "v-" + std::string(id)) << node.path;
          }
        }
        // Reach the handler with no options: a built handler answers with
        // its own result or error, an unbuilt one with COMMAND_UNKNOWN.
        static const std::set<std::string_view> built = {
            "describe_commands", "doctor", "templates", "targets", "run_validate_command",
            "run_runtime_command", "profiles", "query", "report_skill_status",
            "run_structured_memory_command", "serve_script_bridge", "explain",
            "dispatch_analyze_command", "run_live_capture", "run_assets_migrate"};
        CommandInvocation bare = invocation(node.path);
        // A session with no source would hold a client that happens to run
        // and retain its files in the user's home: a missing recording
        // reaches the handler without going live.
        if (dispatch_target(bare) == "run_runtime_command" || dispatch_target(bare) == "query" ||
            dispatch_target(bare) == "run_live_capture") {
          bare.options["replay"] = {"absent-recording.json"};
        }
        // The install writes into the user's skills folder; the end-to-end
        // tests run it against temporary homes.
        if (dispatch_target(bare) == "install_skill") return;
        // Store paths open the user's home; the store command tests run
        // them against temporary homes.
        if (dispatch_target(bare) == "dispatch_store_command") return;
        if (dispatch_target(bare) == "dispatch_recipe_command") return;
        if (dispatch_target(bare) == "regressions") return;
        if (dispatch_target(bare) == "dispatch_resolution_command" ||
            dispatch_target(bare) == "restart_resolution_command") {
          return;
        }
        // Workflow paths open the user's home, and a workspace is the current
        // folder: the workflow tests run them in temporary homes and folders.
        if (dispatch_target(bare) == "dispatch_workflow_command" ||
            dispatch_target(bare) == "run_recipes_bindings_draft") {
          return;
        }
        auto outcome = dispatch_command(bare);
        if (built.contains(dispatch_target(bare))) {
          if (!outcome) {
            EXPECT_NE(outcome.error().code, "COMMAND_UNKNOWN") << node.path;
          }
        } else {
          ASSERT_FALSE(outcome) << node.path;
          EXPECT_EQ(outcome.error().code, "COMMAND_UNKNOWN") << node.path;
        }
      };
  walk(root, {});
  EXPECT_EQ(leaves, command_leaf_count);
}

}  // namespace
}  // namespace kelbrin::cli
