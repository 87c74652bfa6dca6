#include "store/sqlite_db.h"

#include <sqlite3.h>

#include <cassert>
#include <cstring>
#include <optional>
#include <utility>

#include "core/text.h"
#include "platform/file_hooks.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "store/store_errors.h"

namespace kelbrin::store {
namespace {

sqlite3* handle(void* db) { return static_cast<sqlite3*>(db); }

bool is_damage(int code) {
  int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

SqlFailure failure_of(int code, std::string message) {
  return SqlFailure{new_error(error_code::index_error, std::move(message)), is_damage(code)};
}

// A full disk says so, in the system's words and naming the database: the
// library reports it only as "disk I/O error" (a companion file that cannot
// be created, even by a reader) or "database or disk is full".
// SQLITE_FULL (no page limit is ever set, so only the disk) carries no
// system number; an I/O or open failure does, when it is the disk's.
std::optional<SqlFailure> disk_full_failure(sqlite3* db, int code) {
  if (db == nullptr) return std::nullopt;
  const int primary = code & 0xff;
  const int system = sqlite3_system_errno(db);
  const bool system_full = system > 0 && platform::is_disk_full(static_cast<std::uint32_t>(system));
  Error error;
  if (system_full && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN || primary == SQLITE_FULL)) {
    error = platform::io_error(static_cast<std::uint32_t>(system));
  } else if (primary == SQLITE_FULL) {
    error = platform::disk_full_error();
  } else {
    return std::nullopt;
  }
  json::Object details;
  const char* path = sqlite3_db_filename(db, "main");
  details.set("path", std::string(path != nullptr ? path : ""));
  return SqlFailure{error_with_details(std::move(error), json::Value(std::move(details))), false};
}

// Whether a failure concerns the database's file rather than its content.
bool is_file_failure(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_READONLY ||
         primary == SQLITE_PERM;
}

SqlFailure failure_of_db(sqlite3* db, int code) {
  if (auto full = disk_full_failure(db, code)) return std::move(*full);
  const char* text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  SqlFailure failure = failure_of(code, text != nullptr ? text : sqlite3_errstr(code));
  if ((code & 0xff) == SQLITE_TOOBIG) failure.bound = SqlBound::value_length;
  // A file that cannot be opened, read or written is named.
  const char* path = db != nullptr && is_file_failure(code) ? sqlite3_db_filename(db, "main") : nullptr;
  if (path != nullptr && *path != '\0') failure.error = platform::error_at_path(std::move(failure.error), path);
  return failure;
}

// Finalises a statement on every path.
struct StatementGuard {
  sqlite3_stmt* statement = nullptr;
  ~StatementGuard() { sqlite3_finalize(statement); }
};

bool only_space_and_comments(std::string_view rest) {
  std::size_t i = 0;
  while (i < rest.size()) {
    char c = rest[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (rest.substr(i, 2) == "--") {
      std::size_t end = rest.find('\n', i);
      i = end == std::string_view::npos ? rest.size() : end + 1;
    } else if (rest.substr(i, 2) == "/*") {
      std::size_t end = rest.find("*/", i + 2);
      if (end == std::string_view::npos) return true;  // an open comment runs to the end
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

SqlResult<void> bind(sqlite3* db, sqlite3_stmt* statement, int index, const SqlParam& param) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(param)) {
    rc = sqlite3_bind_null(statement, index);
  } else if (const auto* i = std::get_if<std::int64_t>(&param)) {
    rc = sqlite3_bind_int64(statement, index, *i);
  } else if (const auto* d = std::get_if<double>(&param)) {
    rc = sqlite3_bind_double(statement, index, *d);
  } else if (const auto* s = std::get_if<std::string>(&param)) {
    rc = sqlite3_bind_text64(statement, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    const std::string& bytes = std::get<SqlBlob>(param).bytes;
    rc = sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) return std::unexpected(failure_of_db(db, rc));
  return {};
}

Error column_error(std::string message) { return new_error(error_code::index_error, std::move(message)); }

}  // namespace

Result<std::string> SqlRow::text(int column) const {
  auto* statement = static_cast<sqlite3_stmt*>(statement_);
  if (column < 0 || column >= sqlite3_column_count(statement)) {
    return fail(column_error("column index out of range"));
  }
  if (sqlite3_column_type(statement, column) != SQLITE_TEXT) {
    return fail(column_error("column is not text"));
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  std::string text(bytes == nullptr ? "" : bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
  if (!is_valid_utf8(text)) return fail(column_error("column text is not valid UTF-8"));
  return text;
}

int SqlRow::column_count() const {
  return sqlite3_column_count(static_cast<sqlite3_stmt*>(statement_));
}

SqlCell SqlRow::cell(int column) const {
  auto* statement = static_cast<sqlite3_stmt*>(statement_);
  SqlCell out;
  if (column < 0 || column >= sqlite3_column_count(statement)) return out;
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      out.type = SqlCell::Type::integer;
      out.integer = sqlite3_column_int64(statement, column);
      break;
    case SQLITE_FLOAT:
      out.type = SqlCell::Type::real;
      out.real = sqlite3_column_double(statement, column);
      break;
    case SQLITE_TEXT: {
      out.type = SqlCell::Type::text;
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      out.bytes.assign(bytes == nullptr ? "" : bytes,
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      break;
    }
    case SQLITE_BLOB: {
      out.type = SqlCell::Type::blob;
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      out.bytes.assign(bytes == nullptr ? "" : bytes,
                       static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
      break;
    }
    default:
      break;
  }
  return out;
}

Result<std::int64_t> SqlRow::integer(int column) const {
  auto* statement = static_cast<sqlite3_stmt*>(statement_);
  if (column < 0 || column >= sqlite3_column_count(statement)) {
    return fail(column_error("column index out of range"));
  }
  if (sqlite3_column_type(statement, column) != SQLITE_INTEGER) {
    return fail(column_error("column is not an integer"));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
}

namespace {

// The URI of a file opened read-only as immutable: the path with the
// characters a URI gives meaning to escaped, "/" separated, absolute.
std::string immutable_uri(std::string_view path) {
  std::string uri = "file:";
  if (!path.starts_with('/')) uri += '/';
  constexpr char digits[] = "0123456789ABCDEF";
  for (char c : path) {
    if (c == platform::path_separator()) c = '/';
    if (c == '%' || c == '?' || c == '#') {
      uri += '%';
      uri += digits[static_cast<unsigned char>(c) >> 4];
      uri += digits[static_cast<unsigned char>(c) & 0xF];
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

// Whether a read-only connection failed for want of its companion files.
bool companions_unavailable(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
}

}  // namespace

SqlResult<SqlConnection> SqlConnection::open_read_only(std::string_view path, int busy_timeout_ms) {
  // Opened for writing where the system allows it (the library falls back
  // to reading by itself), so that the last connection to close still
  // folds the log into the file; no statement of a reader writes.
  SqlResult<SqlConnection> connection = open_with(path, std::string(path), SQLITE_OPEN_READWRITE);
  if (!connection) return connection;
  // The first read opens the companions; a folder that cannot hold them
  // leaves only the file itself to read. It waits like every later one
  // while a writer recovers or folds the log.
  if (auto r = connection->set_busy_timeout(busy_timeout_ms); !r) return std::unexpected(r.error());
  sqlite3* db = handle(connection->db_);
  const int rc = sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return connection;
  const int extended = sqlite3_extended_errcode(db);
  // A full disk has no room for the companions either. Only a file whose
  // log holds nothing is read without them, or committed rows still in the
  // log would be missed: a full disk with a log says so.
  std::optional<SqlFailure> full = disk_full_failure(db, extended);
  if (!full && !companions_unavailable(extended)) return std::unexpected(failure_of_db(db, extended));
  auto log = platform::file_attributes(std::string(path) + "-wal", platform::LinkMode::no_follow);
  if (!log || (*log && (*log)->size != 0)) {
    return std::unexpected(full ? std::move(*full) : failure_of_db(db, extended));
  }
  return open_with(path, immutable_uri(path), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

SqlResult<SqlConnection> SqlConnection::open(std::string_view path) {
  return open_with(path, std::string(path), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
}

SqlResult<SqlConnection> SqlConnection::open_with(std::string_view path, const std::string& name, int flags) {
  std::string text(path);
  if (text.find('\0') != std::string::npos || !is_valid_utf8(text)) {
    return std::unexpected(failure_of(SQLITE_CANTOPEN, "index path is not valid text"));
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    SqlFailure failure = failure_of_db(db, rc);
    // A connection that failed to open may know no file name yet.
    if (is_file_failure(rc)) failure.error = platform::error_at_path(std::move(failure.error), text);
    sqlite3_close(db);
    return std::unexpected(std::move(failure));
  }
  sqlite3_extended_result_codes(db, 1);
  if constexpr (platform::file_hooks_enabled) {
    // Every commit is a crash point of the test builds; a hook's refusal
    // turns the commit into a rollback.
    sqlite3_commit_hook(
        db, [](void*) -> int { return platform::report_file_call(platform::FileCall::commit, "index") ? 0 : 1; },
        nullptr);
  }
  return SqlConnection(db);
}

// The work of the statement that runs, in checks of `sql_work_check_steps`.
struct SqlConnection::WorkMeter {
  std::uint64_t max_checks = 0;
  std::uint64_t checks = 0;
  bool exceeded = false;

  void start() {
    checks = 0;
    exceeded = false;
  }
};

SqlConnection::SqlConnection(void* db) : db_(db) {}

SqlResult<SqlConnection> SqlConnection::open_read_only_image(std::string_view bytes,
                                                             const SqlImageBounds& bounds) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    SqlFailure failure = failure_of_db(db, rc);
    sqlite3_close(db);
    return std::unexpected(std::move(failure));
  }
  SqlConnection connection(db);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, bounds.max_value_bytes);
  connection.meter_ = std::make_unique<WorkMeter>();
  connection.meter_->max_checks = bounds.max_statement_steps / sql_work_check_steps;
  sqlite3_progress_handler(
      db, sql_work_check_steps,
      [](void* context) -> int {
        auto* meter = static_cast<WorkMeter*>(context);
        if (++meter->checks <= meter->max_checks) return 0;
        meter->exceeded = true;
        return 1;  // interrupts the statement
      },
      connection.meter_.get());
  // The library takes the copy and frees it with the connection.
  auto* image = static_cast<unsigned char*>(sqlite3_malloc64(bytes.empty() ? 1 : bytes.size()));
  if (image == nullptr) return std::unexpected(failure_of(SQLITE_NOMEM, "out of memory"));
  std::memcpy(image, bytes.data(), bytes.size());
  rc = sqlite3_deserialize(db, "main", image, static_cast<sqlite3_int64>(bytes.size()),
                           static_cast<sqlite3_int64>(bytes.size()),
                           SQLITE_DESERIALIZE_READONLY | SQLITE_DESERIALIZE_FREEONCLOSE);
  if (rc != SQLITE_OK) return std::unexpected(failure_of_db(db, rc));
  return connection;
}

SqlConnection::SqlConnection(SqlConnection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), meter_(std::move(other.meter_)) {}

SqlConnection& SqlConnection::operator=(SqlConnection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    meter_ = std::move(other.meter_);
  }
  return *this;
}

SqlConnection::~SqlConnection() { close(); }

void SqlConnection::close() {
  if (db_ != nullptr) sqlite3_close_v2(handle(db_));
  db_ = nullptr;
}

SqlResult<void> SqlConnection::set_busy_timeout(int milliseconds) {
  int rc = sqlite3_busy_timeout(handle(db_), milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(failure_of_db(handle(db_), rc));
  return {};
}

SqlResult<void> SqlConnection::load_schema(std::uint64_t max_steps) {
  assert(meter_ != nullptr);
  const std::uint64_t statement_checks = meter_->max_checks;
  meter_->max_checks = max_steps / sql_work_check_steps;
  meter_->start();
  StatementGuard guard;
  // Preparing any statement that names the schema table loads it whole.
  const int rc = sqlite3_prepare_v2(handle(db_), "SELECT 1 FROM sqlite_master LIMIT 0", -1,
                                    &guard.statement, nullptr);
  meter_->max_checks = statement_checks;
  // The library drops a failure of its statistics load, so the bound is
  // read from the meter, not from the outcome.
  if (meter_->exceeded) {
    SqlFailure failure = failure_of(SQLITE_INTERRUPT, "schema load interrupted");
    failure.bound = SqlBound::schema_load_work;
    return std::unexpected(std::move(failure));
  }
  if (rc != SQLITE_OK) return std::unexpected(failure_of_db(handle(db_), rc));
  return {};
}

SqlResult<void> SqlConnection::execute_batch(std::string_view sql) {
  std::string text(sql);
  if (meter_) meter_->start();
  int rc = sqlite3_exec(handle(db_), text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(failure_of_statement(rc));
  return {};
}

SqlFailure SqlConnection::failure_of_statement(int code) const {
  SqlFailure failure = failure_of_db(handle(db_), code);
  if (meter_ && meter_->exceeded) failure.bound = SqlBound::statement_work;
  return failure;
}

SqlResult<std::int64_t> SqlConnection::execute(std::string_view sql, const std::vector<SqlParam>& params,
                                               const std::function<Result<void>(const SqlRow&)>& on_row) {
  sqlite3* db = handle(db_);
  StatementGuard guard;
  const char* tail = nullptr;
  if (meter_) meter_->start();
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &guard.statement, &tail);
  if (rc != SQLITE_OK) return std::unexpected(failure_of_statement(rc));
  if (guard.statement == nullptr) return std::unexpected(failure_of(SQLITE_MISUSE, "empty statement"));
  std::size_t used = static_cast<std::size_t>(tail - sql.data());
  if (!only_space_and_comments(sql.substr(used))) {
    return std::unexpected(failure_of(SQLITE_MISUSE, "only one statement may be executed"));
  }
  if (sqlite3_bind_parameter_count(guard.statement) != static_cast<int>(params.size())) {
    return std::unexpected(failure_of(SQLITE_RANGE, "parameter count differs from the statement's"));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    auto bound = bind(db, guard.statement, static_cast<int>(i + 1), params[i]);
    if (!bound) return std::unexpected(std::move(bound).error());
  }
  for (;;) {
    rc = sqlite3_step(guard.statement);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(failure_of_statement(rc));
    if (on_row) {
      auto handled = on_row(SqlRow(guard.statement));
      if (!handled) return std::unexpected(SqlFailure{std::move(handled).error(), false});
    }
  }
  return static_cast<std::int64_t>(sqlite3_changes64(db));
}

}  // namespace kelbrin::store
