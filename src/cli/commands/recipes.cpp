#include "cli/commands/recipes.h"

#include "cli/commands/recipes_run.h"
#include "cli/commands/store_commands.h"
#include "cli/dispatch.h"
#include "cli/output_guard.h"
#include "platform/files.h"
#include "recipes/binary_finalization.h"
#include "store/asset_store.h"

namespace kelbrin::cli {
namespace {

using Branch = Result<json::Value> (*)(const CommandInvocation&, const store::Store&);

Result<json::Value> run_finalize(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(std::string recipe, recipe_id_argument(invocation));
  std::optional<std::string> revision = option_value(invocation.options, "revision");
  KELBRIN_CHECK(check_out_before_store_change(invocation));
  store::VerifiedDigests digests;
  return recipes::finalize_binary_recipe(store, recipe,
                                         revision ? std::optional<std::string_view>(*revision) : std::nullopt,
                                         &digests);
}

Result<json::Value> run_save(const CommandInvocation& invocation, const store::Store& store) {
  return run_recipes_save(invocation, store);
}

struct RecipeBranch {
  std::string_view path;
  Branch branch;  // null: not part of this build yet
};

constexpr RecipeBranch branches[] = {
    {"recipes save", run_save},
    {"recipes finalize", run_finalize},
    // Location history and observations.
    {"recipes history", nullptr},
    {"recipes confirm", nullptr},
    {"recipes negative", nullptr},
    {"recipes verify-location", nullptr},
    // Reader execution.
    {"recipes run", run_recipes_run},
};

}  // namespace

Result<std::string> recipe_id_argument(const CommandInvocation& invocation) {
  if (auto recipe = option_value(invocation.options, "recipe")) return *recipe;
  if (auto id = option_value(invocation.options, "id")) return *id;
  if (!invocation.items.empty()) return invocation.items.front();
  return fail(error_code::recipe_required, std::string(recipes_message::recipe_required));
}

Result<void> check_out_before_store_change(const CommandInvocation& invocation) {
  std::optional<std::string> out = option_value(invocation.options, "out");
  if (!out) return {};
  KELBRIN_CHECK(check_out_against_inputs(invocation));
  if (has_flag(invocation.flags, "overwrite")) return {};
  KELBRIN_TRY(auto attributes, platform::file_attributes(*out, platform::LinkMode::no_follow));
  if (attributes) return fail(error_from_io_message(std::string(recipes_message::output_exists) + *out));
  return {};
}

Result<json::Value> dispatch_recipe_command(const CommandInvocation& invocation) {
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  for (const RecipeBranch& entry : branches) {
    if (entry.path != invocation.path) continue;
    if (entry.branch == nullptr) break;
    return entry.branch(invocation, store);
  }
  return fail(command_unknown(invocation.path));
}

}  // namespace kelbrin::cli
