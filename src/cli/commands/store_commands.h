// The store commands: the `home`, `builds`, `assets` and `database` groups
// and the store side of `recipes`, behind one dispatcher. Every path but
// the home paths first resolves the home and opens the store there; the
// home paths decide themselves which home they touch.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"
#include "store/home.h"
#include "store/store.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view command_unsupported = "COMMAND_UNSUPPORTED";
}  // namespace error_code

namespace store_message {
inline constexpr std::string_view unknown_home_command = "unknown home command";
inline constexpr std::string_view store_command_unavailable = "store command unavailable: ";
inline constexpr std::string_view supply_input = "supply --input or an input path";
inline constexpr std::string_view supply_recipe = "supply --id or a recipe name";
inline constexpr std::string_view supply_destination = "supply --target for the destination";
inline constexpr std::string_view supply_home = "supply a home directory";
inline constexpr std::string_view supply_target = "supply --target";
inline constexpr std::string_view supply_migration_id = "supply migration --id";
}  // namespace store_message

/// Routes one store path to its handler.
Result<json::Value> dispatch_store_command(const CommandInvocation& invocation);

/// The home request of a command: the process environment and `--home`.
store::HomeRequest home_request_from(const OptionMap& options);
/// Resolves the home (`--home`, the environment, the saved configuration,
/// the default) and opens the store there, creating its layout if missing.
Result<store::Store> open_resolved_home_store(const OptionMap& options);

/// `--input`, else `--source`, else item 1.
Result<std::string> input_path_from_command(const CommandInvocation& invocation);
/// `--id`, else `--recipe`, else item 1: a recipe id or name.
Result<std::string> recipe_selector_from_command(const CommandInvocation& invocation);
/// The first of `--target`, `--to`, `--export`, `--out`, `--path`, else item 2.
Result<std::string> destination_from_command(const CommandInvocation& invocation);

// Families, each in its own file.
/// The home paths; COMMAND_UNSUPPORTED "unknown home command" for another.
Result<json::Value> run_home_command(const CommandInvocation& invocation);
Result<json::Value> run_builds_list(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_builds_status(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_database_status(const CommandInvocation& invocation, const store::Store& store);
/// "recipes export": the recipe's revision written as a new bundle folder.
Result<json::Value> run_recipes_export(const CommandInvocation& invocation, const store::Store& store);
/// "recipes import": a folder is a bundle, a file a recipe document.
Result<json::Value> run_recipes_import(const CommandInvocation& invocation, const store::Store& store);
/// "assets lock status" and "database lock status".
Result<json::Value> run_lock_status(const CommandInvocation& invocation, const store::Store& store);

}  // namespace kelbrin::cli
