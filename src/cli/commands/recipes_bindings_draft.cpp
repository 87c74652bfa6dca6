#include "cli/commands/recipes_bindings_draft.h"
#include "core/utf8_path.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_files.h"
#include "cli/commands/recipes.h"
#include "cli/commands/store_commands.h"
#include "cli/commands/validate.h"
#include "json/record.h"
#include "schema/document_validation.h"
#include "store/recipe_manifest.h"
#include "store/revisions.h"
#include "store/store.h"
#include "workflow/binding_draft.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view recipe_manifest_kind = "recipe-manifest";

Result<store::RecipeManifest> manifest_from_input(const CommandInvocation& invocation, const std::string& input) {
  KELBRIN_CHECK(check_output_not_protected(invocation.options, input, {}));
  KELBRIN_TRY(json::Value document, read_json_input(input));
  KELBRIN_CHECK(schema::validate_document(document, recipe_manifest_kind));
  KELBRIN_TRY(store::RecipeManifest manifest, json::read(store::recipe_manifest_record(), std::move(document)));
  KELBRIN_CHECK(store::validate_recipe_manifest(manifest));
  return manifest;
}

Result<store::RecipeManifest> manifest_from_store(const CommandInvocation& invocation) {
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  const std::vector<std::filesystem::path> protected_folders{utf8_path(store.path("v2")),
                                                             utf8_path(store.path("assets"))};
  KELBRIN_CHECK(check_output_not_protected(invocation.options, std::nullopt, protected_folders));
  std::optional<std::string> recipe = option_value(invocation.options, "recipe");
  if (!recipe) recipe = option_value(invocation.options, "id");
  if (!recipe && !invocation.items.empty()) recipe = invocation.items.front();
  if (!recipe) return fail(error_code::recipe_required, std::string(bindings_draft_message::recipe_required));
  std::optional<std::string> revision = option_value(invocation.options, "revision");
  return store::resolve_recipe_manifest(store, *recipe, revision);
}

}  // namespace

Result<json::Value> run_recipes_bindings_draft(const CommandInvocation& invocation) {
  std::optional<std::string> input = option_value(invocation.options, "input");
  KELBRIN_TRY(store::RecipeManifest manifest,
              input ? manifest_from_input(invocation, *input) : manifest_from_store(invocation));
  KELBRIN_TRY(json::Value draft, workflow::draft_reader_bindings(manifest));
  KELBRIN_CHECK(validate_document_semantics(draft));
  return draft;
}

}  // namespace kelbrin::cli
