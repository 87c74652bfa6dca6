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

// Commands of other groups that run again once the index is rebuilt: they
// only read, or write only what is named by its content (an observation, a
// finalization's receipt and history), so a second run adds nothing. A
// command forwarded to another (verify-location to finalize, the capability
// commands to the recipe ones) runs again as that one.
constexpr std::string_view rereadable_paths[] = {
    "recipes history", "bundles audit",    "capabilities search", "recipes confirm", "recipes negative",
    "regressions list", "recipes bindings-draft", "recipes verify-location", "recipes finalize", "recipes run"};

bool runs_again_after_recovery(std::string_view path) {
  auto row = std::find_if(store_paths.begin(), store_paths.end(),
                          [&](const StorePath& entry) { return entry.path == path; });
  if (row != store_paths.end()) return row->repeatable;
  return std::find(std::begin(rereadable_paths), std::end(rereadable_paths), path) != std::end(rereadable_paths);
}

// The first INDEX_ERROR a result carries as a value (an audit's entry, an
// issue of a set), depth first; null when there is none.
const json::Value* carried_index_error(const json::Value& value) {
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) {
      if (const json::Value* found = carried_index_error(item)) return found;
    }
  } else if (value.is_object()) {
    const json::Value* code = value.find("code");
    const json::Value* message = value.find("message");
    if (code != nullptr && code->is_string() && code->as_string() == store::error_code::index_error &&
        message != nullptr && message->is_string()) {
      return &value;
    }
    for (const json::Member& member : value.as_object()) {
      if (const json::Value* found = carried_index_error(member.value)) return found;
    }
  }
  return nullptr;
}

Error error_from_value(const json::Value& value) {
  return new_error(value.find("code")->as_string(), value.find("message")->as_string());
}

// Where the damaged index of the command's home was moved before it was
// rebuilt, when `error` is an INDEX_ERROR and SQLite finds that index
// damaged; none otherwise.
std::optional<std::string> recover_index_for(const CommandInvocation& invocation, const Error& error) {
  if (error.code != store::error_code::index_error || invocation.path.starts_with("home ")) return std::nullopt;
  // Only a home that has an index: a command whose error came from another
  // database must not make a store where there was none.
  auto resolution = store::resolve_home(home_request_from(invocation.options));
  if (!resolution) return std::nullopt;
  auto index = platform::file_attributes(
      platform::join_path(platform::join_path(resolution->home, "v2"), "index.sqlite"), platform::LinkMode::follow);
  if (!index || !*index) return std::nullopt;
  // Opening recovers by itself when it has to rebuild the index anyway.
  auto store = store::open_store(resolution->home);
  if (!store) return std::nullopt;
  if (store->recovered_index()) return store->recovered_index();
  auto moved = store::recover_damaged_index(*store);
  if (!moved) return std::nullopt;
  return std::move(*moved);
}

}  // namespace

Error argument_required(std::string_view message) {
  return new_error(error_code::argument_required, std::string(message));
}

store::HomeRequest home_request_from(const OptionMap& options) {
  store::HomeRequest request;
  request.home = option_value(options, "home");
  return request;
}

Result<std::string> resolved_home_root(const OptionMap& options) {
  KELBRIN_TRY(store::HomeResolution resolution, store::resolve_home(home_request_from(options)));
  return std::move(resolution.home);
}

Result<store::Store> open_resolved_home_store(const OptionMap& options) {
  return store::open_home_store(home_request_from(options));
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

Result<json::Value> recover_index_after(const CommandInvocation& invocation, Result<json::Value> result,
                                        const std::function<Result<json::Value>()>& run_again) {
  const json::Value* carried = result ? carried_index_error(*result) : nullptr;
  if (result && carried == nullptr) return result;
  Error error = result ? error_from_value(*carried) : std::move(result).error();
  std::optional<std::string> moved = recover_index_for(invocation, error);
  if (!moved) return result ? std::move(result) : fail(std::move(error));
  if (runs_again_after_recovery(invocation.path)) return run_again();
  error.message += std::string(store_message::index_rebuilt_before) + *moved +
                   std::string(store_message::index_rebuilt_after);
  return fail(std::move(error));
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
