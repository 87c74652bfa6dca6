#include "store/reindex.h"

#include "store/index_database.h"
#include "store/mutation_lock.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"
#include "store/recipe_publication.h"
#include "store/records.h"
#include "store/revision_digest.h"
#include "store/revisions.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

constexpr std::string_view begin_sql = "BEGIN IMMEDIATE";
constexpr std::string_view commit_sql = "COMMIT";

json::Value skipped_entry(const std::string& path, const Error& error) {
  json::Object o;
  o.set("path", json::Value(path));
  o.set("code", json::Value(error.code));
  o.set("message", json::Value(error.message));
  return json::Value(std::move(o));
}

Result<void> index_revisions(const Store& store, IndexConnection& index, ReindexSummary& summary) {
  KELBRIN_CHECK(index_execute_sql(index, index_sql::clear_revisions, {}));
  KELBRIN_TRY(std::vector<std::string> files, list_json_files_sorted(store.path(layout::revisions)));
  for (const std::string& file : files) {
    auto manifest = read_recipe_manifest(file);
    if (manifest) {
      if (auto verified = verify_manifest_revision(*manifest); !verified) manifest = fail(std::move(verified.error()));
    }
    if (!manifest) {
      summary.skipped.push_back(skipped_entry(file, manifest.error()));
      continue;
    }
    // As for records: a copy under another revision's name is not indexed,
    // since its row would name a file that is not there.
    if (revision_path(store, manifest->recipe.id, manifest->revision) != file) {
      summary.skipped.push_back(skipped_entry(
          file, new_error(error_code::manifest_invalid, std::string(message::revision_file_misnamed))));
      continue;
    }
    KELBRIN_CHECK(index_execute_sql(index, index_sql::put_revision, revision_row(*manifest)));
    ++summary.indexedRevisions;
  }
  // Once for all the rows, in the rebuild's transaction.
  return record_revision_digest(index);
}

Result<void> resume_saves(const Store& store, const LockToken& lock, ReindexSummary& summary) {
  KELBRIN_TRY(std::vector<std::string> files, list_json_files_sorted(store.path(layout::operations)));
  for (const std::string& file : files) {
    auto operation = read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), file);
    if (!operation) {
      summary.skipped.push_back(skipped_entry(file, operation.error()));
      continue;
    }
    if (operation->kind != recipe_save_kind || operation->state == save_state::complete) continue;
    // The markers are this run's to clear, once the whole rebuild is committed.
    auto outcome = publish_recipe_save(store, lock, *operation, PublicationContext{nullptr, true, true});
    if (outcome) {
      summary.resumed.push_back(save_outcome_to_json(*outcome));
    } else {
      json::Object o;
      o.set("operationId", json::Value(operation->id));
      o.set("error", store_error_to_value(outcome.error()));
      summary.resumed.push_back(json::Value(std::move(o)));
    }
  }
  return {};
}

Result<void> index_records(const Store& store, IndexConnection& index, ReindexSummary& summary) {
  KELBRIN_CHECK(clear_record_rows(index));
  KELBRIN_TRY(std::vector<std::string> files, list_json_files_sorted(store.path(layout::records)));
  for (const std::string& file : files) {
    auto record = read_stored_record(file);
    if (!record) {
      summary.skipped.push_back(skipped_entry(file, record.error()));
      continue;
    }
    // A record file whose kind and id belong to another file's name is a
    // stray copy; the file named for its key wins.
    if (record_path(store, record->kind, record->id) != file) {
      summary.skipped.push_back(skipped_entry(file, new_error(error_code::record_invalid, std::string(message::record_file_misnamed))));
      continue;
    }
    KELBRIN_CHECK(index_execute_sql(index, index_sql::insert_record,
                                    {record->kind, record->id, static_cast<std::int64_t>(record->createdAt)}));
    ++summary.records;
  }
  return {};
}

}  // namespace

Result<ReindexSummary> reindex_store(const Store& store) {
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  KELBRIN_CHECK(write_store_marker(store, layout::index_dirty_marker, layout::index_dirty_marker_text));
  KELBRIN_TRY(IndexConnection index, open_index(store));
  ReindexSummary summary;
  // Unfinished saves are published first, outside the rebuild's transaction:
  // a publication writes rows through connections of its own (its records,
  // the finalization's), which would wait on that transaction until the busy
  // timeout. The rebuild then indexes whatever they wrote.
  // The report keeps its order: revisions, then saves, then records.
  ReindexSummary saves;
  KELBRIN_CHECK(resume_saves(store, lock.token(), saves));
  KELBRIN_CHECK(index_execute_sql(index, begin_sql, {}));
  KELBRIN_CHECK(index_revisions(store, index, summary));
  summary.resumed = std::move(saves.resumed);
  summary.skipped.insert(summary.skipped.end(), saves.skipped.begin(), saves.skipped.end());
  KELBRIN_CHECK(index_records(store, index, summary));
  KELBRIN_CHECK(index_execute_sql(index, commit_sql, {}));
  remove_store_marker(store, layout::index_dirty_marker);
  remove_store_marker(store, layout::recovery_marker);
  return summary;
}

json::Value reindex_summary_to_value(const ReindexSummary& summary) {
  json::Object o;
  o.set("indexedRevisions", json::Value(summary.indexedRevisions));
  o.set("resumed", json::Value(json::Array(summary.resumed)));
  o.set("skipped", json::Value(json::Array(summary.skipped)));
  return json::Value(std::move(o));
}

}  // namespace kelbrin::store
