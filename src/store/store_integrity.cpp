/*
 * Walks the store and collects damage into a report, so that one bad revision or asset does not
 * hide the next. Index rows are loaded first, then revisions, assets, operations and records are
 * checked in that order. The revision pass leaves behind its file list and a map of damaged
 * revisions, which the record pass uses to judge references without reading a revision again.
 * Index rows left without a document are reported last. A folder that cannot be listed ends the
 * check with an error instead of an issue.
 */
#include "store/store_integrity.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/sha256.h"
#include "platform/files.h"
#include "platform/path.h"
#include "store/asset_store.h"
#include "store/deletion.h"
#include "store/index_agreement.h"
#include "store/index_database.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"
#include "store/mutation_lock.h"
#include "store/records.h"
#include "store/revisions.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

// `key` says how `item` names the culprit: "file" goes with a path, "record" with a record id.
json::Value issue(std::string_view key, std::string_view item, const Error& error) {
  json::Object object;
  object.set(std::string(key), std::string(item));
  object.set("error", store_error_to_value(error));
  return json::Value(std::move(object));
}

// The pointer looks into `record` and is valid only while that record lives unchanged. Null covers
// data that is no object, a missing member and a member that is not a string, so callers need a
// single test.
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
  // The hex test comes first so that a path is built only from a well-formed revision. A malformed
  // one therefore counts as orphaned, like a revision whose file is absent.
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

// One issue for a document name that holds no regular file: a folder, a
// link (dangling or not) or a special file such as a FIFO is never read,
// and a command that meets it fails.
json::Value not_regular_issue(const JsonEntry& entry) {
  std::string_view found = entry.kind == platform::FileKind::directory ? "folder"
                           : entry.kind == platform::FileKind::symlink ? "link"
                                                                       : "special file";
  json::Object details;
  details.set("path", entry.path);
  details.set("found", std::string(found));
  return issue("file", entry.path,
               error_with_details(new_error(error_code::manifest_invalid,
                                            std::string(message::document_not_regular) + entry.path),
                                  json::Value(std::move(details))));
}

// The regular ".json" files of a document folder; every other ".json" name
// there becomes an issue.
Result<std::vector<std::string>> regular_documents(const Store& store, std::string_view folder,
                                                   IntegrityReport& report) {
  KELBRIN_TRY(std::vector<JsonEntry> entries, list_json_entries_sorted(store.path(folder)));
  std::vector<std::string> files;
  for (JsonEntry& entry : entries) {
    if (entry.kind != platform::FileKind::regular) {
      report.issues.push_back(not_regular_issue(entry));
      continue;
    }
    // The kind test sees only the entry itself; this also refuses a link in the folders above it.
    // Such a refusal ends the whole listing, since it concerns more than one document.
    KELBRIN_CHECK(contained_path(entry.path));
    files.push_back(std::move(entry.path));
  }
  return files;
}

// Each entry {id, revision} of a record's `recipes` list (a bundle's) names a
// revision that must be in the store and pass its own check: one error per
// entry that does not.
std::vector<Error> broken_listed_revisions(const Store& store, const StoredRecord& record,
                                           const std::set<std::string>& revision_files,
                                           const std::map<std::string, Error>& damaged_revisions) {
  std::vector<Error> broken;
  // Location histories name their revision in other members, which `orphaned_history` checks.
  if (record.kind == location_history_record_kind) return broken;
  // A record listing one sound, one missing and one damaged revision yields two errors, in list
  // order.
  for (const ListedRevision& listed : listed_revisions(record.data)) {
    json::Object details;
    details.set("id", record.id);
    details.set("kind", record.kind);
    details.set("recipeId", listed.recipe_id);
    details.set("recipeRevision", listed.revision);
    // An empty name stands for a malformed revision, which the next test treats as missing.
    const std::string file =
        is_sha256_hex(listed.revision) ? revision_path(store, listed.recipe_id, listed.revision) : std::string();
    if (file.empty() || !revision_files.contains(file)) {
      broken.push_back(error_with_details(
          new_error(error_code::recipe_not_found, std::string(message::listed_revision_missing)),
          json::Value(std::move(details))));
    } else if (auto damaged = damaged_revisions.find(file); damaged != damaged_revisions.end()) {
      details.set("file", file);
      // Keeps the code of the revision's own failure, so the record's issue and the revision's
      // issue can be matched by it.
      broken.push_back(error_with_details(
          new_error(damaged->second.code, std::string(message::listed_revision_damaged) + damaged->second.message),
          json::Value(std::move(details))));
    }
  }
  return broken;
}

}  // namespace

Result<IntegrityReport> check_store_integrity(const Store& store) {
  // Held until the function returns, because later passes rely on the file lists gathered by
  // earlier ones.
  KELBRIN_TRY(ReadLock lock, ReadLock::acquire(store));
  IntegrityReport report;
  // Each sound document is compared with its row; an index that cannot be
  // read is an issue of its own.
  std::optional<IndexRows> rows;
  {
    auto index = open_index(store, IndexAccess::read);
    // A failed open takes the same form as a failed load, so both end in the one issue below.
    // `rows` then stays empty, and the documents are still checked, just not compared with the
    // index.
    auto loaded = index ? IndexRows::load(store, *index) : Result<IndexRows>(fail(std::move(index).error()));
    if (loaded) {
      rows = std::move(*loaded);
    } else {
      report.issues.push_back(issue("file", store.path(layout::index), loaded.error()));
    }
  }
  std::set<std::string> documents;

  KELBRIN_TRY(auto revisions, regular_documents(store, layout::revisions, report));
  std::map<std::string, Error> damaged_revisions;
  for (const std::string& file : revisions) {
    ++report.checkedRevisions;
    // The lambda is called at once so that a failing step leaves only this file's checks, not the
    // whole function. The first failure becomes the file's one issue.
    auto checked = [&]() -> Result<void> {
      KELBRIN_TRY(RecipeManifest manifest, read_recipe_manifest(file));
      KELBRIN_CHECK(verify_manifest_revision(manifest));
      KELBRIN_CHECK(verify_typed_asset_closure(store, manifest.assets));
      if (rows && revision_path(store, manifest.recipe.id, manifest.revision) == file) {
        if (auto disagreement = rows->revision_disagreement(file, manifest)) return fail(std::move(*disagreement));
      }
      return {};
    }();
    if (!checked) {
      report.issues.push_back(issue("file", file, checked.error()));
      // Keyed by path, as the record pass looks revisions up. A disagreement with the index lands
      // here too, so a record listing that revision gets an issue as well.
      damaged_revisions.emplace(file, checked.error());
    }
  }

  const std::string assets = store.path(layout::assets);
  KELBRIN_TRY(auto entries, platform::list_directory(assets));
  // Directory order is not dependable; sorting by name gives the same report order for the same
  // store.
  std::sort(entries.begin(), entries.end(),
            [](const platform::DirectoryEntry& a, const platform::DirectoryEntry& b) { return a.name < b.name; });
  for (const platform::DirectoryEntry& entry : entries) {
    // Other names, such as a temporary sibling ending in ".tmp", are neither counted nor reported.
    if (!is_sha256_hex(entry.name)) continue;
    ++report.checkedAssets;
    if (auto verified = verify_stored_asset(store, entry.name, std::nullopt); !verified) {
      report.issues.push_back(issue("file", platform::join_path(assets, entry.name), verified.error()));
    }
  }

  // An operation that cannot be read stops every command that lists them.
  KELBRIN_TRY(auto operations, regular_documents(store, layout::operations, report));
  for (const std::string& file : operations) {
    // Operations are only read: they are not compared with index rows, and no later pass refers to
    // them.
    auto read = read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), file);
    if (!read) report.issues.push_back(issue("file", file, read.error()));
  }

  // Damaged revisions are included on purpose of the lookups below: a record naming one is told it
  // is damaged, not that it is missing, and a history of one is not orphaned.
  const std::set<std::string> revision_files(revisions.begin(), revisions.end());
  KELBRIN_TRY(auto records, regular_documents(store, layout::records, report));
  for (const std::string& file : records) {
    KELBRIN_TRY(StoredRecord record, read_stored_record(file));
    if (rows && record_path(store, record.kind, record.id) == file) {
      // A disagreement does not end this record's checks, so one record can add several issues.
      if (auto disagreement = rows->record_disagreement(file, record)) {
        report.issues.push_back(issue("file", file, *disagreement));
      }
    }
    if (auto verified = verify_typed_asset_closure(store, record.assets); !verified) {
      // The orphan test runs only when the asset closure holds, so this pair adds at most one
      // issue. The listed revisions are checked either way.
      report.issues.push_back(issue("record", record.id, verified.error()));
    } else if (auto orphan = orphaned_history(store, record, revision_files)) {
      report.issues.push_back(issue("record", record.id, *orphan));
    }
    for (const Error& broken : broken_listed_revisions(store, record, revision_files, damaged_revisions)) {
      report.issues.push_back(issue("record", record.id, broken));
    }
  }
  // A row whose document is not there at all.
  for (std::string_view folder : {layout::revisions, layout::records}) {
    // Lists the folders again with entries of every kind. A revision that failed its checks was
    // never compared with its row, yet its document exists, so the row must not be reported as
    // lacking one.
    KELBRIN_TRY(std::vector<JsonEntry> entries, list_json_entries_sorted(store.path(folder)));
    for (JsonEntry& entry : entries) documents.insert(std::move(entry.path));
  }
  // Without loaded rows there is nothing to walk; the index already has its own issue.
  for (const std::string& file : rows ? rows->unmatched_rows() : std::vector<std::string>()) {
    if (!documents.contains(file)) report.issues.push_back(issue("file", file, index_disagreement_error(file)));
  }
  // Success means the check ran to its end, not that the store is sound: callers must look at
  // `issues`.
  return report;
}

}  // namespace kelbrin::store
