/*
 * Deletes records, recipe revisions and operation files from a store, each under the store's
 * mutation lock, and finds the records that still refer to a revision. A document with an index
 * row goes through `delete_file_and_row`, which removes the file, then the row, while the
 * index-dirty marker is set. Deleting a revision first makes all its checks, then removes the
 * location history, the operation files that name the revision, and the revision itself last. A
 * failing step returns at once, so the order of the steps decides what a stopped deletion leaves
 * behind.
 */
#include "store/deletion.h"

#include <functional>

#include "core/sha256.h"
#include "platform/files.h"
#include "store/index_database.h"
#include "store/json_members_internal.h"
#include "store/mutation_lock.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"
#include "store/recipe_publication.h"
#include "store/records.h"
#include "store/revisions.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

constexpr std::string_view location_history_kind = location_history_record_kind;
constexpr std::string_view referenced_message = "retained record still references this recipe revision";
constexpr std::string_view referenced_next_action_before = "Delete the referencing record first (recipes delete ";
constexpr std::string_view referenced_next_action_after = " --execute), then delete this revision";

bool text_equals(const json::Value& v, std::string_view key, std::string_view expected) {
  const json::Value* m = string_member(v, key);
  return m != nullptr && m->as_string() == expected;
}

// Knows three ways to name a revision: a `recipeRevision` member, a pair in the `recipes` list, or
// a recipe id next to `revision`. Location history is exempt because `delete_recipe_revision`
// removes it itself; counted as a reference, it would block that deletion.
bool refers_to(const StoredRecord& record, std::string_view recipe_id, std::string_view revision) {
  if (record.kind == location_history_kind || !record.data.is_object()) return false;
  // This match looks at the revision alone, whatever recipe the record names.
  if (text_equals(record.data, "recipeRevision", revision)) return true;
  for (const ListedRevision& listed : listed_revisions(record.data)) {
    if (listed.recipe_id == recipe_id && listed.revision == revision) return true;
  }
  const json::Value* recipe = record.data.find("recipeId");
  // The member `recipe` is consulted only when `recipeId` is absent; a `recipeId` that is not a
  // string does not fall back to it.
  if (recipe == nullptr) recipe = record.data.find("recipe");
  return recipe != nullptr && recipe->is_string() && recipe->as_string() == recipe_id &&
         text_equals(record.data, "revision", revision);
}

// Spells out the command that clears the way: for a record r1 of kind k1 the next action names
// recipes delete r1 --kind k1 --execute.
Error referenced_error(const StoredRecord& record) {
  json::Object details;
  details.set("kind", json::Value(record.kind));
  details.set("id", json::Value(record.id));
  details.set("nextAction", std::string(referenced_next_action_before) + record.id + " --kind " + record.kind +
                                std::string(referenced_next_action_after));
  return error_with_details(new_error(error_code::revision_referenced, std::string(referenced_message)),
                            json::Value(std::move(details)));
}

// Removes a document and then its row, with the index-dirty marker around
// both (a marker that was already there stays for the reindex).
Result<void> delete_file_and_row(const Store& store, const std::string& file,
                                 const std::function<Result<void>(IndexConnection&)>& delete_row) {
  KELBRIN_TRY(bool marked, store_marker_present(store, layout::index_dirty_marker));
  // Must be written before the file goes. If opening the index or deleting the row then fails, the
  // early return skips the removal below, and the marker stays as the sign that a row may have
  // outlived its file.
  if (!marked) KELBRIN_CHECK(write_store_marker(store, layout::index_dirty_marker, layout::index_dirty_marker_text));
  KELBRIN_CHECK(platform::remove_file(file));
  KELBRIN_TRY(IndexConnection index, open_index(store));
  KELBRIN_CHECK(delete_row(index));
  if (!marked) remove_store_marker(store, layout::index_dirty_marker);
  return {};
}

// Takes no lock itself; both callers already hold the `MutationLock`.
Result<void> delete_record_file_and_row(const Store& store, std::string_view kind, std::string_view id) {
  return delete_file_and_row(store, record_path(store, kind, id), [&](IndexConnection& index) -> Result<void> {
    KELBRIN_CHECK(index_execute_sql(index, index_sql::delete_record, {std::string(kind), std::string(id)}));
    return {};
  });
}

}  // namespace

// Lenient by design of its result: data that is no object, a missing list or an entry without both
// texts is passed over, not reported. A list of {"id":"x","revision":"r1"} and {"id":"y"} yields
// one pair.
std::vector<ListedRevision> listed_revisions(const json::Value& data) {
  std::vector<ListedRevision> listed;
  const json::Value* recipes = data.is_object() ? data.find("recipes") : nullptr;
  if (recipes == nullptr || !recipes->is_array()) return listed;
  for (const json::Value& entry : recipes->as_array()) {
    const std::string* id = entry.is_object() ? string_member_text(entry, "id") : nullptr;
    const std::string* revision = entry.is_object() ? string_member_text(entry, "revision") : nullptr;
    if (id != nullptr && revision != nullptr) listed.push_back({*id, *revision});
  }
  return listed;
}

Result<std::vector<RevisionReference>> revision_references(const Store& store, std::string_view recipe_id,
                                                           std::string_view revision) {
  KELBRIN_TRY(std::vector<std::string> record_files, list_json_files_sorted(store.path(layout::records)));
  std::vector<RevisionReference> references;
  for (const std::string& file : record_files) {
    // A single unreadable record fails the whole call, so the caller does not take a partial list
    // for a complete one.
    KELBRIN_TRY(StoredRecord record, read_stored_record(file));
    if (refers_to(record, recipe_id, revision)) references.push_back({record.kind, record.id});
  }
  return references;
}

Result<void> delete_record(const Store& store, std::string_view kind, std::string_view id) {
  // The lock is a local that lives to the end of the function, so the checks and the removal fall
  // under the same hold.
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  const std::string path = record_path(store, kind, id);
  // The path is built from the caller's kind and id, so it is checked before anything is read or
  // removed through it.
  KELBRIN_CHECK(contained_path(path));
  // Other kinds must read as a record before the marker or the file is touched; a binary record is
  // removed without being read.
  if (kind != "binary") KELBRIN_CHECK(read_stored_record(path));
  return delete_record_file_and_row(store, kind, id);
}

Result<void> delete_recipe_revision(const Store& store, std::string_view recipe_id, std::string_view revision) {
  if (!is_sha256_hex(revision)) return fail(error_code::asset_id_invalid, std::string(message::asset_id));
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  KELBRIN_TRY(std::vector<std::string> record_files, list_json_files_sorted(store.path(layout::records)));
  // Collected during the scan and deleted only later: a reference may still turn up in a later
  // file, and by then nothing may have been removed.
  std::vector<StoredRecord> history;
  for (const std::string& file : record_files) {
    KELBRIN_TRY(StoredRecord record, read_stored_record(file));
    if (refers_to(record, recipe_id, revision)) return fail(referenced_error(record));
    if (record.kind == location_history_kind && text_equals(record.data, "recipeId", recipe_id) &&
        text_equals(record.data, "recipeRevision", revision)) {
      history.push_back(std::move(record));
    }
  }
  const std::string path = revision_path(store, recipe_id, revision);
  KELBRIN_CHECK(contained_path(path));
  KELBRIN_TRY(RecipeManifest manifest, read_recipe_manifest(path));
  // The last check before the first removal. A manifest that cannot be read or verified stops the
  // deletion with the history, the operations and the revision all in place.
  KELBRIN_CHECK(verify_manifest_revision(manifest));

  // The location history goes before the revision: a deletion stopped
  // midway leaves the revision, so running it again finds it and finishes,
  // and no history outlives its revision.
  for (const StoredRecord& record : history) {
    KELBRIN_CHECK(delete_record_file_and_row(store, record.kind, record.id));
  }
  // Every save that recorded this revision goes next, whatever its state:
  // left behind, a reindex would publish the revision again.
  KELBRIN_TRY(std::vector<std::string> operation_files, list_json_files_sorted(store.path(layout::operations)));
  for (const std::string& file : operation_files) {
    KELBRIN_TRY(PersistentOperation operation,
                read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), file));
    // The two kinds name the revision under different members, `recipeRevision` in a receipt and
    // `revision` in a save. The recipe id is not compared in either case.
    const bool receipt = operation.kind == binary_receipt_kind && text_equals(operation.data, "recipeRevision", revision);
    const bool save = operation.kind == "recipe-save" && text_equals(operation.data, "revision", revision);
    // Just the file goes, with no index row deleted. Should a later operation file fail to read,
    // the loop ends with the revision still there, so the deletion can be run again.
    if (receipt || save) KELBRIN_CHECK(platform::remove_file(file));
  }
  // The manifest file and its index entries go last, since the steps above need the revision to be
  // found again after an interruption.
  return delete_file_and_row(store, path, [&](IndexConnection& index) {
    return unindex_revision(index, recipe_id, revision);
  });
}

Result<void> delete_operation(const Store& store, std::string_view id) {
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  const std::string path = operation_path(store, id);
  KELBRIN_CHECK(contained_path(path));
  // The file must read as an operation within the store's two limits before it is removed; what
  // was read is not used further. No index row or marker is involved here.
  KELBRIN_CHECK(read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), path));
  return platform::remove_file(path);
}

}  // namespace kelbrin::store
