// Whether the index describes the documents. The documents are the store;
// an index that lists a file that is not there, lists a document under
// another name, or lacks a sound document (an older copy put back, rows
// deleted or edited by hand) answers wrongly, and is damage like a file
// SQLite cannot read: moved aside and rebuilt, never answered from.
//
// Opening compares names: every revision row names the file of its id
// and revision, every record row the file of its kind and id, each such
// file is there, and every file without a row is one the rebuild skips
// (it does not read as a sound document of that name); and the revision
// rows with the digest their writer recorded (revision_digest.h), which
// catches a row edited in place. The integrity check compares each sound
// document with its row whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "store/index_database.h"

namespace kelbrin::store {

class Store;
struct RecipeManifest;
struct StoredRecord;

/// The INDEX_ERROR of an index that disagrees with the documents about
/// `path` (a document file, or the file a row names), with details
/// {path, nextAction}.
Error index_disagreement_error(std::string_view path);

/// The first disagreement between the index's names and the document
/// folders, none when they agree. Reads only documents that have no row.
Result<std::optional<Error>> find_index_disagreement(const Store& store, IndexConnection& index);

/// Whether the index holds revision rows but no digest of them (one
/// written before digests were kept): it is rebuilt in place.
Result<bool> revision_digest_missing(IndexConnection& index);

/// The index's rows, to compare documents with one at a time.
class IndexRows {
 public:
  static Result<IndexRows> load(const Store& store, IndexConnection& index);
  /// The disagreement of a sound revision document at `file` with its row.
  std::optional<Error> revision_disagreement(const std::string& file, const RecipeManifest& manifest);
  /// The disagreement of a sound record document at `file` with its row.
  std::optional<Error> record_disagreement(const std::string& file, const StoredRecord& record);
  /// The files that rows name and no document compared was found at.
  std::vector<std::string> unmatched_rows() const;

 private:
  struct Row {
    std::string file;
    std::vector<SqlCell> cells;
    bool matched = false;
  };
  std::vector<Row> revisions_;
  std::vector<Row> records_;
};

}  // namespace kelbrin::store
