// A diffing tool's result database as the import sees it: an image of the
// file's bytes, opened read-only, queried with fixed statements whose
// values travel only as bound parameters. The store area implements it
// over its SQLite adapter; analysis never links the library itself.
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
  /// every row. The error message is the library's text.
  virtual Result<std::vector<MatchRow>> query(std::string_view sql,
                                              const std::vector<MatchParam>& params) = 0;
};

/// Opens a read-only database over a copy of `bytes` (never a file: no
/// journal or shared-memory file can appear beside the artifact).
using MatchDatabaseOpener =
    std::function<Result<std::unique_ptr<MatchDatabase>>(std::string_view bytes)>;

}  // namespace kelbrin::analysis
