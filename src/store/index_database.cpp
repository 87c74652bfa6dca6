#include "store/index_database.h"

#include <optional>

#include "platform/files.h"
#include "platform/os_error.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {

// Four statements, each after the first on a new line indented by twelve
// blanks (497 bytes).
const std::string_view index_schema_sql =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;\n"
    "            CREATE TABLE IF NOT EXISTS revisions(id TEXT NOT NULL, name TEXT NOT NULL, "
    "revision TEXT NOT NULL, build TEXT NOT NULL, module_set TEXT NOT NULL, created INTEGER NOT "
    "NULL, manifest TEXT NOT NULL, PRIMARY KEY(id,revision));\n"
    "            CREATE INDEX IF NOT EXISTS recipe_names ON revisions(name,created);\n"
    "            CREATE TABLE IF NOT EXISTS records(kind TEXT NOT NULL,id TEXT NOT NULL, created "
    "INTEGER NOT NULL, PRIMARY KEY(kind,id));";

namespace {

// The columns of the store's tables, in order: (table, column, declared type).
// Read before the schema batch runs, which would otherwise create missing
// tables in an existing file and let it pass for an empty store.
constexpr std::string_view schema_columns_sql =
    "SELECT m.name,p.name,p.type FROM sqlite_master m JOIN pragma_table_info(m.name) p "
    "WHERE m.type='table' AND m.name IN ('records','revisions') ORDER BY m.name,p.cid";
// What that query yields for the store's schema, "table.column type" joined by ",".
constexpr std::string_view expected_schema_columns =
    "records.kind TEXT,records.id TEXT,records.created INTEGER,"
    "revisions.id TEXT,revisions.name TEXT,revisions.revision TEXT,revisions.build TEXT,"
    "revisions.module_set TEXT,revisions.created INTEGER,revisions.manifest TEXT";

// Whether an existing index file holds the store's tables: a zero-length file
// or another database opens as one without them, and would read as a store
// with nothing in it.
SqlResult<void> check_existing_schema(SqlConnection& connection) {
  std::string columns;
  auto read = connection.execute(schema_columns_sql, {}, [&](const SqlRow& row) -> Result<void> {
    for (int column = 0; column < 3; ++column) {
      KELBRIN_TRY(std::string text, row.text(column));
      if (!columns.empty() && column == 0) columns += ',';
      columns += text;
      columns += column == 0 ? "." : column == 1 ? " " : "";
    }
    return {};
  });
  if (!read) return std::unexpected(std::move(read).error());
  if (columns != expected_schema_columns) {
    return std::unexpected(
        SqlFailure{new_error(error_code::index_error, std::string(message::index_schema_missing)), true});
  }
  return {};
}

}  // namespace

SqlResult<IndexConnection> open_index_classified(const Store& store, IndexAccess access) {
  std::string path = store.path(layout::index);
  // A link at the index path (one that names nothing included) is damage:
  // the store never reads or writes through one.
  auto entry = platform::file_attributes(path, platform::LinkMode::no_follow);
  if (!entry) return std::unexpected(SqlFailure{std::move(entry).error(), false});
  if (*entry && (*entry)->is_link) {
    return std::unexpected(SqlFailure{
        platform::error_at_path(new_error(error_code::index_error, "index path is a link"), path), true});
  }
  if (auto checked = contained_path(path); !checked) {
    return std::unexpected(SqlFailure{std::move(checked).error(), false});
  }
  // A folder or device where the database should be is damage too: the
  // library would report it as "unable to open", like a permission failure.
  auto attributes = platform::file_attributes(path, platform::LinkMode::follow);
  if (!attributes) return std::unexpected(SqlFailure{std::move(attributes).error(), false});
  if (*attributes && (*attributes)->kind != platform::FileKind::regular) {
    return std::unexpected(
        SqlFailure{new_error(error_code::index_error, "index path is not a regular file"), true});
  }
  const bool existed = attributes->has_value();
  const bool read_only = existed && access == IndexAccess::read;
  auto connection = read_only ? SqlConnection::open_read_only(path, index_busy_timeout_ms) : SqlConnection::open(path);
  // The library tells a file another program holds only as "unable to
  // open": the system is asked, and such a file is named as in use.
  if (!connection && existed && !connection.error().damaged) {
    if (std::optional<Error> in_use = platform::file_in_use_error(path)) {
      return std::unexpected(SqlFailure{std::move(*in_use), false});
    }
  }
  if (!connection) return connection;
  if (auto r = connection->set_busy_timeout(index_busy_timeout_ms); !r) return std::unexpected(r.error());
  // Only a file this opening creates is given its tables. An existing one
  // without them is damage; a reader that meets one still being made by the
  // opening of a store (under the mutation lock) finds it whole once it
  // holds the lock itself.
  if (existed) {
    if (auto r = check_existing_schema(*connection); !r) return std::unexpected(r.error());
  }
  if (read_only) return connection;
  if (auto r = connection->execute_batch(index_schema_sql); !r) return std::unexpected(r.error());
  return connection;
}

Result<IndexConnection> open_index(const Store& store, IndexAccess access) {
  auto connection = open_index_classified(store, access);
  if (!connection) return fail(std::move(connection).error().error);
  return std::move(*connection);
}

Result<std::int64_t> index_execute_sql(IndexConnection& connection, std::string_view sql,
                                       const std::vector<SqlParam>& params) {
  auto changed = connection.execute(sql, params);
  if (!changed) return fail(std::move(changed).error().error);
  return *changed;
}

Result<void> index_query(IndexConnection& connection, std::string_view sql,
                         const std::vector<SqlParam>& params,
                         const std::function<Result<void>(const IndexRow&)>& on_row) {
  auto done = connection.execute(sql, params, on_row);
  if (!done) return fail(std::move(done).error().error);
  return {};
}

Result<std::int64_t> clear_record_rows(IndexConnection& connection) {
  return index_execute_sql(connection, index_sql::clear_records, {});
}

Result<std::int64_t> max_revision_created(IndexConnection& connection) {
  std::int64_t created = 0;
  KELBRIN_CHECK(index_query(connection, index_sql::max_revision_created, {},
                            [&](const IndexRow& row) -> Result<void> {
                              KELBRIN_TRY(created, row.integer(0));
                              return {};
                            }));
  return created;
}

Result<std::string> row_text_column(const IndexRow& row, int column) { return row.text(column); }
Result<std::int64_t> row_integer_column(const IndexRow& row, int column) { return row.integer(column); }

}  // namespace kelbrin::store
