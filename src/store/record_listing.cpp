/*
 * Lists and counts what the index knows. The index decides which records appear and in what order,
 * while a listed record's content comes from its own file; nothing here takes the mutation lock.
 */
#include "store/record_listing.h"

#include <string>
#include <utility>

#include "store/index_database.h"
#include "store/store.h"

namespace kelbrin::store {

Result<std::vector<StoredRecord>> list_records(const Store& store, std::optional<std::string_view> kind) {
  KELBRIN_TRY(IndexConnection connection, open_index(store));
  std::vector<std::pair<std::string, std::string>> keys;
  // An absent kind binds SQL null, but an empty one is bound as text and is not the same as no
  // filter.
  SqlParam filter = kind ? SqlParam(std::string(*kind)) : SqlParam(nullptr);
  KELBRIN_CHECK(index_query(connection, index_sql::list_records, {filter}, [&](const IndexRow& row) -> Result<void> {
    KELBRIN_TRY(std::string row_kind, row_text_column(row, 0));
    KELBRIN_TRY(std::string row_id, row_text_column(row, 1));
    keys.emplace_back(std::move(row_kind), std::move(row_id));
    return {};
  }));
  // Files are read only after the query has ended, in the order the keys arrived.
  std::vector<StoredRecord> records;
  records.reserve(keys.size());
  for (const auto& [row_kind, row_id] : keys) {
    KELBRIN_TRY(StoredRecord record, read_record(store, row_kind, row_id));
    records.push_back(std::move(record));
  }
  return records;
}

Result<std::uint64_t> count_recipes(const Store& store) {
  KELBRIN_TRY(IndexConnection connection, open_index(store));
  std::uint64_t count = 0;
  // The row's columns are ignored, since one row stands for one recipe.
  KELBRIN_CHECK(index_query(connection, index_sql::latest_revisions, {}, [&](const IndexRow&) -> Result<void> {
    ++count;
    return {};
  }));
  return count;
}

}  // namespace kelbrin::store
