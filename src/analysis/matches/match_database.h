// A diffing tool's result database as the import sees it: an image of the
// file's bytes, opened read-only, queried with fixed statements whose
// values travel only as bound parameters. The store area implements it
// over its SQLite adapter; analysis never links the library itself.
//
// The file is untrusted: only ordinary tables are read (no view, virtual
// table, hidden or generated column, so no expression of the file's own is
// evaluated), its schema is bounded in objects, bytes and the work of
// loading it before any statement is prepared, and every query is bounded
// in the length of each value, the bytes of the rows it keeps and the work
// it does.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace kelbrin::analysis {

/// Longest TEXT or BLOB value a query may read or make, in bytes (1 MiB):
/// the library refuses a longer one as it meets it.
inline constexpr int max_match_value_bytes = 1 << 20;
/// Longest TEXT or BLOB value one result cell may keep, in bytes (4 KiB):
/// tool columns hold addresses, scores and short descriptions.
inline constexpr std::size_t max_match_cell_bytes = 4096;
/// Bytes of TEXT and BLOB values one query may keep over all its rows
/// (64 MiB: an ordinary table holds at most the artifact's own bytes).
inline constexpr std::uint64_t max_match_query_bytes = 67'108'864;
/// Virtual-machine steps one statement may take (250 million: a few
/// seconds; the fixed queries need a few dozen per row of a 64 MiB file).
inline constexpr std::uint64_t max_match_query_steps = 250'000'000;
static_assert(max_match_cell_bytes <= static_cast<std::size_t>(max_match_value_bytes));
/// Objects (tables, indexes, views, triggers) the database's schema may
/// hold, counted from its pages before the library parses them: a tool's
/// schema has a few dozen; the library's parse of the whole schema grows
/// faster than the count (10,000 parse in about a tenth of a second).
inline constexpr std::uint64_t max_match_schema_objects = 10'000;
/// Bytes of the schema's records, counted the same way (512 KiB: a tool's
/// definitions take a few KiB; parsing is superlinear in long ones).
inline constexpr std::uint64_t max_match_schema_bytes = 524'288;
/// Virtual-machine steps of the schema load (one million: the schema
/// table's rows and the planner's statistics table, read while the first
/// statement is prepared, with work outside the steps for every row).
inline constexpr std::uint64_t max_match_schema_load_steps = 1'000'000;

namespace match_import_error {
inline constexpr std::string_view import_limit = "MATCH_IMPORT_LIMIT";
inline constexpr std::string_view value_limit_message = "database value exceeds the length bound";
inline constexpr std::string_view cell_limit_message = "database cell exceeds the bytes kept per cell";
inline constexpr std::string_view query_bytes_message = "database rows exceed the bytes kept per query";
inline constexpr std::string_view query_work_message = "database query exceeds its work bound";
inline constexpr std::string_view schema_objects_message =
    "database schema exceeds its object bound";
inline constexpr std::string_view schema_bytes_message =
    "database schema exceeds its definition bytes bound";
inline constexpr std::string_view schema_load_message =
    "database schema load exceeds its work bound";
inline constexpr std::string_view schema_malformed_message = "database schema table is malformed";
}  // namespace match_import_error

/// The bounds an opened database enforces; a caller may lower them, never
/// raise them.
struct MatchDatabaseBounds {
  int max_value_bytes = max_match_value_bytes;
  std::size_t max_cell_bytes = max_match_cell_bytes;
  std::uint64_t max_query_bytes = max_match_query_bytes;
  std::uint64_t max_query_steps = max_match_query_steps;
  std::uint64_t max_schema_objects = max_match_schema_objects;
  std::uint64_t max_schema_bytes = max_match_schema_bytes;
  std::uint64_t max_schema_load_steps = max_match_schema_load_steps;
};

/// One column value of a result row, as the database typed it.
struct MatchCell {
  enum class Type : std::uint8_t { null, integer, real, text, blob };
  Type type = Type::null;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;  // TEXT and BLOB content, unchecked
};
using MatchRow = std::vector<MatchCell>;
using MatchParam = std::variant<std::int64_t, std::string>;

class MatchDatabase {
 public:
  virtual ~MatchDatabase() = default;
  /// Runs a batch of fixed statements. The error message is the library's text.
  virtual Result<void> execute_batch(std::string_view sql) = 0;
  /// Runs one fixed query with `params` bound to ?1, ?2, ... and returns
  /// every row. The error message is the library's text, except for a
  /// bound of MatchDatabaseBounds: MATCH_IMPORT_LIMIT.
  virtual Result<std::vector<MatchRow>> query(std::string_view sql,
                                              const std::vector<MatchParam>& params) = 0;
};

/// Opens a read-only database over a copy of `bytes` (never a file: no
/// journal or shared-memory file can appear beside the artifact).
using MatchDatabaseOpener =
    std::function<Result<std::unique_ptr<MatchDatabase>>(std::string_view bytes)>;

}  // namespace kelbrin::analysis
