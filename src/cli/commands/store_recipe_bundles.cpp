// "recipes export" and the bundle and file routes of "recipes import".
#include <optional>
#include <string>

#include "cli/cli_files.h"
#include "cli/commands/recipes_history.h"
#include "cli/commands/store_commands.h"
#include "cli/commands/store_inputs.h"
#include "cli/dispatch.h"
#include "cli/output_guard.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "legacy/recipe_family_conversion.h"
#include "platform/files.h"
#include "store/legacy_recipe_import.h"
#include "store/recipe_bundles.h"
#include "store/recipe_manifest.h"
#include "store/store_files.h"

namespace kelbrin::cli {
namespace {

namespace msg {
constexpr std::string_view inputs_unsupported =
    "declared file and module inputs are not accepted by recipes import yet";
}  // namespace msg

constexpr std::string_view location_history_kind = "location-history";

Result<json::Value> import_recipe_file(const CommandInvocation& invocation, const store::Store& store,
                                       const std::string& input) {
  for (std::string_view id : {"file", "dependency", "module-file"}) {
    if (!option_values(invocation.options, id).empty()) {
      return fail(error_code::argument_invalid, std::string(msg::inputs_unsupported));
    }
  }
  // A recipe file that cannot be read is the problem to report, before
  // the build identity it would be imported under.
  KELBRIN_CHECK(store::check_bounded_file(input));
  std::optional<std::string> exe = option_value(invocation.options, "exe");
  KELBRIN_TRY(BuildIdentity build, build_identity_from_options(invocation.options, exe));
  std::optional<std::filesystem::path> executable;
  if (exe) executable = utf8_path(*exe);
  KELBRIN_TRY(store::SaveOutcome outcome,
              store::import_legacy_recipe(store, input, build, std::move(executable), {}, {},
                                           legacy::historical_recipe_converters()));
  return store::save_outcome_to_json(outcome);
}

}  // namespace

Result<json::Value> run_recipes_export(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(std::string recipe, recipe_selector_from_command(invocation));
  std::optional<std::string> revision = option_value(invocation.options, "revision");
  KELBRIN_TRY(std::string destination, destination_from_command(invocation));
  KELBRIN_CHECK(check_output_target(invocation, destination));
  KELBRIN_TRY(store::BundleExportResult result,
              store::export_recipe_bundle(store, recipe,
                                          revision ? std::optional<std::string_view>(*revision) : std::nullopt,
                                          destination));
  return store::bundle_export_result_to_value(result);
}

Result<json::Value> run_recipes_import(const CommandInvocation& invocation, const store::Store& store) {
  if (option_value(invocation.options, "kind") == location_history_kind) {
    return run_recipes_history_import(invocation, store);
  }
  KELBRIN_TRY(std::string input, input_path_from_command(invocation));
  auto attributes = platform::file_attributes(input, platform::LinkMode::follow);
  if (attributes && *attributes && (*attributes)->kind == platform::FileKind::directory) {
    KELBRIN_TRY(store::RecipeManifest manifest, store::import_recipe_bundle(store, input));
    return store::recipe_manifest_to_value(manifest);
  }
  return import_recipe_file(invocation, store, input);
}

}  // namespace kelbrin::cli
