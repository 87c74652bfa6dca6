// Counting the schema of a SQLite database image from its own pages,
// without the library: the library parses every row of the schema table
// on the first statement it prepares, at a cost that grows faster than the
// rows (and the definition bytes) do, before any bound of a statement
// applies. An untrusted file is counted first and refused when its schema
// is larger than a tool's result database ever has.
//
// The walk reads what the file format fixes: the 100-byte header (page
// size at offset 16, big-endian, 1 meaning 65536; bytes reserved at the end
// of each page at offset 20) and the table b-tree rooted at page 1, whose
// b-tree header follows the file header. An interior page (type 5) holds
// its cell count at offset 3, its right-most child at offset 8 and, after
// its 12-byte header, one 2-byte cell offset per cell, each cell starting
// with a 4-byte child page number; a leaf page (type 13) has an 8-byte
// header and each of its cells starts with the varint size of that row's
// record. Pages are numbered from 1; bytes past the end of the image read
// as zero, as the library reads them.
//
// The walk goes in rowid order, as the library's schema load does, and
// refuses what the library never writes: a page of another type, a cell
// outside its page, a child page that is 0, past the image or already
// visited, or a tree deeper than the library descends.
#pragma once

#include <cstdint>
#include <string_view>

namespace kelbrin::store {

/// Levels of the schema b-tree walked at most, the library's own cursor
/// depth: it refuses a deeper tree as damaged.
inline constexpr int max_schema_tree_depth = 20;

struct SchemaCensusBounds {
  /// Rows of the schema table (tables, indexes, views, triggers).
  std::uint64_t max_objects = 0;
  /// Bytes of their records (declared record sizes, overflow included).
  std::uint64_t max_record_bytes = 0;
};

enum class SchemaVerdict : std::uint8_t {
  within,             // counted whole, inside both bounds
  too_many_objects,   // more rows than max_objects
  too_many_bytes,     // more record bytes than max_record_bytes
  malformed,          // a page or cell the library never writes
  header_unreadable,  // no valid page size: the library refuses the file itself
};

struct SchemaCensus {
  SchemaVerdict verdict = SchemaVerdict::within;
  /// Rows and record bytes counted before the walk stopped.
  std::uint64_t objects = 0;
  std::uint64_t record_bytes = 0;
};

/// Walks the schema table of `image`, stopping as soon as a bound is passed.
SchemaCensus count_schema(std::string_view image, const SchemaCensusBounds& bounds);

}  // namespace kelbrin::store
