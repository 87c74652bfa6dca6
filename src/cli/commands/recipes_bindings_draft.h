// "recipes bindings-draft": a draft of formal reader bindings for one
// recipe revision, from a recipe-manifest file or from the store. Nothing
// is saved; main prints the draft and writes it to `--out`.
#pragma once

#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

namespace bindings_draft_message {
inline constexpr std::string_view recipe_required = "provide a recipe id or --input recipe-manifest.json";
}  // namespace bindings_draft_message

/// `--input` wins over `--recipe`, `--id`, item 1 and `--revision`; without
/// any of them RECIPE_REQUIRED. The draft is checked as a document before
/// it is returned.
Result<json::Value> run_recipes_bindings_draft(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
