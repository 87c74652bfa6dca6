#include "store/match_database.h"

#include <utility>

#include "store/sqlite_db.h"

namespace kelbrin::store {
namespace {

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
  explicit SqliteMatchDatabase(SqlConnection connection) : connection_(std::move(connection)) {}

  Result<void> execute_batch(std::string_view sql) override {
    auto done = connection_.execute_batch(sql);
    if (!done) return fail(std::move(done.error().error));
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
    auto done = connection_.execute(sql, bound, [&](const SqlRow& row) -> Result<void> {
      analysis::MatchRow cells;
      const int columns = row.column_count();
      cells.reserve(static_cast<std::size_t>(columns));
      for (int i = 0; i < columns; ++i) cells.push_back(to_match_cell(row.cell(i)));
      rows.push_back(std::move(cells));
      return {};
    });
    if (!done) return fail(std::move(done.error().error));
    return rows;
  }

 private:
  SqlConnection connection_;
};

}  // namespace

Result<std::unique_ptr<analysis::MatchDatabase>> open_match_database(std::string_view bytes) {
  auto connection = SqlConnection::open_read_only_image(bytes);
  if (!connection) return fail(std::move(connection.error().error));
  return std::make_unique<SqliteMatchDatabase>(std::move(*connection));
}

}  // namespace kelbrin::store
