#include "recipes/location_history_source_input.h"

#include "recipes/location_history_document.h"
#include "recipes/location_history_result.h"
#include "recipes/module_chooser.h"
#include "store/store_values.h"

namespace kelbrin::recipes {
namespace {

// The method's module through the one chooser (aliases name the
// executable); a name that matches nothing falls back to the first module,
// which recording then refuses.
const ModuleIdentity& chosen_module(const store::RecipeManifest& manifest, const json::Value& method) {
  const json::Value* name = method.is_object() ? method.find("moduleName") : nullptr;
  std::optional<std::string_view> wanted;
  if (name != nullptr && name->is_string()) wanted = name->as_string();
  if (const ModuleIdentity* module = choose_manifest_module(manifest.modules, wanted)) return *module;
  return manifest.modules.front();  // every valid manifest has one
}

}  // namespace

LocationHistoryItem build_source_finalization_history_input(const store::RecipeManifest& manifest,
                                                            const json::Value& method,
                                                            json::Value evaluated_method, json::Value result,
                                                            const json::Value& parameters,
                                                            const std::set<std::string>& loaded_modules) {
  const ModuleIdentity& module = chosen_module(manifest, method);
  json::Value context = json::make_object({
      {"build", json::build_identity_to_json(manifest.build)},
      {"inputKind", json::Value("disk")},
      {"module", json::make_object({{"name", json::Value(module.name)}, {"sha256", json::Value(module.sha256)}})},
      {"parameters", parameters},
      {"policy", json::Value(source_finalization_policy)},
      {"provenance", store::json_map_to_value(manifest.recipe.metadata)},
      {"recipeAssets", store::asset_refs_to_value(manifest.assets)},
  });
  LocationHistoryItem item;
  item.input = json::make_object({
      {"context", std::move(context)},
      {"evaluatedMethod", std::move(evaluated_method)},
      {"method", method},
      {"result", std::move(result)},
      {"stage", json::Value(stage::source_finalization)},
  });
  if (loaded_modules.contains(module.sha256)) {
    for (const AssetRef& ref : manifest.assets) {
      if (ref.sha256 == module.sha256) item.assets.push_back(ref);
    }
  }
  return item;
}

}  // namespace kelbrin::recipes
