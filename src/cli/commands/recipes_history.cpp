#include "cli/commands/recipes_history.h"
#include "core/utf8_path.h"

#include <filesystem>

#include "cli/cli_files.h"
#include "cli/commands/recipes.h"
#include "cli/commands/store_commands.h"
#include "cli/dispatch.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/files.h"
#include "recipes/location_history_import.h"
#include "recipes/location_history_set.h"
#include "recipes/record_save_inputs.h"
#include "store/asset_refs.h"
#include "store/archive_closure.h"
#include "store/revisions.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "store/store_values.h"

namespace kelbrin::cli {
namespace {

namespace code {
constexpr std::string_view recipe_required = "RECIPE_REQUIRED";
constexpr std::string_view output_exists = "OUTPUT_EXISTS";
}  // namespace code

namespace text {
constexpr std::string_view import_recipe_required = "history import requires --recipe";
constexpr std::string_view evidence_stdin = "--evidence must name a file: its bytes are retained with the observation";
constexpr std::string_view output_exists = "--out names an existing file; pass --overwrite to replace it";
}  // namespace text

constexpr std::string_view observation_kind = "observation";

std::vector<std::filesystem::path> retained_state(const store::Store& store) {
  return {utf8_path(store.path("v2")), utf8_path(store.path("assets"))};
}

// --out is checked before the store changes, so that a command never
// commits and then fails on its output file.
Result<void> check_out_before_commit(const CommandInvocation& invocation, const store::Store& store,
                                     const std::optional<std::string>& source) {
  KELBRIN_CHECK(check_output_not_protected(invocation.options, source, retained_state(store)));
  std::optional<std::string> out = option_value(invocation.options, "out");
  if (!out || *out == stdin_path || has_flag(invocation.flags, "overwrite")) return {};
  KELBRIN_TRY(auto existing, platform::file_attributes(*out, platform::LinkMode::no_follow));
  if (existing) return fail(code::output_exists, std::string(text::output_exists));
  return {};
}

// The evidence file read once: the bytes parsed are the bytes hashed, and
// the store later retains exactly them.
struct Evidence {
  json::Value document;
  std::string sha256;
  std::uint64_t bytes = 0;
};

Result<Evidence> read_evidence(const std::string& path) {
  if (path == stdin_path) return fail(error_code::argument_invalid, std::string(text::evidence_stdin));
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  if (attributes && attributes->kind != platform::FileKind::regular) {
    return fail(store::asset_not_regular_error(path));
  }
  KELBRIN_TRY(std::string bytes, read_input_bytes(path));
  KELBRIN_TRY(json::Value parsed, parse_json_input(bytes));
  return Evidence{std::move(parsed), sha256_hex(bytes), bytes.size()};
}

Result<json::Value> save_observation(const CommandInvocation& invocation, std::string_view observation) {
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  KELBRIN_TRY(std::string recipe, recipe_id_argument(invocation));
  std::optional<std::string> revision = option_value(invocation.options, "revision");
  KELBRIN_TRY(store::RecipeManifest manifest, store::resolve_recipe_manifest(store, recipe, revision));
  KELBRIN_TRY(std::string evidence_path, required_option(invocation.options, "evidence"));
  KELBRIN_CHECK(check_out_before_commit(invocation, store, evidence_path));
  KELBRIN_TRY(Evidence evidence, read_evidence(evidence_path));
  KELBRIN_TRY(std::string reason, required_option(invocation.options, "reason"));
  json::Value data = json::make_object({
      {"build", json::build_identity_to_json(manifest.build)},
      {"evidence", std::move(evidence.document)},
      {"evidenceSource",
       json::make_object({{"bytes", json::Value(evidence.bytes)}, {"sha256", json::Value(evidence.sha256)}})},
      {"observation", json::Value(observation)},
      {"reason", json::Value(reason)},
      {"recipeId", json::Value(manifest.recipe.id)},
      {"revision", json::Value(manifest.revision)},
  });
  std::string id = sha256_hex(json::canonical_json(data));
  KELBRIN_TRY(std::vector<AssetInput> closure,
              store::build_archive_closure(evidence_path, observation_kind, store::ClosureMode::current));
  // The evidence file itself is the one entry without a declared digest:
  // retain exactly the bytes recorded.
  for (AssetInput& input : closure) {
    if (!input.expectedSha256) input.expectedSha256 = evidence.sha256;
  }
  KELBRIN_TRY(store::StoredRecord record,
              recipes::save_record_with_inputs(store, observation_kind, id, std::move(data), closure));
  return store::stored_record_to_value(record);
}

}  // namespace

Result<json::Value> run_recipes_history(const CommandInvocation& invocation) {
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  KELBRIN_CHECK(check_output_not_protected(invocation.options, std::nullopt, retained_state(store)));
  KELBRIN_TRY(std::string recipe, recipe_id_argument(invocation));
  KELBRIN_TRY(json::Value set,
              recipes::build_location_history_set(store, recipe, option_value(invocation.options, "revision"),
                                                  option_value(invocation.options, "method"),
                                                  has_flag(invocation.flags, "with-inputs")));
  store::show_asset_files_in_home(store, set);
  return set;
}

Result<json::Value> run_recipes_confirm(const CommandInvocation& invocation) {
  return save_observation(invocation, "matched");
}

Result<json::Value> run_recipes_negative(const CommandInvocation& invocation) {
  return save_observation(invocation, "contradicted");
}

// Verification is finalization under another name: the same steps, the
// same value; only the exit status rule names both paths.
Result<json::Value> run_recipes_verify_location(const CommandInvocation& invocation) {
  CommandInvocation finalize = clone_command_invocation(invocation);
  finalize.path = "recipes finalize";
  return dispatch_command(finalize);
}

Result<json::Value> run_recipes_history_import(const CommandInvocation& invocation, const store::Store& store) {
  std::optional<std::string> recipe = option_value(invocation.options, "recipe");
  if (!recipe) recipe = option_value(invocation.options, "id");
  if (!recipe) return fail(code::recipe_required, std::string(text::import_recipe_required));
  KELBRIN_TRY(store::RecipeManifest manifest,
              store::resolve_recipe_manifest(store, *recipe, option_value(invocation.options, "revision")));
  KELBRIN_TRY(std::string input, required_option(invocation.options, "input"));
  KELBRIN_CHECK(check_output_not_protected(invocation.options, input, retained_state(store)));
  // The observation names the file to read; a network or device path is
  // never opened on its word.
  if (recipes::is_network_or_device_path(input)) {
    return fail(recipes::error_code::historical_path_refused, std::string(recipes::import_message::network_path));
  }
  KELBRIN_TRY(Evidence evidence, read_evidence(input));
  return recipes::import_legacy_location_observation(
      store, recipes::LocationHistoryImport{std::move(manifest), option_value(invocation.options, "method"), utf8_path(input),
                                            std::move(evidence.document), std::move(evidence.sha256)});
}

}  // namespace kelbrin::cli
