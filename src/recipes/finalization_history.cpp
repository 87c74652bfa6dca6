#include "recipes/finalization_history.h"

#include "recipes/module_chooser.h"

namespace kelbrin::recipes {

Result<void> record_source_finalization_history(const store::Store&, const store::LockToken&,
                                                const store::RecipeManifest& manifest,
                                                const std::vector<SourceFinalizationEntry>& entries) {
  for (const SourceFinalizationEntry& entry : entries) {
    const json::Value* name = entry.method.find("moduleName");
    std::optional<std::string_view> wanted;
    if (name != nullptr && name->is_string()) wanted = name->as_string();
    if (choose_manifest_module(manifest.modules, wanted) == nullptr) {
      return fail(error_code::location_history_invalid, std::string(module_not_retained_message));
    }
  }
  // The location-history records themselves are written by the history
  // recorder, which takes these entries once it is part of the build.
  return {};
}

}  // namespace kelbrin::recipes
