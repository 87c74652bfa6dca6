#include "store/reindex.h"

#include "store/index_database.h"
#include "store/mutation_lock.h"
#include "store/records.h"
#include "store/store.h"

namespace kelbrin::store {

Result<ReindexSummary> reindex_records(const Store& store, const LockToken&) {
  KELBRIN_TRY(std::vector<std::string> files, list_json_files_sorted(store.path(layout::records)));
  // Read every file before the table is touched, so a bad file leaves the
  // old rows in place.
  std::vector<StoredRecord> records;
  records.reserve(files.size());
  for (const std::string& file : files) {
    KELBRIN_TRY(StoredRecord record, read_stored_record(file));
    records.push_back(std::move(record));
  }
  KELBRIN_TRY(IndexConnection index, open_index(store));
  KELBRIN_CHECK(clear_record_rows(index));
  for (const StoredRecord& record : records) {
    KELBRIN_CHECK(index_execute_sql(index, index_sql::insert_record,
                                    {record.kind, record.id, static_cast<std::int64_t>(record.createdAt)}));
  }
  return ReindexSummary{records.size()};
}

Result<ReindexSummary> reindex_store(const Store& store) {
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  return reindex_records(store, lock.token());
}

}  // namespace kelbrin::store
