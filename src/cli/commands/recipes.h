// The `recipes` paths that act on one archived recipe revision: one
// handler opens the home store, then hands the command to the operation of
// its path.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"
#include "store/store.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view recipe_required = "RECIPE_REQUIRED";
}  // namespace error_code

namespace recipes_message {
inline constexpr std::string_view recipe_required = "recipe id required";
inline constexpr std::string_view output_exists = "output file exists; pass --overwrite to replace it: ";
}  // namespace recipes_message

/// The last `--recipe`, else the last `--id`, else the first item.
Result<std::string> recipe_id_argument(const CommandInvocation& invocation);

/// "recipes save", "recipes finalize" (and the other revision paths as they land).
Result<json::Value> dispatch_recipe_command(const CommandInvocation& invocation);

/// `--out` checked as main will write it (protected inputs, an existing file
/// without --overwrite), so a command that changes the store can refuse
/// before it does.
Result<void> check_out_before_store_change(const CommandInvocation& invocation);

/// The body of "recipes save".
Result<json::Value> run_recipes_save(const CommandInvocation& invocation, const store::Store& store);

}  // namespace kelbrin::cli
