#include "recipes/finalization_history.h"

#include <set>

#include "recipes/location_history_recording.h"
#include "recipes/location_history_source_input.h"
#include "recipes/module_chooser.h"

namespace kelbrin::recipes {

Result<void> record_source_finalization_history(const store::Store& store, const store::LockToken& lock,
                                                const store::RecipeManifest& manifest,
                                                const std::vector<SourceFinalizationEntry>& entries,
                                                store::VerifiedDigests* digests) {
  if (entries.empty()) return {};
  std::vector<LocationHistoryItem> items;
  items.reserve(entries.size());
  for (const SourceFinalizationEntry& entry : entries) {
    const json::Value* name = entry.method.find("moduleName");
    std::optional<std::string_view> wanted;
    if (name != nullptr && name->is_string()) wanted = name->as_string();
    if (choose_manifest_module(manifest.modules, wanted) == nullptr) {
      return fail(error_code::location_history_invalid, std::string(module_not_retained_message));
    }
    const std::set<std::string> loaded(entry.loaded_modules.begin(), entry.loaded_modules.end());
    items.push_back(build_source_finalization_history_input(manifest, entry.method, entry.evaluated_method,
                                                            entry.result, entry.parameters, loaded));
  }
  KELBRIN_CHECK(record_location_histories(store, lock, manifest, std::move(items), digests));
  return {};
}

}  // namespace kelbrin::recipes
