// The one adapter of the SQLite library: a connection, one statement at a
// time with bound parameters, and result rows. SQL texts are the store's
// fixed statements; values always travel as bound parameters, never as
// SQL text. Failures become INDEX_ERROR with the library's own message,
// except a full disk: IO_ERROR with the system's text, details {path}.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace kelbrin::store {

/// One positional parameter (?1, ?2, ...).
struct SqlBlob {
  std::string bytes;
};
using SqlParam = std::variant<std::nullptr_t, std::int64_t, double, std::string, SqlBlob>;

/// Which bound of an image connection a statement reached, if any.
enum class SqlBound : std::uint8_t { none, value_length, statement_work, schema_load_work };

/// A failure of the library, with whether it says the file itself is
/// damaged (SQLITE_CORRUPT or SQLITE_NOTADB). Busy, full, read-only and
/// permission failures are not damage.
struct SqlFailure {
  Error error;  // INDEX_ERROR
  bool damaged = false;
  SqlBound bound = SqlBound::none;
};

/// Bounds of a connection over a database from outside. A statement that
/// would pass one fails with the matching `SqlFailure::bound`.
struct SqlImageBounds {
  /// Longest TEXT or BLOB value the library may read or make, in bytes.
  int max_value_bytes = 0;
  /// Virtual-machine steps one statement may take, counted in units of
  /// `sql_work_check_steps`.
  std::uint64_t max_statement_steps = 0;
};

/// Steps between two checks of a statement's work, so the bound is met
/// within this many steps.
inline constexpr int sql_work_check_steps = 1000;
template <class T>
using SqlResult = std::expected<T, SqlFailure>;

/// One column value as the library typed it; TEXT and BLOB bytes unchecked.
struct SqlCell {
  enum class Type : std::uint8_t { null, integer, real, text, blob };
  Type type = Type::null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

/// One result row while a query steps.
class SqlRow {
 public:
  int column_count() const;
  /// The column's value, whatever its type; a null cell past the last column.
  SqlCell cell(int column) const;
  /// The column's text (a TEXT value that is valid UTF-8). INDEX_ERROR.
  Result<std::string> text(int column) const;
  /// The column's INTEGER value. INDEX_ERROR.
  Result<std::int64_t> integer(int column) const;

 private:
  friend class SqlConnection;
  explicit SqlRow(void* statement) : statement_(statement) {}
  void* statement_;
};

class SqlConnection {
 public:
  /// Opens (creating when missing) a database file read-write, without the
  /// library's connection mutex; the connection serves one thread.
  static SqlResult<SqlConnection> open(std::string_view path);
  /// Opens an existing database file for reading: no file is created and
  /// no statement is run but the caller's. Where its companion files can be neither found nor made (a
  /// read-only folder or medium) the file is read as one nobody changes.
  /// Every read, the first included, waits up to `busy_timeout_ms` for a
  /// writer.
  static SqlResult<SqlConnection> open_read_only(std::string_view path, int busy_timeout_ms);
  /// Opens a private copy of a database file's bytes, read-only and in
  /// memory: no file is opened, created or written, nothing is journalled.
  static SqlResult<SqlConnection> open_read_only_image(std::string_view bytes,
                                                      const SqlImageBounds& bounds);

  SqlConnection(SqlConnection&&) noexcept;
  SqlConnection& operator=(SqlConnection&&) noexcept;
  ~SqlConnection();

  /// Statements wait up to `milliseconds` on another connection's lock.
  SqlResult<void> set_busy_timeout(int milliseconds);
  /// Loads the schema of an image connection (the library parses it on the
  /// first statement it prepares), with `max_steps` virtual-machine steps
  /// for its reading of the schema table and of the planner's statistics,
  /// in place of a statement's bound. Past them: SqlBound::schema_load_work.
  SqlResult<void> load_schema(std::uint64_t max_steps);
  /// Runs a batch of fixed statements (no parameters).
  SqlResult<void> execute_batch(std::string_view sql);
  /// Prepares one statement (anything after it but white space and
  /// comments is refused), binds `params` (their count must match), steps it
  /// to the end handing each row to `on_row` (which may stop it with an
  /// error), and returns the number of changed rows.
  SqlResult<std::int64_t> execute(std::string_view sql, const std::vector<SqlParam>& params,
                                  const std::function<Result<void>(const SqlRow&)>& on_row = {});

 private:
  struct WorkMeter;
  explicit SqlConnection(void* db);
  /// Opens `name` (the path, or a URI of it) with the library's `flags`.
  static SqlResult<SqlConnection> open_with(std::string_view path, const std::string& name, int flags);
  void close();
  /// The failure `code` of the running statement, with the bound it reached.
  SqlFailure failure_of_statement(int code) const;
  void* db_ = nullptr;
  std::unique_ptr<WorkMeter> meter_;  // image connections only
};

}  // namespace kelbrin::store
