#include "store/store_integrity.h"

#include <algorithm>

#include "core/sha256.h"
#include "platform/files.h"
#include "platform/path.h"
#include "store/asset_store.h"
#include "store/recipe_manifest.h"
#include "store/mutation_lock.h"
#include "store/records.h"
#include "store/store.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

json::Value issue(std::string_view key, std::string_view item, const Error& error) {
  json::Object object;
  object.set(std::string(key), std::string(item));
  object.set("error", store_error_to_value(error));
  return json::Value(std::move(object));
}

}  // namespace

Result<IntegrityReport> check_store_integrity(const Store& store) {
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  IntegrityReport report;

  KELBRIN_TRY(auto revisions, list_json_files_sorted(store.path(layout::revisions)));
  for (const std::string& file : revisions) {
    ++report.checkedRevisions;
    auto checked = [&]() -> Result<void> {
      KELBRIN_TRY(RecipeManifest manifest, read_recipe_manifest(file));
      KELBRIN_CHECK(verify_manifest_revision(manifest));
      return verify_typed_asset_closure(store, manifest.assets);
    }();
    if (!checked) report.issues.push_back(issue("file", file, checked.error()));
  }

  const std::string assets = store.path(layout::assets);
  KELBRIN_TRY(auto entries, platform::list_directory(assets));
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) { return a.name < b.name; });
  for (const platform::DirectoryEntry& entry : entries) {
    if (!is_sha256_hex(entry.name)) continue;
    ++report.checkedAssets;
    if (auto verified = verify_stored_asset(store, entry.name, std::nullopt); !verified) {
      report.issues.push_back(issue("file", platform::join_path(assets, entry.name), verified.error()));
    }
  }

  KELBRIN_TRY(auto records, list_json_files_sorted(store.path(layout::records)));
  for (const std::string& file : records) {
    KELBRIN_TRY(StoredRecord record, read_stored_record(file));
    if (auto verified = verify_typed_asset_closure(store, record.assets); !verified) {
      report.issues.push_back(issue("record", record.id, verified.error()));
    }
  }
  return report;
}

}  // namespace kelbrin::store
