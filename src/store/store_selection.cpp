#include "store/store_selection.h"

#include "core/unicode_case.h"
#include "store/asset_refs.h"

namespace kelbrin::store {

std::vector<RevisionSummary> select_revisions_matching(std::vector<RevisionSummary> rows,
                                                       std::string_view lowered_query) {
  std::vector<RevisionSummary> kept;
  for (RevisionSummary& row : rows) {
    if (unicode_lower(row.id).find(lowered_query) != std::string::npos ||
        unicode_lower(row.name).find(lowered_query) != std::string::npos) {
      kept.push_back(std::move(row));
    }
  }
  return kept;
}

std::map<std::string, json::Value> id_source_values(std::span<const json::Value> values) {
  std::map<std::string, json::Value> pairs;
  for (const json::Value& value : values) {
    const json::Value* id = value.find("id");
    const json::Value* source = value.find("source");
    if (id == nullptr || !id->is_string() || source == nullptr || !source->is_object()) continue;
    const json::Value* text = source->find("value");
    if (text == nullptr || !text->is_string()) continue;
    pairs.insert_or_assign(id->as_string(), json::Value(text->as_string()));
  }
  return pairs;
}

Result<std::map<std::string, std::string>> asset_paths_of(const Store& store,
                                                          std::span<const std::string> ids) {
  std::map<std::string, std::string> paths;
  for (const std::string& id : ids) {
    KELBRIN_TRY(std::string path, asset_path(store, id));
    paths.insert_or_assign(id, std::move(path));
  }
  return paths;
}

}  // namespace kelbrin::store
