#include "store/asset_refs.h"

#include "store/asset_store.h"

#include <algorithm>

#include "core/sha256.h"
#include "platform/files.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {

bool is_registered_asset_kind(std::string_view kind) {
  return std::find(asset_kinds.begin(), asset_kinds.end(), kind) != asset_kinds.end();
}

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
    if (a.path != b.path) return !a.path || (b.path && *a.path < *b.path);
    return a.kind < b.kind;
  });
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
}

void append_unique_asset_refs(std::vector<AssetRef>& target, std::vector<AssetRef> source) {
  for (AssetRef& ref : source) {
    if (std::find(target.begin(), target.end(), ref) == target.end()) target.push_back(std::move(ref));
  }
}

}  // namespace kelbrin::store
