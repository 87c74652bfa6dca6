/*
 * Keeps each record as one immutable file named by its kind and id, with an index row that mirrors
 * it. Writers go through the same steps: look for the file, compare or validate, set the
 * index-dirty marker, write the file, then the row, then clear the marker. Once the file is
 * written the record counts as stored, so a failed row leaves the marker behind instead of failing
 * the call. Readers go straight to the file and use neither the index nor the lock.
 */
#include "store/records.h"

#include <optional>

#include "core/sha256.h"
#include "core/text.h"
#include "json/record.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "schema/document_validation.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/index_database.h"
#include "store/mutation_lock.h"
#include "store/recipe_publication.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {

const json::Record<StoredRecord>& stored_record_record() {
  using namespace json;
  // Built on the first call and shared afterwards. Reading, writing and the validation before a
  // write all use this one description, so a member changed here changes all three.
  static const auto r = record<StoredRecord>(
      "StoredRecord", unknown_keys::refuse, field("schema", &StoredRecord::schema, codec::text),
      field("id", &StoredRecord::id, codec::text), field("kind", &StoredRecord::kind, codec::text),
      field("data", &StoredRecord::data, codec::any_value),
      field("assets", &StoredRecord::assets, codec::list(asset_ref_record())),
      field("createdAt", &StoredRecord::createdAt, codec::u64));
  return r;
}

// Hashing gives a name of fixed length whatever characters the kind and id hold. It cannot be
// turned back into them, so a reader that starts from a file takes both from the document inside.
std::string record_path(const Store& store, std::string_view kind, std::string_view id) {
  std::string key(kind);
  key.push_back('\0');
  key.append(id);
  return store.path(std::string(layout::records) + "/" + sha256_hex(key) + ".json");
}

std::string record_file_text(const StoredRecord& record) {
  return json::to_store_text(stored_record_record(), record);
}

Result<void> write_record_file(std::string_view path, const StoredRecord& record) {
  return write_immutable_file(path, record_file_text(record), WriteMode::immutable);
}

Result<StoredRecord> read_stored_record(std::string_view path) {
  KELBRIN_TRY(json::Value value, read_bounded_json_file(path));
  // Validation comes first because the next step moves the value away.
  KELBRIN_CHECK(schema::validate_current_asset(value));
  Result<StoredRecord> record = json::read(stored_record_record(), std::move(value));
  if (!record) return fail(stored_file_error(std::move(record).error(), path));
  return record;
}

Result<StoredRecord> read_record(const Store& store, std::string_view kind, std::string_view id) {
  const std::string path = record_path(store, kind, id);
  Result<StoredRecord> record = read_stored_record(path);
  // Wraps the error once more to add the id, which reading by path alone does not know.
  if (!record) return fail(stored_file_error(std::move(record).error(), path, id));
  return record;
}

Result<StoredRecord> read_named_record(const Store& store, std::string_view kind, std::string_view id,
                                       std::string_view next_action) {
  const std::string path = record_path(store, kind, id);
  // Links are not followed here, so a link whose target is gone still counts as present and fails
  // in the read below instead of being reported as not found. A failed lookup is returned as its
  // own error.
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::no_follow));
  if (!attributes) {
    // The kind and id come from the caller and may hold any bytes, so they are made valid UTF-8
    // before they enter the message and the JSON details.
    return fail(error_with_details(
        new_error(error_code::record_not_found, std::string(message::record_not_found) + to_valid_utf8(id)),
        json::make_object({{"id", json::Value(to_valid_utf8(id))},
                           {"kind", json::Value(to_valid_utf8(kind))},
                           {"path", json::Value(to_valid_utf8(path))},
                           {"nextAction", json::Value(std::string(next_action))}})));
  }
  return read_record(store, kind, id);
}

// The token is never read; requiring it makes the caller show that it holds the mutation lock,
// without which another writer could create the file between the lookup and the write.
Result<StoredRecord> store_record_document(const Store& store, const LockToken&, std::string_view kind,
                                           std::string_view id, json::Value data,
                                           std::vector<AssetRef> assets) {
  std::string path = record_path(store, kind, id);
  // Only "not found" means absent: a record whose file cannot be looked at
  // is an error, never a reason to write.
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  if (attributes) {
    KELBRIN_TRY(StoredRecord existing, read_stored_record(path));
    // The creation time is not compared. A record stored at 1000 and offered again at 2000 with
    // equal data and assets comes back with 1000, and nothing is written.
    if (existing.data == data && existing.assets == assets) return existing;
    return fail(error_code::record_conflict, std::string(message::record_differs));
  }
  // Data and assets are moved only here, after the comparison above has finished with them.
  StoredRecord record{std::string(record_schema), std::string(id), std::string(kind), std::move(data),
                      std::move(assets), platform::unix_time_millis()};
  // Validated before the marker and the file, so a refused document leaves no trace in the store.
  KELBRIN_CHECK(schema::validate_current_asset(json::write(stored_record_record(), record)));
  // The file is the record; its row is written between the index-dirty
  // marker and its removal, so a row that cannot be written now is restored
  // by the reindex of the next opening. A marker already there stays.
  KELBRIN_TRY(bool marked, store_marker_present(store, layout::index_dirty_marker));
  if (!marked) KELBRIN_CHECK(write_store_marker(store, layout::index_dirty_marker, layout::index_dirty_marker_text));
  KELBRIN_CHECK(write_record_file(path, record));
  // From here on a failure is not returned: the file exists, so the caller gets its record, and
  // the flag only decides whether the marker may go.
  bool indexed = false;
  if (auto index = open_index(store)) {
    indexed = index_execute_sql(*index, index_sql::put_record,
                                {record.kind, record.id, static_cast<std::int64_t>(record.createdAt)})
                  .has_value();
  }
  // A marker found at the start may stand for other rows that are missing; removing it would
  // cancel the reindex that restores them.
  if (indexed && !marked) remove_store_marker(store, layout::index_dirty_marker);
  return record;
}

// The records are handled one by one, so an id that occurs twice in the batch meets the file its
// first occurrence wrote: equal content returns that record, other content is a conflict that ends
// the batch.
Result<std::vector<StoredRecord>> store_record_documents(const Store& store, const LockToken&,
                                                         std::string_view kind,
                                                         std::vector<RecordDocument> documents) {
  std::vector<StoredRecord> stored;
  stored.reserve(documents.size());
  // Whether this batch wrote the index-dirty marker (known at its first new
  // record): its own marker is removed once every row is written; one
  // already there stays.
  std::optional<bool> own_marker;
  bool all_indexed = true;
  // Empty means not opened yet. A failed opening is kept as well and not tried again, so the
  // remaining new records are stored without rows and the marker stays.
  std::optional<Result<IndexConnection>> index;
  // Does nothing while no new record has come up, when the marker was there before the batch, or
  // when a row is missing.
  const auto unmark = [&] {
    if (own_marker.value_or(false) && all_indexed) remove_store_marker(store, layout::index_dirty_marker);
  };
  const auto store_one = [&](RecordDocument& document) -> Result<StoredRecord> {
    std::string path = record_path(store, kind, document.id);
    KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
    if (attributes) {
      KELBRIN_TRY(StoredRecord existing, read_stored_record(path));
      if (existing.data == document.data && existing.assets == document.assets) return existing;
      return fail(error_code::record_conflict, std::string(message::record_differs));
    }
    StoredRecord record{std::string(record_schema), std::move(document.id), std::string(kind),
                        std::move(document.data), std::move(document.assets), platform::unix_time_millis()};
    KELBRIN_CHECK(schema::validate_current_asset(json::write(stored_record_record(), record)));
    // Reached only by a new record, so a batch made up entirely of repeats writes no marker and
    // opens no index.
    if (!own_marker) {
      KELBRIN_TRY(bool marked, store_marker_present(store, layout::index_dirty_marker));
      if (!marked) KELBRIN_CHECK(write_store_marker(store, layout::index_dirty_marker, layout::index_dirty_marker_text));
      // Set only after the marker is in place; if looking for it or writing it fails, this stays
      // empty and the marker is not touched on the way out.
      own_marker = !marked;
    }
    KELBRIN_CHECK(write_record_file(path, record));
    if (!index) index.emplace(open_index(store));
    const bool indexed =
        *index && index_execute_sql(**index, index_sql::put_record,
                                    {record.kind, record.id, static_cast<std::int64_t>(record.createdAt)})
                      .has_value();
    // Once false it stays false: if the second of three rows fails and the third succeeds, the
    // marker still remains for the second.
    all_indexed = all_indexed && indexed;
    return record;
  };
  for (RecordDocument& document : documents) {
    Result<StoredRecord> one = store_one(document);
    if (!one) {
      // Earlier records stay stored, so the marker is settled on this path too, by whether their
      // rows were written.
      unmark();
      return fail(std::move(one.error()));
    }
    stored.push_back(std::move(*one));
  }
  index.reset();
  unmark();
  return stored;
}

Result<StoredRecord> put_record(const Store& store, std::string_view kind, std::string_view id,
                                json::Value data, std::vector<AssetRef> assets) {
  return put_record(store, kind, id, std::move(data), std::move(assets), nullptr);
}

Result<StoredRecord> put_record(const Store& store, std::string_view kind, std::string_view id,
                                json::Value data, std::vector<AssetRef> assets, VerifiedDigests* memo) {
  // Checked before the lock is taken, so a bad call never waits for it.
  if (kind.empty() || id.empty()) {
    return fail(error_code::record_invalid, std::string(message::record_kind_id_required));
  }
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  // The assets are verified under the same lock as the write, so no other holder of the lock can
  // change the store between the two.
  KELBRIN_CHECK(verify_typed_asset_closure(store, assets, memo));
  return store_record_document(store, lock.token(), kind, id, std::move(data), std::move(assets));
}

// The record that is read is dropped; only whether it reads matters.
Result<void> check_record_document(const json::Value& document) {
  KELBRIN_CHECK(json::read(stored_record_record(), document));
  return {};
}

}  // namespace kelbrin::store
