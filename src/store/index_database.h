// The index database, v2/index.sqlite: one row per committed recipe
// revision and one per record file, so that listings need not walk folders.
// The documents are authoritative and every row can be rebuilt from them.
//
// Schema (its batch runs on every opening; never altered, no version number;
// the header's user version holds the digest of the revision rows instead,
// revision_digest.h).
// An existing file whose tables or their columns differ from these (a
// zero-length file, another database) is damaged, as a file SQLite cannot
// read is, and is moved aside and rebuilt:
//   revisions(id, name, revision, build, module_set, created, manifest),
//             primary key (id, revision), index recipe_names (name, created)
//   records(kind, id, created), primary key (kind, id)
// Journal in write-ahead-log mode, synchronous=FULL (each committed
// statement is durable before it returns), busy timeout 15 s. Statements
// run one at a time in autocommit; writers hold the mutation lock, readers
// open their own connection without it and see the last committed rows.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/sqlite_db.h"

namespace kelbrin::store {

class Store;

/// How long a statement waits on another connection's lock, milliseconds:
/// covers a writer's statement and a checkpoint, never a whole mutation.
inline constexpr int index_busy_timeout_ms = 15000;

/// The schema batch run on every opening.
extern const std::string_view index_schema_sql;

namespace index_sql {
inline constexpr std::string_view put_record =
    "INSERT OR REPLACE INTO records(kind,id,created) VALUES(?1,?2,?3)";
inline constexpr std::string_view put_encoding_record =
    "INSERT OR REPLACE INTO records(kind,id,created) VALUES('encoding',?1,?2)";
inline constexpr std::string_view insert_record = "INSERT INTO records(kind,id,created) VALUES(?1,?2,?3)";
inline constexpr std::string_view clear_records = "DELETE FROM records";
inline constexpr std::string_view delete_record = "DELETE FROM records WHERE kind=?1 AND id=?2";
inline constexpr std::string_view list_records =
    "SELECT kind,id FROM records WHERE (?1 IS NULL OR kind=?1) ORDER BY created DESC";
inline constexpr std::string_view record_ids_of_kind =
    "SELECT id FROM records WHERE kind=?1 ORDER BY created,id";
inline constexpr std::string_view put_revision =
    "INSERT OR REPLACE INTO revisions(id,name,revision,build,module_set,created,manifest) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7)";
inline constexpr std::string_view clear_revisions = "DELETE FROM revisions";
inline constexpr std::string_view delete_revision = "DELETE FROM revisions WHERE id=?1 AND revision=?2";
inline constexpr std::string_view max_revision_created = "SELECT COALESCE(MAX(created),0) FROM revisions";
inline constexpr std::string_view latest_revisions =
    "SELECT r.id,r.name,r.revision,r.build,r.module_set,r.created FROM revisions r WHERE NOT "
    "EXISTS(SELECT 1 FROM revisions n WHERE n.id=r.id AND (n.created>r.created OR "
    "(n.created=r.created AND n.revision>r.revision))) ORDER BY r.name";
inline constexpr std::string_view all_revisions =
    "SELECT id,name,revision,build,module_set,created FROM revisions ORDER BY created DESC,revision "
    "DESC";
inline constexpr std::string_view find_revision =
    "SELECT id,revision FROM revisions WHERE (id=?1 OR name=?1) AND revision=?2 ORDER BY created "
    "DESC LIMIT 1";
/// Every row whole, for comparing the index with the documents.
inline constexpr std::string_view every_revision_row =
    "SELECT id,name,revision,build,module_set,created,manifest FROM revisions";
inline constexpr std::string_view every_record_row = "SELECT kind,id,created FROM records";
inline constexpr std::string_view any_revision_row = "SELECT 1 FROM revisions LIMIT 1";
/// Reads every page; one row "ok" when nothing is damaged.
inline constexpr std::string_view quick_check = "PRAGMA quick_check";
inline constexpr std::string_view newest_revision =
    "SELECT id,revision FROM revisions WHERE id=?1 OR name=?1 ORDER BY created DESC,revision DESC "
    "LIMIT 1";
}  // namespace index_sql

/// An open index connection, owned by the operation that opened it.
using IndexConnection = SqlConnection;
using IndexRow = SqlRow;

/// What a connection to the index is for. A reading connection to an
/// existing index opens it read-only and writes nothing (a store on a
/// read-only medium, or one the user may not write, is read); a missing
/// index is made as for writing.
enum class IndexAccess : std::uint8_t { read, write };

/// Opens the store's index, creating the file and its tables when missing.
/// ASSET_PATH_ESCAPE, INDEX_ERROR.
Result<IndexConnection> open_index(const Store& store, IndexAccess access = IndexAccess::write);
/// As open_index, telling whether an INDEX_ERROR says the file is damaged.
/// A folder, other non-file or a link at the index path counts as damage,
/// and so does an existing file without the store's tables.
SqlResult<IndexConnection> open_index_classified(const Store& store, IndexAccess access = IndexAccess::write);

/// Runs one statement with ?1.. parameters; the number of changed rows.
Result<std::int64_t> index_execute_sql(IndexConnection& connection, std::string_view sql,
                                       const std::vector<SqlParam>& params);
/// Runs one query, handing each row to `on_row`.
Result<void> index_query(IndexConnection& connection, std::string_view sql,
                         const std::vector<SqlParam>& params,
                         const std::function<Result<void>(const IndexRow&)>& on_row);

/// "DELETE FROM records"; the number of rows deleted.
Result<std::int64_t> clear_record_rows(IndexConnection& connection);
/// The largest `created` of `revisions`, 0 when empty.
Result<std::int64_t> max_revision_created(IndexConnection& connection);

Result<std::string> row_text_column(const IndexRow& row, int column);
Result<std::int64_t> row_integer_column(const IndexRow& row, int column);

}  // namespace kelbrin::store
