/*
 * Turns an asset's hash into its place in a store, checks and orders lists of asset references,
 * and rewrites paths in JSON answers so that they point into the store being read. asset_path is
 * the shared step: show_asset_files_in_home takes its replacement text from it. The list functions
 * work in memory on the vectors they are given.
 */
#include "store/asset_refs.h"

#include "store/asset_store.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/utf8_path.h"

#include "core/sha256.h"
#include "platform/files.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {

bool is_registered_asset_kind(std::string_view kind) {
  return std::find(asset_kinds.begin(), asset_kinds.end(), kind) != asset_kinds.end();
}

// The digest check comes before the join, so no separator or ".." from the caller's text can reach
// the path.
Result<std::string> asset_path(const Store& store, std::string_view sha256) {
  if (!is_sha256_hex(sha256)) return fail(error_code::asset_id_invalid, std::string(message::asset_id));
  std::string path = store.path(std::string(layout::assets) + "/" + std::string(sha256));
  KELBRIN_CHECK(contained_path(path));
  return path;
}

Result<void> validate_asset_ref(const AssetRef& ref) {
  KELBRIN_CHECK(check_asset_kind(ref.kind));
  KELBRIN_CHECK(check_asset_id(ref.sha256));
  for (const std::string& dependency : ref.dependencies) KELBRIN_CHECK(check_asset_id(dependency));
  if (ref.path) KELBRIN_CHECK(closure_relative_path(*ref.path));
  return {};
}

Result<void> verify_asset_closure(const Store& store, std::span<const AssetRef> refs) {
  return verify_typed_asset_closure(store, refs);
}

void sort_dedup_asset_refs(std::vector<AssetRef>& refs) {
  std::stable_sort(refs.begin(), refs.end(), [](const AssetRef& a, const AssetRef& b) {
    if (a.sha256 != b.sha256) return a.sha256 < b.sha256;
    // The paths differ here, so at most one is absent; an absent one sorts first, and two present
    // ones compare as text.
    if (a.path != b.path) return !a.path || (b.path && *a.path < *b.path);
    return a.kind < b.kind;
  });
  // std::unique compares neighbours in all fields, while length and dependencies are no sort keys:
  // entries that differ just there both stay.
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
}

void append_unique_asset_refs(std::vector<AssetRef>& target, std::vector<AssetRef> source) {
  for (AssetRef& ref : source) {
    if (std::find(target.begin(), target.end(), ref) == target.end()) target.push_back(std::move(ref));
  }
}

namespace {

// The last three names of a path, separated by '/' or '\'.
std::array<std::string_view, 3> last_three_path_names(std::string_view path) {
  std::array<std::string_view, 3> names;
  // Fills from the back: "/h/assets/sha256/ab" gives "ab", then "sha256", then "assets". A name
  // with no separator before it is not recorded, and its slot stays empty.
  for (std::size_t i = names.size(); i-- > 0;) {
    const std::size_t cut = path.find_last_of("/\\");
    if (cut == std::string_view::npos) return names;
    names[i] = path.substr(cut + 1);
    path = path.substr(0, cut);
  }
  return names;
}

// Whether `file` is where some home keeps the asset `sha256`.
bool names_retained_asset(const std::string& file, const std::string& sha256) {
  if (!is_sha256_hex(sha256) || !utf8_path(file).is_absolute()) return false;
  const auto [assets, folder, name] = last_three_path_names(file);
  return assets == "assets" && folder == "sha256" && name == sha256;
}

}  // namespace

void show_asset_files_in_home(const Store& store, json::Value& value) {
  if (value.is_array()) {
    for (json::Value& item : value.as_array()) show_asset_files_in_home(store, item);
    return;
  }
  if (!value.is_object()) return;
  json::Object& object = value.as_object();
  const json::Value* file = object.find("file");
  const json::Value* sha256 = object.find("sha256");
  if (file != nullptr && sha256 != nullptr && file->is_string() && sha256->is_string() &&
      names_retained_asset(file->as_string(), sha256->as_string())) {
    // If asset_path fails, the error is dropped and the member keeps its text. `file` is last read
    // before set() replaces that member.
    if (Result<std::string> here = asset_path(store, sha256->as_string()); here && *here != file->as_string()) {
      object.set("file", json::Value(std::move(*here)));
    }
  }
  for (auto& member : object) show_asset_files_in_home(store, member.value);
}


}  // namespace kelbrin::store
