#include "cli/commands/store_commands.h"

#include <algorithm>
#include <array>
#include <functional>

#include "cli/dispatch.h"
#include "platform/files.h"
#include "platform/path.h"
#include "store/store_errors.h"

namespace kelbrin::cli {
namespace {

using StoreHandler = Result<json::Value> (*)(const CommandInvocation&, const store::Store&);

struct StorePath {
  std::string_view path;
  StoreHandler handler;  // null: the path exists but its work is not in this build
  bool repeatable = false;  // reads, or only rebuilds the index: it may simply run again
};

// Every store path but the home paths, "assets migrate" and "builds capture".
constexpr std::array<StorePath, 27> store_paths{{
    {"builds list", run_builds_list, true},
    {"builds status", run_builds_status, true},
    {"builds import", run_build_import},
    {"builds ensure", run_build_import},
    {"builds recover", run_builds_recover},
    {"assets status", run_assets_status, true},
    {"assets import", run_asset_import},
    {"assets budget", run_assets_budget},
    {"assets cleanup", run_assets_cleanup},
    {"assets compress", run_assets_compress},
    {"assets encoding", run_assets_encoding},
    {"assets materialize", run_assets_materialize},
    {"assets lock status", run_lock_status, true},
    {"assets lock recover", run_lock_recover, true},
    {"database status", run_database_status, true},
    {"database lock status", run_lock_status, true},
    {"database lock recover", run_lock_recover, true},
    {"recipes list", run_recipes_list, true},
    {"recipes show", run_recipes_show, true},
    {"recipes path", run_recipes_path, true},
    {"recipes check", run_recipes_check, true},
    {"recipes status", run_recipes_status, true},
    {"recipes resume", run_recipes_resume},
    {"recipes export", run_recipes_export},
    {"recipes import", run_recipes_import},
    {"recipes delete", run_recipes_delete},
    {"recipes rebuild", run_recipes_rebuild, true},
}};

}  // namespace

Error argument_required(std::string_view message) {
  return new_error(error_code::argument_required, std::string(message));
}

store::HomeRequest home_request_from(const OptionMap& options) {
  store::HomeRequest request;
  request.home = option_value(options, "home");
  return request;
}

Result<store::Store> open_resolved_home_store(const OptionMap& options) {
  KELBRIN_TRY(store::HomeResolution resolution, store::resolve_home(home_request_from(options)));
  return store::open_store(resolution.home);
}

Result<std::string> input_path_from_command(const CommandInvocation& invocation) {
  for (std::string_view id : {"input", "source"}) {
    if (auto value = option_value(invocation.options, id)) return *value;
  }
  if (!invocation.items.empty()) return invocation.items.front();
  return fail(argument_required(store_message::supply_input));
}

Result<std::string> recipe_selector_from_command(const CommandInvocation& invocation) {
  for (std::string_view id : {"id", "recipe"}) {
    if (auto value = option_value(invocation.options, id)) return *value;
  }
  if (!invocation.items.empty()) return invocation.items.front();
  return fail(argument_required(store_message::supply_recipe));
}

Result<std::string> destination_from_command(const CommandInvocation& invocation) {
  for (std::string_view id : {"target", "to", "export", "out", "path"}) {
    if (auto value = option_value(invocation.options, id)) return *value;
  }
  if (invocation.items.size() >= 2) return invocation.items[1];
  return fail(argument_required(store_message::supply_destination));
}

Result<json::Value> recover_index_after(const CommandInvocation& invocation, Error error,
                                        const std::function<Result<json::Value>()>& run_again) {
  if (error.code != store::error_code::index_error || invocation.path.starts_with("home ")) return fail(error);
  // Only a home that has an index: a command whose error came from another
  // database must not make a store where there was none.
  auto resolution = store::resolve_home(home_request_from(invocation.options));
  if (!resolution) return fail(error);
  auto index = platform::file_attributes(
      platform::join_path(platform::join_path(resolution->home, "v2"), "index.sqlite"), platform::LinkMode::follow);
  if (!index || !*index) return fail(error);
  // Opening recovers by itself when it has to rebuild the index anyway.
  auto store = store::open_store(resolution->home);
  if (!store) return fail(error);
  Result<std::optional<std::string>> moved = store->recovered_index();
  if (!*moved) moved = store::recover_damaged_index(*store);
  if (!moved || !*moved) return fail(error);
  auto row = std::find_if(store_paths.begin(), store_paths.end(),
                          [&](const StorePath& entry) { return entry.path == invocation.path; });
  if (row != store_paths.end() && row->repeatable) return run_again();
  error.message += std::string(store_message::index_rebuilt_before) + **moved +
                   std::string(store_message::index_rebuilt_after);
  return fail(error);
}

Result<json::Value> dispatch_store_command(const CommandInvocation& invocation) {
  if (invocation.path.starts_with("home ")) return run_home_command(invocation);
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  auto row = std::find_if(store_paths.begin(), store_paths.end(),
                          [&](const StorePath& entry) { return entry.path == invocation.path; });
  if (row == store_paths.end()) {
    return fail(error_code::command_unsupported,
                std::string(store_message::store_command_unavailable) + invocation.path);
  }
  if (row->handler == nullptr) return fail(command_unknown(invocation.path));
  return row->handler(invocation, store);
}

}  // namespace kelbrin::cli
