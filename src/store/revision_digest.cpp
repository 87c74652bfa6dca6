/*
 * Boils the index's revision rows down to one 31-bit number and keeps it in SQLite's user_version,
 * inside the same database as the rows. Comparing the recorded number with one computed afresh
 * shows whether the rows changed without it. Code that changes rows inside write_revision_rows
 * gets both updated together or neither.
 */
#include "store/revision_digest.h"

#include <charconv>
#include <string>

namespace kelbrin::store {
namespace {

constexpr std::string_view read_digest_sql = "PRAGMA user_version";
// The pragma takes no bound parameter: its value, a number computed here,
// is appended to this text in decimal.
constexpr std::string_view write_digest_prefix = "PRAGMA user_version=";
// A savepoint can nest inside a transaction that is already open, where a second BEGIN would fail.
constexpr std::string_view savepoint_sql = "SAVEPOINT revision_rows";
constexpr std::string_view release_sql = "RELEASE revision_rows";
constexpr std::string_view rollback_sql = "ROLLBACK TO revision_rows";

// The longest 64-bit value, the lowest negative one, takes 20 characters, so the buffer always
// suffices.
std::string decimal(std::int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

// Type and length come before the bytes, so neighbouring cells cannot run together and integer 1
// differs from text "1". Text "ab" becomes 't', seven zero bytes, a byte of 2, then "ab": 11
// bytes.
void append_cell(std::string& out, char type, std::string_view bytes) {
  out.push_back(type);
  const std::uint64_t length = bytes.size();
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xff));
  out.append(bytes);
}

// Reads the first eight bytes with the most significant first, so the result does not depend on
// the machine's byte order.
std::uint64_t leading_u64(const Sha256Digest& digest) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  return value;
}

}  // namespace

void RevisionRowsDigest::add(const std::vector<SqlCell>& cells) {
  row_.clear();
  for (const SqlCell& cell : cells) {
    switch (cell.type) {
      case SqlCell::Type::null: append_cell(row_, 'n', {}); break;
      case SqlCell::Type::integer: append_cell(row_, 'i', decimal(cell.integer)); break;
      case SqlCell::Type::real: {
        char digits[32];
        auto end = std::to_chars(digits, digits + sizeof digits, cell.real).ptr;
        append_cell(row_, 'f', std::string_view(digits, static_cast<std::size_t>(end - digits)));
        break;
      }
      case SqlCell::Type::text: append_cell(row_, 't', cell.bytes); break;
      case SqlCell::Type::blob: append_cell(row_, 'b', cell.bytes); break;
    }
  }
  Sha256 hash;
  hash.update(row_);
  // Unsigned addition wraps and does not depend on order, so the rows may arrive in any sequence.
  // Two equal rows still both count, where XOR would cancel them.
  sum_ += leading_u64(hash.finish());
  ++rows_;
}

// Hashes the row count and the sum together, then keeps the top 32 bits without the sign bit:
// 0xFFFFFFFF becomes 0x7FFFFFFF, which still fits a signed 32-bit integer.
std::int32_t RevisionRowsDigest::finish() const {
  std::string both;
  for (std::uint64_t value : {rows_, sum_}) {
    for (int shift = 56; shift >= 0; shift -= 8) both.push_back(static_cast<char>((value >> shift) & 0xff));
  }
  Sha256 hash;
  hash.update(both);
  std::uint32_t value = static_cast<std::uint32_t>(leading_u64(hash.finish()) >> 32) & 0x7fffffffU;
  // The value that means no digest is never produced for real rows; it gives way to 1.
  if (value == static_cast<std::uint32_t>(no_revision_digest)) value = 1;
  return static_cast<std::int32_t>(value);
}

Result<std::int32_t> recorded_revision_digest(IndexConnection& index) {
  std::int64_t recorded = no_revision_digest;
  KELBRIN_CHECK(index_query(index, read_digest_sql, {}, [&](const IndexRow& row) -> Result<void> {
    KELBRIN_TRY(recorded, row.integer(0));
    return {};
  }));
  // SQLite keeps user_version as a signed 32-bit number, so the narrowing loses nothing.
  return static_cast<std::int32_t>(recorded);
}

Result<std::int32_t> current_revision_digest(IndexConnection& index) {
  RevisionRowsDigest digest;
  KELBRIN_CHECK(index_query(index, index_sql::every_revision_row, {}, [&](const IndexRow& row) -> Result<void> {
    std::vector<SqlCell> cells;
    // Takes every column the query returns, in its order, so a change to the selected columns
    // changes the digest too.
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

// The callback must write through this same connection, or its rows fall outside the savepoint.
// The digest is recorded only if the callback succeeds, and a failure of either undoes both.
Result<void> write_revision_rows(IndexConnection& index, const std::function<Result<void>()>& write) {
  KELBRIN_CHECK(index_execute_sql(index, savepoint_sql, {}));
  Result<void> written = write();
  if (written) written = record_revision_digest(index);
  // ROLLBACK TO leaves the savepoint open, hence the release after it. The results of both are
  // ignored so that the first error is the one returned.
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
