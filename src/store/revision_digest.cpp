#include "store/revision_digest.h"

#include <charconv>
#include <string>

namespace kelbrin::store {
namespace {

constexpr std::string_view read_digest_sql = "PRAGMA user_version";
// The pragma takes no bound parameter: its value, a number computed here,
// is appended to this text in decimal.
constexpr std::string_view write_digest_prefix = "PRAGMA user_version=";
constexpr std::string_view savepoint_sql = "SAVEPOINT revision_rows";
constexpr std::string_view release_sql = "RELEASE revision_rows";
constexpr std::string_view rollback_sql = "ROLLBACK TO revision_rows";

std::string decimal(std::int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

void add_bytes(Sha256& hash, char type, std::string_view bytes) {
  std::string head(1, type);
  const std::uint64_t length = bytes.size();
  for (int shift = 56; shift >= 0; shift -= 8) head.push_back(static_cast<char>((length >> shift) & 0xff));
  hash.update(head);
  hash.update(bytes);
}

}  // namespace

void RevisionRowsDigest::add(const std::vector<SqlCell>& cells) {
  add_bytes(hash_, 'r', decimal(static_cast<std::int64_t>(cells.size())));
  for (const SqlCell& cell : cells) {
    switch (cell.type) {
      case SqlCell::Type::null: add_bytes(hash_, 'n', {}); break;
      case SqlCell::Type::integer: add_bytes(hash_, 'i', decimal(cell.integer)); break;
      case SqlCell::Type::real: {
        char digits[32];
        auto end = std::to_chars(digits, digits + sizeof digits, cell.real).ptr;
        add_bytes(hash_, 'f', std::string_view(digits, static_cast<std::size_t>(end - digits)));
        break;
      }
      case SqlCell::Type::text: add_bytes(hash_, 't', cell.bytes); break;
      case SqlCell::Type::blob: add_bytes(hash_, 'b', cell.bytes); break;
    }
  }
}

std::int32_t RevisionRowsDigest::finish() {
  const Sha256Digest digest = hash_.finish();
  std::uint32_t value = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                        (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  value &= 0x7fffffffU;
  if (value == static_cast<std::uint32_t>(no_revision_digest)) value = 1;
  return static_cast<std::int32_t>(value);
}

Result<std::int32_t> recorded_revision_digest(IndexConnection& index) {
  std::int64_t recorded = no_revision_digest;
  KELBRIN_CHECK(index_query(index, read_digest_sql, {}, [&](const IndexRow& row) -> Result<void> {
    KELBRIN_TRY(recorded, row.integer(0));
    return {};
  }));
  return static_cast<std::int32_t>(recorded);
}

Result<std::int32_t> current_revision_digest(IndexConnection& index) {
  RevisionRowsDigest digest;
  KELBRIN_CHECK(index_query(index, index_sql::every_revision_row, {}, [&](const IndexRow& row) -> Result<void> {
    std::vector<SqlCell> cells;
    for (int column = 0; column < row.column_count(); ++column) cells.push_back(row.cell(column));
    digest.add(cells);
    return {};
  }));
  return digest.finish();
}

Result<void> record_revision_digest(IndexConnection& index) {
  KELBRIN_TRY(std::int32_t digest, current_revision_digest(index));
  KELBRIN_CHECK(index_execute_sql(index, std::string(write_digest_prefix) + decimal(digest), {}));
  return {};
}

Result<void> write_revision_rows(IndexConnection& index, const std::function<Result<void>()>& write) {
  KELBRIN_CHECK(index_execute_sql(index, savepoint_sql, {}));
  Result<void> written = write();
  if (written) written = record_revision_digest(index);
  if (!written) {
    // Undo this savepoint's rows; the caller's transaction goes on.
    (void)index_execute_sql(index, rollback_sql, {});
    (void)index_execute_sql(index, release_sql, {});
    return written;
  }
  KELBRIN_CHECK(index_execute_sql(index, release_sql, {}));
  return {};
}

}  // namespace kelbrin::store
