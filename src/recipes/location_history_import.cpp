#include "recipes/location_history_import.h"
#include "core/utf8_path.h"

#include <vector>

#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_method.h"
#include "legacy/observation_conversion.h"
#include "platform/files.h"
#include "recipes/disk_proofs.h"
#include "recipes/location_history_recording.h"
#include "recipes/module_chooser.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/store_errors.h"
#include "store/store_values.h"

namespace kelbrin::recipes {
namespace {

constexpr std::string_view sides[] = {"source", "target"};

// The object member `key` of `parent`, made an empty object when it is
// missing or not an object.
json::Object& object_member(json::Object& parent, std::string_view key) {
  json::Value* found = parent.find(key);
  if (found == nullptr || !found->is_object()) {
    parent.set(std::string(key), json::Value::object());
    found = parent.find(key);
  }
  return found->as_object();
}

// A path that cannot be inspected counts as absent.
bool path_present(const std::filesystem::path& path) {
  auto attributes = platform::file_attributes(path_utf8(path), platform::LinkMode::follow);
  return attributes && attributes->has_value();
}

json::Value import_issue(std::string_view side, const json::Value& entry, json::Value error) {
  return json::make_object({{"error", std::move(error)}, {"reference", entry}, {"side", json::Value(side)}});
}

json::Value error_value(std::string_view code, std::string_view message) {
  return json::make_object({{"code", json::Value(code)}, {"message", json::Value(message)}});
}

// The recipe methods whose rules equal `rules`, restricted to `only` when given.
std::vector<const json::Value*> matching_methods(const store::RecipeManifest& manifest, const json::Value& rules,
                                                 const std::optional<std::string>& only) {
  std::vector<const json::Value*> matches;
  for (const json::Value& method : manifest.recipe.methods) {
    const json::Value& id = method.member_or_null("id");
    if (only && !(id.is_string() && id.as_string() == *only)) continue;
    auto candidate = locator_method_rules_to_value(method);
    if (candidate && *candidate == rules) matches.push_back(&method);
  }
  return matches;
}

// The retained role of a historical input file.
std::string input_role(const store::RecipeManifest& manifest, const json::Value& document, std::string_view side,
                       std::string_view sha256) {
  for (const ModuleIdentity& module : manifest.modules) {
    if (module.sha256 == sha256) return module.role == executable_role ? "executable" : "module";
  }
  return classify_historical_input_role(document, side, sha256);
}

struct HistoricalInputs {
  json::Array expected;
  json::Array issues;
  std::vector<AssetRef> assets;
};

// Every historical input file of both sides that can still be found is
// retained; the others become issues.
Result<HistoricalInputs> retain_historical_inputs(const store::Store& store, const LocationHistoryImport& request) {
  HistoricalInputs out;
  std::filesystem::path folder = request.input.parent_path();
  if (folder.empty()) folder = u8".";
  for (std::string_view side : sides) {
    const json::Value& files =
        request.document.member_or_null(side).member_or_null("inputs").member_or_null("files");
    if (!files.is_array()) continue;
    for (const json::Value& entry : files.as_array()) {
      const json::Value& file_value = entry.member_or_null("file");
      const json::Value& hash_value = entry.member_or_null("sha256");
      const std::string file = file_value.is_string() ? file_value.as_string() : std::string();
      const std::string hash = hash_value.is_string() ? hash_value.as_string() : std::string();
      out.expected.push_back(json::make_object(
          {{"file", json::Value(file)}, {"sha256", json::Value(hash)}, {"side", json::Value(side)}}));
      KELBRIN_TRY(std::string store_path, store::asset_path(store, hash));
      // A recorded path is outside input: it never makes the program reach
      // another machine or a device.
      if (is_network_or_device_path(file)) {
        out.issues.push_back(import_issue(side, entry, error_value(error_code::historical_path_refused,
                                                            import_message::network_path)));
        continue;
      }
      const std::filesystem::path candidate =
          utf8_path(file).is_absolute() ? utf8_path(file) : folder / utf8_path(file);
      std::filesystem::path source = path_present(utf8_path(store_path)) ? utf8_path(store_path) : candidate;
      if (!path_present(source)) {
        out.issues.push_back(
            import_issue(side, entry, error_value(store::error_code::asset_missing, import_message::input_unavailable)));
        continue;
      }
      auto imported = store::import_asset_locked(
          store, AssetInput{source, input_role(request.manifest, request.document, side, hash), std::nullopt,
                            hash, {}});
      if (!imported) {
        out.issues.push_back(import_issue(side, entry, store::store_error_to_value(imported.error())));
        continue;
      }
      out.assets.push_back(std::move(*imported));
    }
  }
  return out;
}

}  // namespace

bool is_network_or_device_path(std::string_view path) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

Result<json::Value> locator_method_rules_to_value(const json::Value& method) {
  KELBRIN_TRY(analysis::LocatorMethod locator, analysis::load_locator(method));
  json::Array depends;
  for (const std::string& dependency : locator.depends_on) depends.push_back(json::Value(dependency));
  return json::make_object({{"dependsOn", json::Value(std::move(depends))},
                            {"output", analysis::output_contract_to_value(locator.output)},
                            {"steps", analysis::locator_steps_to_value(locator.steps)}});
}

std::string classify_historical_input_role(const json::Value& document, std::string_view side,
                                           std::string_view sha256) {
  const json::Value& observation = document.member_or_null(side).member_or_null("observation");
  const json::Value& executable =
      observation.member_or_null("identity").member_or_null("executableSha256");
  if (observation.is_object() && executable.is_string() && executable.as_string() == sha256) return "executable";
  return "legacy";
}

Result<json::Value> import_legacy_location_observation(const store::Store& store, LocationHistoryImport request) {
  const store::RecipeManifest& manifest = request.manifest;
  KELBRIN_TRY(json::Value input, legacy::convert_legacy_observation(request.document, request.input_sha256));
  if (!input.is_object()) input = json::Value::object();
  json::Object& context = object_member(input.as_object(), "context");
  const json::Value* build = context.find("build");
  if (build == nullptr || !(*build == json::build_identity_to_json(manifest.build))) {
    return fail(error_code::location_source_identity_mismatch, std::string(import_message::build_mismatch));
  }

  KELBRIN_TRY(json::Value rules, locator_method_rules_to_value(input.member_or_null("method")));
  const std::vector<const json::Value*> matches = matching_methods(manifest, rules, request.method);
  if (matches.empty()) return fail(error_code::location_method_mismatch, std::string(import_message::method_mismatch));
  if (matches.size() > 1) {
    return fail(error_code::location_method_ambiguous, std::string(import_message::method_ambiguous));
  }
  const json::Value& method = *matches.front();
  const json::Value& module_name = method.member_or_null("moduleName");
  std::optional<std::string_view> wanted;
  if (module_name.is_string()) wanted = module_name.as_string();
  const ModuleIdentity* module = choose_manifest_module(manifest.modules, wanted);
  if (module == nullptr) return fail(error_code::module_input_required, std::string(import_message::module_absent));

  // The historical build and module survive only as the observed context.
  const json::Value* observed_build = context.find("build");
  const json::Value* observed_module = context.find("module");
  json::Value observed = json::make_object({{"build", observed_build ? *observed_build : json::Value()},
                                            {"module", observed_module ? *observed_module : json::Value()}});
  object_member(context, "legacy").set("observedContext", std::move(observed));
  context.set("module", json::make_object({{"name", json::Value(module->name)},
                                           {"sha256", json::Value(module->sha256)}}));
  context.set("association", json::make_object({{"executionTrust", json::Value(false)},
                                                {"kind", json::Value("matching-rules")},
                                                {"moduleIdentity", json::Value("selected-recipe-declaration")}}));
  input.as_object().set("method", method);
  input.as_object().set("evaluatedMethod", method);

  KELBRIN_TRY(AssetRef original,
              store::import_asset_locked(store, AssetInput{request.input, std::string(legacy_original_role),
                                                           std::nullopt, request.input_sha256, {}}));
  KELBRIN_TRY(HistoricalInputs historical, retain_historical_inputs(store, request));
  json::Object& legacy = object_member(object_member(input.as_object(), "context"), "legacy");
  legacy.set("expectedInputs", json::Value(std::move(historical.expected)));
  legacy.set("inputIssues", json::Value(std::move(historical.issues)));

  std::vector<AssetRef> assets{std::move(original)};
  for (AssetRef& ref : historical.assets) assets.push_back(std::move(ref));
  KELBRIN_TRY(store::StoredRecord record, record_location_history(store, manifest, std::move(input), std::move(assets)));
  return json::make_object({{"executionTrust", json::Value(false)},
                            {"historicalOnly", json::Value(true)},
                            {"imported", json::Value(true)},
                            {"record", store::stored_record_to_value(record)}});
}

}  // namespace kelbrin::recipes
