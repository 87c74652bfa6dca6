// The digest of the index's revision rows, kept in the index itself.
//
// The name comparison at opening tells a missing or misnamed row, but not
// a row whose other cells were edited (an older `created`, another name):
// such a row would make an older revision the newest. Every writer of
// revision rows records, in the same transaction, a digest of all of them
// in the database header's user version (PRAGMA user_version, a 32-bit
// integer that SQLite never sets by itself), and opening compares it with
// the rows it reads anyway, so an edit by any other hand is caught without
// reading a document.
//
// Digest, whatever order the rows are read in: each row is hashed alone
// (SHA-256 of its cells, each as its type, its byte length and its bytes, an
// integer in decimal), the first eight bytes of each taken as a big-endian
// number and summed modulo 2^64; the SHA-256 of the row count and the sum
// (eight big-endian bytes each) gives the value, its first four bytes with
// the top bit cleared, 1 for 0.
// 0 means "no digest recorded": an index written before digests were kept,
// which is rebuilt in place once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/sha256.h"
#include "store/index_database.h"

namespace kelbrin::store {

/// The user version of an index whose rows have no digest recorded.
inline constexpr std::int32_t no_revision_digest = 0;

/// Digest of revision rows handed in any order.
class RevisionRowsDigest {
 public:
  /// One row's cells as `every_revision_row` yields them.
  void add(const std::vector<SqlCell>& cells);
  /// Never `no_revision_digest`.
  std::int32_t finish() const;

 private:
  std::string row_;  // the row being hashed, kept to reuse its buffer
  std::uint64_t sum_ = 0;
  std::uint64_t rows_ = 0;
};

/// The digest recorded in the index, `no_revision_digest` when none is.
Result<std::int32_t> recorded_revision_digest(IndexConnection& index);
/// The digest of the revision rows as they are now.
Result<std::int32_t> current_revision_digest(IndexConnection& index);
/// Records the digest of the rows as they are now. The caller writes rows
/// and this in one transaction.
Result<void> record_revision_digest(IndexConnection& index);

/// Runs `write` (which changes revision rows) and records the new digest in
/// one savepoint, inside the caller's transaction or as its own: either
/// both are committed or neither is.
Result<void> write_revision_rows(IndexConnection& index, const std::function<Result<void>()>& write);

}  // namespace kelbrin::store
