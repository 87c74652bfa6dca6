/*
 * Compares the index's rows with the documents on disk at two depths. find_index_disagreement
 * works by names: it turns rows into the files they point to, checks that set against the folder
 * listing in both directions, and last compares a digest of the revision rows with the recorded
 * one. IndexRows loads the rows once and lets a caller pass in documents one at a time for a cell
 * by cell comparison. Those calls mark rows as matched, so unmatched_rows must come after them.
 */
#include "store/index_agreement.h"

#include <algorithm>
#include <set>

#include "store/recipe_manifest.h"
#include "store/records.h"
#include "store/revision_digest.h"
#include "store/revisions.h"
#include "store/store.h"
#include "store/store_errors.h"

namespace kelbrin::store {
namespace {

// The text of a cell, none when the cell holds no text.
std::optional<std::string> cell_text(const SqlCell& cell) {
  if (cell.type != SqlCell::Type::text) return std::nullopt;
  return cell.bytes;
}

std::vector<SqlCell> row_cells(const IndexRow& row) {
  std::vector<SqlCell> cells;
  for (int column = 0; column < row.column_count(); ++column) cells.push_back(row.cell(column));
  return cells;
}

// The file a revision row names: the one of its id and revision, or none
// when its cells are not texts or its manifest column names another file
// (then the row's own file name is where it points).
std::string revision_row_file(const Store& store, const std::vector<SqlCell>& cells, bool& named_right) {
  // Reads cells 0, 2 and 6, so the row must have seven cells; both callers drop rows of another
  // width first.
  auto id = cell_text(cells[0]);
  auto revision = cell_text(cells[2]);
  auto manifest = cell_text(cells[6]);
  named_right = id && revision && manifest && *manifest == revision_file_name(*id, *revision);
  if (named_right) return revision_path(store, *id, *revision);
  return store.path(std::string(layout::revisions) + "/" + manifest.value_or(std::string()));
}

// Without a usable kind and id no file name can be built, so the records folder stands in as the
// path to report. The third cell's type counts too: a created value stored as text makes the row
// misnamed.
std::string record_row_file(const Store& store, const std::vector<SqlCell>& cells, bool& named_right) {
  auto kind = cell_text(cells[0]);
  auto id = cell_text(cells[1]);
  named_right = kind && id && cells[2].type == SqlCell::Type::integer;
  return named_right ? record_path(store, *kind, *id) : store.path(std::string(layout::records));
}

// Whether a document without a row is one the rebuild would index: it reads
// as a sound document and its name is the one of its key.
bool indexed_by_rebuild(const Store& store, std::string_view folder, const std::string& file) {
  if (folder == layout::revisions) {
    auto manifest = read_recipe_manifest(file);
    return manifest && verify_manifest_revision(*manifest) &&
           revision_path(store, manifest->recipe.id, manifest->revision) == file;
  }
  auto record = read_stored_record(file);
  return record && record_path(store, record->kind, record->id) == file;
}

// Type and value must both agree: the text "5" does not equal the integer 5, and a parameter that
// is neither text nor integer equals no cell.
bool cell_equals(const SqlCell& cell, const SqlParam& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    return cell.type == SqlCell::Type::text && cell.bytes == *text;
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    return cell.type == SqlCell::Type::integer && cell.integer == *integer;
  }
  return false;
}

bool cells_equal(const std::vector<SqlCell>& cells, const std::vector<SqlParam>& values) {
  if (cells.size() != values.size()) return false;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (!cell_equals(cells[i], values[i])) return false;
  }
  return true;
}

}  // namespace

Error index_disagreement_error(std::string_view path) {
  json::Object details;
  details.set("path", std::string(path));
  details.set("nextAction", std::string(message::index_disagrees_next_action));
  return error_with_details(
      new_error(error_code::index_error, std::string(message::index_disagrees) + std::string(path)),
      json::Value(std::move(details)));
}

Result<std::optional<Error>> find_index_disagreement(const Store& store, IndexConnection& index) {
  struct Table {
    std::string_view folder;
    std::string_view sql;
    std::size_t columns;
  };
  // Filled during the revisions pass and finished after both passes, so a name disagreement in
  // either table is reported before the digest is consulted.
  RevisionRowsDigest digest;
  for (const Table& table : {Table{layout::revisions, index_sql::every_revision_row, 7},
                             Table{layout::records, index_sql::every_record_row, 3}}) {
    std::set<std::string> named;
    std::optional<std::string> misnamed;
    KELBRIN_CHECK(index_query(index, table.sql, {}, [&](const IndexRow& row) -> Result<void> {
      std::vector<SqlCell> cells = row_cells(row);
      // Added before the width check, so the digest covers each revision row the query yields.
      if (table.folder == layout::revisions) digest.add(cells);
      if (cells.size() != table.columns) return {};
      bool right = false;
      std::string file = table.folder == layout::revisions ? revision_row_file(store, cells, right)
                                                           : record_row_file(store, cells, right);
      if (!right && !misnamed) misnamed = file;
      named.insert(std::move(file));
      return {};
    }));
    if (misnamed) return index_disagreement_error(*misnamed);
    KELBRIN_TRY(std::vector<JsonEntry> entries, list_json_entries_sorted(store.path(table.folder)));
    std::set<std::string> present;
    for (const JsonEntry& entry : entries) {
      present.insert(entry.path);
      // Only a regular file without a row goes on to be read, which keeps the cost to documents
      // the index does not know.
      if (named.contains(entry.path) || entry.kind != platform::FileKind::regular) continue;
      // A document that does not read as sound is passed over: a rebuild would leave it out again,
      // so reporting it would bring the same disagreement back.
      if (indexed_by_rebuild(store, table.folder, entry.path)) return index_disagreement_error(entry.path);
    }
    for (const std::string& file : named) {
      if (!present.contains(file)) return index_disagreement_error(file);
    }
  }
  // Rows whose names agree but whose other cells were written by another
  // hand (an edited `created` would change which revision is the newest).
  KELBRIN_TRY(std::int32_t recorded, recorded_revision_digest(index));
  // An index with no recorded digest passes here; revision_digest_missing is the call that tells
  // that case apart.
  if (recorded != no_revision_digest && recorded != digest.finish()) {
    return index_disagreement_error(store.path(layout::index));
  }
  return std::optional<Error>();
}

Result<bool> revision_digest_missing(IndexConnection& index) {
  KELBRIN_TRY(std::int32_t recorded, recorded_revision_digest(index));
  if (recorded != no_revision_digest) return false;
  // Without a digest the rows decide: an empty revisions table gives false, a single row is enough
  // for true.
  bool any = false;
  KELBRIN_CHECK(index_query(index, index_sql::any_revision_row, {}, [&](const IndexRow&) -> Result<void> {
    any = true;
    return {};
  }));
  return any;
}

Result<IndexRows> IndexRows::load(const Store& store, IndexConnection& index) {
  IndexRows rows;
  KELBRIN_CHECK(index_query(index, index_sql::every_revision_row, {}, [&](const IndexRow& row) -> Result<void> {
    std::vector<SqlCell> cells = row_cells(row);
    if (cells.size() != 7) return {};
    bool right = false;
    std::string file = revision_row_file(store, cells, right);
    rows.revisions_.push_back(Row{std::move(file), std::move(cells)});
    return {};
  }));
  KELBRIN_CHECK(index_query(index, index_sql::every_record_row, {}, [&](const IndexRow& row) -> Result<void> {
    std::vector<SqlCell> cells = row_cells(row);
    if (cells.size() != 3) return {};
    bool right = false;
    std::string file = record_row_file(store, cells, right);
    rows.records_.push_back(Row{std::move(file), std::move(cells)});
    return {};
  }));
  return rows;
}

std::optional<Error> IndexRows::revision_disagreement(const std::string& file, const RecipeManifest& manifest) {
  const std::vector<SqlParam> expected = revision_row(manifest);
  bool found = false;
  for (Row& row : revisions_) {
    if (row.file != file) continue;
    // Marked even when the cells differ, so a row reported here is not reported again by
    // unmatched_rows. The loop goes on after a match because several rows may name one file.
    row.matched = true;
    found = found || cells_equal(row.cells, expected);
  }
  if (found) return std::nullopt;
  return index_disagreement_error(file);
}

std::optional<Error> IndexRows::record_disagreement(const std::string& file, const StoredRecord& record) {
  // Cells are compared by position, so this must keep the column order kind, id, created. The cast
  // selects the integer alternative that cell_equals tests for.
  const std::vector<SqlParam> expected = {record.kind, record.id, static_cast<std::int64_t>(record.createdAt)};
  bool found = false;
  for (Row& row : records_) {
    if (row.file != file) continue;
    row.matched = true;
    found = found || cells_equal(row.cells, expected);
  }
  if (found) return std::nullopt;
  return index_disagreement_error(file);
}

std::vector<std::string> IndexRows::unmatched_rows() const {
  std::vector<std::string> files;
  for (const auto* rows : {&revisions_, &records_}) {
    for (const Row& row : *rows) {
      if (!row.matched) files.push_back(row.file);
    }
  }
  // std::unique drops only adjacent repeats, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace kelbrin::store
