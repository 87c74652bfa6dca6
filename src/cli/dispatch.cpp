#include "cli/dispatch.h"

#include <algorithm>

#include "cli/commands/analyze.h"
#include "cli/commands/assets_migrate.h"
#include "cli/commands/bridge.h"
#include "cli/commands/describe.h"
#include "cli/commands/doctor.h"
#include "cli/commands/explain.h"
#include "cli/commands/profiles.h"
#include "cli/commands/recipes.h"
#include "cli/commands/recipes_bindings_draft.h"
#include "cli/commands/recipes_history.h"
#include "cli/commands/regressions.h"
#include "cli/commands/resolutions.h"
#include "cli/commands/skill.h"
#include "cli/commands/store_commands.h"
#include "cli/commands/structured_memory.h"
#include "cli/commands/targets.h"
#include "cli/commands/templates.h"
#include "cli/commands/validate.h"
#include "cli/commands/workflow.h"
#include "cli/runtime/live_capture.h"
#include "cli/runtime/runtime_command.h"

namespace kelbrin::cli {
namespace {

using Handler = Result<json::Value> (*)(const CommandInvocation&);

Result<json::Value> run_describe(const CommandInvocation& invocation) {
  std::optional<std::string> text = option_value(invocation.options, "command");
  if (!text && !invocation.items.empty()) text = invocation.items.front();
  return describe_commands(text, has_flag(invocation.flags, "all"));
}

// "query" reads a profile at run time, or runs a retained recipe as "recipes run".
Result<json::Value> run_query(const CommandInvocation& invocation) {
  if (option_value(invocation.options, "profile")) return run_runtime_command(invocation);
  if (!invocation.items.empty() || option_value(invocation.options, "recipe")) {
    CommandInvocation rewritten = clone_command_invocation(invocation);
    rewritten.path = "recipes run";
    return dispatch_recipe_command(rewritten);
  }
  return run_runtime_command(invocation);
}

bool plan_given(const CommandInvocation& invocation) {
  return option_value(invocation.options, "plan").has_value();
}

struct Arm {
  std::initializer_list<std::string_view> texts;
  bool prefix;
  std::string_view target;  // the handler's name
  Handler handler;
  bool (*condition)(const CommandInvocation&) = nullptr;
};

// Tested in order; the first arm that matches runs.
const Arm arms[] = {
    {{"explain"}, false, "explain", run_explain_command},
    {{"validate"}, false, "run_validate_command", run_validate_command},
    {{"templates list", "templates show", "templates write", "templates schema"},
     false,
     "templates",
     run_templates_command},
    {{"assets migrate"}, false, "run_assets_migrate", run_assets_migrate},
    // The regressions group opens the store before it looks at the subcommand.
    {{"regressions "}, true, "regressions", run_regressions_command},
    {{"targets"}, false, "targets", run_targets_command},
    {{"observe"}, false, "run_runtime_command", run_runtime_command},
    {{"describe"}, false, "describe_commands", run_describe},
    {{"query"}, false, "query", run_query},
    {{"doctor"}, false, "doctor", run_doctor_command},
    {{"bridge"}, false, "serve_script_bridge", serve_script_bridge},
    {{"target"}, false, "run_runtime_command", run_runtime_command},
    {{"memory diff"}, false, "run_structured_memory_command", run_structured_memory_command,
     plan_given},
    {{"recipes save", "recipes finalize"}, false, "dispatch_recipe_command", dispatch_recipe_command},
    {{"recipes history"}, false, "dispatch_recipe_command", run_recipes_history},
    {{"recipes confirm"}, false, "dispatch_recipe_command", run_recipes_confirm},
    {{"recipes negative"}, false, "dispatch_recipe_command", run_recipes_negative},
    {{"recipes verify-location"}, false, "dispatch_recipe_command", run_recipes_verify_location},
    {{"recipes run"}, false, "dispatch_recipe_command", dispatch_recipe_command},
    {{"analyze dump", "builds capture"}, false, "run_live_capture", run_live_capture},
    {{"skill status"}, false, "report_skill_status", run_skill_status_command},
    {{"skill install"}, false, "install_skill", run_skill_install_command},
    {{"profiles test", "profiles replay"}, false, "run_runtime_command", run_runtime_command},
    {{"recipes migrate", "recipes migrate-status", "analyze migrate"},
     false,
     "dispatch_resolution_command",
     dispatch_resolution_command},
    {{"memory structured"}, false, "run_structured_memory_command", run_structured_memory_command},
    {{"resolutions restart"}, false, "restart_resolution_command", restart_resolution_command},
    {{"recipes bindings-draft"}, false, "run_recipes_bindings_draft", run_recipes_bindings_draft},
    {{"memory exec"}, false, "run_runtime_command", run_runtime_command},
    {{"memory "}, true, "run_runtime_command", run_runtime_command},
    {{"profiles "}, true, "profiles", run_profiles_command},
    {{"analyze "}, true, "dispatch_analyze_command", dispatch_analyze_command},
    {{"resolutions "}, true, "dispatch_resolution_command", dispatch_resolution_command},
    {{"investigations ", "capabilities ", "bundles ", "workspace "},
     true,
     "dispatch_workflow_command",
     dispatch_workflow_command},
    {{"recipes ", "builds ", "assets ", "database ", "home "},
     true,
     "dispatch_store_command",
     dispatch_store_command},
};

const Arm* find_arm(const CommandInvocation& invocation) {
  const std::string& path = invocation.path;
  for (const Arm& arm : arms) {
    bool matches = std::any_of(arm.texts.begin(), arm.texts.end(), [&](std::string_view text) {
      return arm.prefix ? path.starts_with(text) : path == text;
    });
    if (matches && (arm.condition == nullptr || arm.condition(invocation))) return &arm;
  }
  return nullptr;
}

}  // namespace

Error command_unknown(std::string_view path) {
  return new_error(error_code::command_unknown, std::string(path));
}

Result<json::Value> dispatch_command(const CommandInvocation& invocation) {
  const Arm* arm = find_arm(invocation);
  if (arm == nullptr) return fail(command_unknown(invocation.path));
  // An index SQLite finds damaged is rebuilt the first time a command meets
  // it, whether as its error or inside its answer.
  return recover_index_after(invocation, arm->handler(invocation), [&] { return arm->handler(invocation); });
}

std::string_view dispatch_target(const CommandInvocation& invocation) {
  const Arm* arm = find_arm(invocation);
  return arm == nullptr ? std::string_view() : arm->target;
}

}  // namespace kelbrin::cli
