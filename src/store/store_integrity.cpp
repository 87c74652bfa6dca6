#include "store/store_integrity.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/sha256.h"
#include "platform/files.h"
#include "platform/path.h"
#include "store/asset_store.h"
#include "store/recipe_manifest.h"
#include "store/mutation_lock.h"
#include "store/records.h"
#include "store/revisions.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

json::Value issue(std::string_view key, std::string_view item, const Error& error) {
  json::Object object;
  object.set(std::string(key), std::string(item));
  object.set("error", store_error_to_value(error));
  return json::Value(std::move(object));
}

const std::string* data_text(const StoredRecord& record, std::string_view key) {
  const json::Value* member = record.data.is_object() ? record.data.find(key) : nullptr;
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

// A location history outliving its recipe revision (a deletion stopped
// midway by an earlier version) still retains the revision's executable.
std::optional<Error> orphaned_history(const Store& store, const StoredRecord& record,
                                      const std::set<std::string>& revision_files) {
  if (record.kind != location_history_record_kind) return std::nullopt;
  const std::string* recipe_id = data_text(record, "recipeId");
  const std::string* revision = data_text(record, "recipeRevision");
  if (recipe_id == nullptr || revision == nullptr) return std::nullopt;
  if (is_sha256_hex(*revision) && revision_files.contains(revision_path(store, *recipe_id, *revision))) {
    return std::nullopt;
  }
  json::Object details;
  details.set("id", record.id);
  details.set("kind", record.kind);
  details.set("recipeId", *recipe_id);
  details.set("recipeRevision", *revision);
  return error_with_details(new_error(error_code::recipe_not_found, std::string(message::orphaned_history)),
                            json::Value(std::move(details)));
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

  const std::set<std::string> revision_files(revisions.begin(), revisions.end());
  KELBRIN_TRY(auto records, list_json_files_sorted(store.path(layout::records)));
  for (const std::string& file : records) {
    KELBRIN_TRY(StoredRecord record, read_stored_record(file));
    if (auto verified = verify_typed_asset_closure(store, record.assets); !verified) {
      report.issues.push_back(issue("record", record.id, verified.error()));
    } else if (auto orphan = orphaned_history(store, record, revision_files)) {
      report.issues.push_back(issue("record", record.id, *orphan));
    }
  }
  return report;
}

}  // namespace kelbrin::store
