#include "store/asset_refs.h"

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
  if (!is_registered_asset_kind(ref.kind)) {
    json::Array registered;
    for (std::string_view kind : asset_kinds) registered.emplace_back(kind);
    json::Object details;
    details.set("path", "/kind");
    details.set("kind", ref.kind);
    details.set("registeredKinds", json::Value(std::move(registered)));
    return fail(error_with_details(new_error(error_code::asset_kind_unknown, "asset kind is not registered"),
                                   json::Value(std::move(details))));
  }
  if (!is_sha256_hex(ref.sha256)) return fail(error_code::asset_id_invalid, std::string(message::asset_id));
  for (const std::string& dependency : ref.dependencies) {
    if (!is_sha256_hex(dependency)) return fail(error_code::asset_id_invalid, std::string(message::asset_id));
  }
  if (ref.path) KELBRIN_CHECK(closure_relative_path(*ref.path));
  return {};
}

Result<void> verify_stored_asset(const Store& store, std::string_view sha256, std::uint64_t bytes) {
  KELBRIN_TRY(std::string path, asset_path(store, sha256));
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  if (!attributes) {
    json::Object details;
    details.set("file", path);
    details.set("sha256", std::string(sha256));
    return fail(error_with_details(new_error(error_code::asset_missing, std::string(message::asset_missing)),
                                   json::Value(std::move(details))));
  }
  KELBRIN_TRY(FileDigest digest, hash_regular_file(path));
  if (digest.sha256 != sha256 || digest.bytes != bytes) {
    json::Object details;
    details.set("actualSha256", digest.sha256);
    return fail(error_with_details(
        new_error(error_code::asset_hash_mismatch, std::string(message::asset_hash_or_length)),
        json::Value(std::move(details))));
  }
  return {};
}

Result<void> verify_asset_closure(const Store& store, std::span<const AssetRef> refs) {
  for (const AssetRef& ref : refs) {
    KELBRIN_CHECK(validate_asset_ref(ref));
    KELBRIN_CHECK(verify_stored_asset(store, ref.sha256, ref.bytes));
  }
  for (const AssetRef& ref : refs) {
    for (const std::string& dependency : ref.dependencies) {
      bool listed = std::any_of(refs.begin(), refs.end(),
                                [&](const AssetRef& other) { return other.sha256 == dependency; });
      if (!listed) {
        return fail("ASSET_CLOSURE_INVALID", "every dependency needs a typed closure entry");
      }
    }
  }
  return {};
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
