#include "store/match_database.h"

#include <algorithm>
#include <utility>

#include "store/sqlite_db.h"
#include "store/sqlite_schema_census.h"
#include "store/store_errors.h"

namespace kelbrin::store {
namespace {

namespace E = analysis::match_import_error;

Error match_error_of(SqlFailure failure) {
  switch (failure.bound) {
    case SqlBound::value_length:
      return new_error(E::import_limit, std::string(E::value_limit_message));
    case SqlBound::statement_work:
      return new_error(E::import_limit, std::string(E::query_work_message));
    case SqlBound::schema_load_work:
      return new_error(E::import_limit, std::string(E::schema_load_message));
    case SqlBound::none: break;
  }
  return std::move(failure.error);
}

analysis::MatchCell to_match_cell(SqlCell cell) {
  analysis::MatchCell out;
  out.type = static_cast<analysis::MatchCell::Type>(cell.type);
  out.integer = cell.integer;
  out.real = cell.real;
  out.bytes = std::move(cell.bytes);
  return out;
}

static_assert(static_cast<int>(SqlCell::Type::blob) ==
              static_cast<int>(analysis::MatchCell::Type::blob));

class SqliteMatchDatabase final : public analysis::MatchDatabase {
 public:
  SqliteMatchDatabase(SqlConnection connection, const analysis::MatchDatabaseBounds& bounds)
      : connection_(std::move(connection)), bounds_(bounds) {}

  Result<void> execute_batch(std::string_view sql) override {
    auto done = connection_.execute_batch(sql);
    if (!done) return fail(match_error_of(std::move(done).error()));
    return {};
  }

  Result<std::vector<analysis::MatchRow>> query(
      std::string_view sql, const std::vector<analysis::MatchParam>& params) override {
    std::vector<SqlParam> bound;
    bound.reserve(params.size());
    for (const analysis::MatchParam& param : params) {
      std::visit([&](const auto& value) { bound.emplace_back(value); }, param);
    }
    std::vector<analysis::MatchRow> rows;
    std::uint64_t kept = 0;
    auto done = connection_.execute(sql, bound, [&](const SqlRow& row) -> Result<void> {
      analysis::MatchRow cells;
      const int columns = row.column_count();
      cells.reserve(static_cast<std::size_t>(columns));
      for (int i = 0; i < columns; ++i) {
        analysis::MatchCell cell = to_match_cell(row.cell(i));
        if (cell.bytes.size() > bounds_.max_cell_bytes) {
          return fail(E::import_limit, std::string(E::cell_limit_message));
        }
        kept += cell.bytes.size();
        if (kept > bounds_.max_query_bytes) {
          return fail(E::import_limit, std::string(E::query_bytes_message));
        }
        cells.push_back(std::move(cell));
      }
      rows.push_back(std::move(cells));
      return {};
    });
    if (!done) return fail(match_error_of(std::move(done).error()));
    return rows;
  }

 private:
  SqlConnection connection_;
  analysis::MatchDatabaseBounds bounds_;
};

// The schema's size, counted from the image's pages before the library
// parses any of it. A header the walk cannot read is the library's to
// refuse (it does so before it reads any schema).
Result<void> check_schema_size(std::string_view bytes,
                               const analysis::MatchDatabaseBounds& bounds) {
  const SchemaCensus census =
      count_schema(bytes, {bounds.max_schema_objects, bounds.max_schema_bytes});
  switch (census.verdict) {
    case SchemaVerdict::within:
    case SchemaVerdict::header_unreadable: return {};
    case SchemaVerdict::too_many_objects:
      return fail(E::import_limit, std::string(E::schema_objects_message));
    case SchemaVerdict::too_many_bytes:
      return fail(E::import_limit, std::string(E::schema_bytes_message));
    case SchemaVerdict::malformed: break;
  }
  // A fault of the file, as the library's own failures are.
  return fail(error_code::index_error, std::string(E::schema_malformed_message));
}

}  // namespace

Result<std::unique_ptr<analysis::MatchDatabase>> open_bounded_match_database(
    std::string_view bytes, const analysis::MatchDatabaseBounds& bounds) {
  analysis::MatchDatabaseBounds held;
  held.max_value_bytes = std::clamp(bounds.max_value_bytes, 1, analysis::max_match_value_bytes);
  held.max_cell_bytes = std::min(bounds.max_cell_bytes, analysis::max_match_cell_bytes);
  held.max_query_bytes = std::min(bounds.max_query_bytes, analysis::max_match_query_bytes);
  held.max_query_steps = std::min(bounds.max_query_steps, analysis::max_match_query_steps);
  held.max_schema_objects = std::min(bounds.max_schema_objects, analysis::max_match_schema_objects);
  held.max_schema_bytes = std::min(bounds.max_schema_bytes, analysis::max_match_schema_bytes);
  held.max_schema_load_steps =
      std::min(bounds.max_schema_load_steps, analysis::max_match_schema_load_steps);
  KELBRIN_CHECK(check_schema_size(bytes, held));
  auto connection = SqlConnection::open_read_only_image(
      bytes, SqlImageBounds{held.max_value_bytes, held.max_query_steps});
  if (!connection) return fail(match_error_of(std::move(connection).error()));
  if (auto loaded = connection->load_schema(held.max_schema_load_steps); !loaded) {
    return fail(match_error_of(std::move(loaded).error()));
  }
  return std::make_unique<SqliteMatchDatabase>(std::move(*connection), held);
}

Result<std::unique_ptr<analysis::MatchDatabase>> open_match_database(std::string_view bytes) {
  return open_bounded_match_database(bytes, {});
}

}  // namespace kelbrin::store
