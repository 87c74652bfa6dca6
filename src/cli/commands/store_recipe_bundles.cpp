// "recipes export" and the bundle and file routes of "recipes import".
#include <optional>
#include <string>

#include "cli/cli_files.h"
#include "cli/commands/recipes_history.h"
#include "cli/commands/store_commands.h"
#include "cli/dispatch.h"
#include "cli/output_guard.h"
#include "core/text.h"
#include "legacy/recipe_family_conversion.h"
#include "platform/files.h"
#include "store/legacy_recipe_import.h"
#include "store/recipe_bundles.h"
#include "store/recipe_manifest.h"
#include "store/store_files.h"

namespace kelbrin::cli {
namespace {

namespace msg {
constexpr std::string_view build_required = "supply --build or a manifest with buildKey";
constexpr std::string_view exe_required = "supply --exe or the exact --exe-sha256 for a pending archive";
constexpr std::string_view exe_hash_mismatch = "EXE bytes differ from declared build identity";
constexpr std::string_view inputs_unsupported =
    "declared file and module inputs are not accepted by recipes import yet";
}  // namespace msg

namespace code {
constexpr std::string_view build_identity_required = "BUILD_IDENTITY_REQUIRED";
constexpr std::string_view exe_hash_mismatch = "EXE_HASH_MISMATCH";
}  // namespace code

constexpr std::string_view location_history_kind = "location-history";
constexpr std::string_view default_product = "wow";

std::optional<std::string> identity_text(const json::Value& source, std::string_view key) {
  const json::Value* member = source.find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

/// The build identity of the options, a manifest document and the
/// executable on disk: explicit options win, a declared executable digest
/// must match the file when both are at hand.
Result<BuildIdentity> build_identity_from_options(const OptionMap& options, const std::optional<std::string>& exe) {
  json::Value source;
  if (auto manifest = option_value(options, "manifest")) {
    KELBRIN_TRY(json::Value document, read_json_input(*manifest));
    const json::Value* identity = document.find("identity");
    source = identity != nullptr ? *identity : std::move(document);
  }
  std::optional<std::string> build = option_value(options, "build");
  if (!build) build = option_value(options, "recipe-build");
  if (!build) build = identity_text(source, "buildKey");
  if (!build) return fail(code::build_identity_required, std::string(msg::build_required));
  std::optional<std::string> declared = option_value(options, "exe-sha256");
  if (!declared) declared = identity_text(source, "executableSha256");
  std::optional<std::string> digest;
  if (exe) {
    auto attributes = platform::file_attributes(*exe, platform::LinkMode::follow);
    if (attributes && *attributes) {
      KELBRIN_TRY(store::FileDigest file, store::hash_regular_file(*exe));
      if (declared && *declared != file.sha256) return fail(code::exe_hash_mismatch, std::string(msg::exe_hash_mismatch));
      digest = declared ? *declared : file.sha256;
    }
  }
  if (!digest) digest = declared;
  if (!digest) return fail(code::build_identity_required, std::string(msg::exe_required));
  std::optional<std::string> product = option_value(options, "product");
  if (!product) product = identity_text(source, "product");
  if (!product) {
    std::size_t at = build->find('@');
    product = at != std::string::npos ? build->substr(0, at) : std::string(default_product);
  }
  BuildIdentity identity{std::move(*product), std::move(*build), std::move(*digest)};
  KELBRIN_CHECK(validate_build_identity(identity));
  return identity;
}

Result<json::Value> import_recipe_file(const CommandInvocation& invocation, const store::Store& store,
                                       const std::string& input) {
  for (std::string_view id : {"file", "dependency", "module-file"}) {
    if (!option_values(invocation.options, id).empty()) {
      return fail(error_code::argument_invalid, std::string(msg::inputs_unsupported));
    }
  }
  std::optional<std::string> exe = option_value(invocation.options, "exe");
  KELBRIN_TRY(BuildIdentity build, build_identity_from_options(invocation.options, exe));
  std::optional<std::filesystem::path> executable;
  if (exe) executable = std::filesystem::path(std::u8string(exe->begin(), exe->end()));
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
