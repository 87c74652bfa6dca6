// The store commands: the `home`, `builds`, `assets` and `database` groups
// and the store side of `recipes`, behind one dispatcher. Every path but
// the home paths first resolves the home and opens the store there; the
// home paths decide themselves which home they touch.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/command_invocation.h"
#include <optional>
#include <vector>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "store/operations.h"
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
inline constexpr std::string_view lock_recovered = "OS lock ownership recovered on process exit";
inline constexpr std::string_view index_rebuilt_before = "; the index was damaged: it was moved to ";
inline constexpr std::string_view index_rebuilt_after = " and rebuilt from the documents";
}  // namespace store_message

/// Record and operation kinds of the builds group.
inline constexpr std::string_view build_kind = "build";
inline constexpr std::string_view build_import_kind = "build-import";
/// The code of a result that waits for an archived input to be supplied again.
inline constexpr std::string_view archive_input_missing = "ARCHIVE_INPUT_MISSING";

/// ARGUMENT_REQUIRED with `message`.
Error argument_required(std::string_view message);

/// Routes one store path to its handler.
Result<json::Value> dispatch_store_command(const CommandInvocation& invocation);

/// For a command of any group whose `result` is an INDEX_ERROR, or carries
/// one as a value (an audit's entry, an issue of a set): when SQLite finds
/// the index of the command's home damaged, the index is moved into v2/cache
/// and rebuilt from the documents. A command that only reads or rebuilds the
/// index then runs again (`run_again`); any other command fails with that
/// INDEX_ERROR saying what was done. Otherwise `result` is returned unchanged.
Result<json::Value> recover_index_after(const CommandInvocation& invocation, Result<json::Value> result,
                                        const std::function<Result<json::Value>()>& run_again);

/// The home request of a command: the process environment and `--home`.
store::HomeRequest home_request_from(const OptionMap& options);
/// Resolves the home (`--home`, the environment, the saved configuration,
/// the default) and opens the store there, creating its layout if missing.
Result<store::Store> open_resolved_home_store(const OptionMap& options);
/// The folder of the home the options select, as resolved; nothing opened.
Result<std::string> resolved_home_root(const OptionMap& options);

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
/// "assets lock recover" and "database lock recover": the index rebuilt.
Result<json::Value> run_lock_recover(const CommandInvocation& invocation, const store::Store& store);

/// "builds import" and "builds ensure" (store_build_import.cpp).
Result<json::Value> run_build_import(const CommandInvocation& invocation, const store::Store& store);
/// Every unfinished build import moved on, then the index rebuilt.
Result<json::Value> run_builds_recover(const CommandInvocation& invocation, const store::Store& store);
/// The pending build-import operation "build-import:<build id>".
Result<store::PersistentOperation> new_build_import_operation(std::string_view digest, std::string_view build_id,
                                                              const BuildIdentity& identity,
                                                              const std::optional<std::string>& executable,
                                                              const std::vector<ModuleInput>& modules,
                                                              const std::vector<AssetInput>& files);

// The asset group (store_assets.cpp).
Result<json::Value> run_assets_status(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_assets_budget(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_assets_cleanup(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_assets_compress(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_assets_encoding(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_assets_materialize(const CommandInvocation& invocation, const store::Store& store);
/// "assets import": one file and its closure as an asset-import operation.
Result<json::Value> run_asset_import(const CommandInvocation& invocation, const store::Store& store);

// The store side of the recipes group (store_recipes.cpp).
Result<json::Value> run_recipes_list(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_recipes_show(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_recipes_path(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_recipes_check(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_recipes_status(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_recipes_resume(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_recipes_delete(const CommandInvocation& invocation, const store::Store& store);
Result<json::Value> run_recipes_rebuild(const CommandInvocation& invocation, const store::Store& store);

}  // namespace kelbrin::cli
