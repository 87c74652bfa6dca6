/*
 * Turns recipe manifests into index rows and index rows back into answers. Writers pass through
 * write_revision_rows, so the rows and their digest change together; readers open the index for
 * reading and collect what a query yields. The index only finds a manifest or a record, whose
 * content is then read from its file, while revision summaries and the recipe count come from the
 * rows alone.
 */
#include "store/revisions.h"

#include "core/sha256.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/files.h"
#include "store/index_agreement.h"
#include "store/revision_digest.h"
#include "store/store.h"
#include "store/store_errors.h"

namespace kelbrin::store {
namespace {

// Writing the members one by one fixes the key order, so equal builds give equal bytes;
// summary_of_row parses the text back. A build P, K, ab gives
// {"product":"P","buildKey":"K","executableSha256":"ab"}.
std::string build_column_text(const BuildIdentity& build) {
  std::string out = "{\"product\":";
  json::write_json_string(out, build.product);
  out += ",\"buildKey\":";
  json::write_json_string(out, build.buildKey);
  out += ",\"executableSha256\":";
  json::write_json_string(out, build.executableSha256);
  out += "}";
  return out;
}

// The column numbers 0 to 5 are the first six positions in revision_row, so both must change
// together; its seventh cell, the file name, is not read here.
Result<RevisionSummary> summary_of_row(const Store& store, const IndexRow& row) {
  RevisionSummary s;
  KELBRIN_TRY(s.id, row_text_column(row, 0));
  KELBRIN_TRY(s.name, row_text_column(row, 1));
  KELBRIN_TRY(s.revision, row_text_column(row, 2));
  KELBRIN_TRY(std::string build, row_text_column(row, 3));
  KELBRIN_TRY(s.moduleSetSha256, row_text_column(row, 4));
  KELBRIN_TRY(std::int64_t created, row_integer_column(row, 5));
  // Undoes the cast in revision_row, so a value above the signed range survives: 2^64-1 is stored
  // as -1 and comes back as 2^64-1.
  s.createdAt = static_cast<std::uint64_t>(created);
  // A build cell no save wrote: the row disagrees with its revision, which
  // is named with the way to rebuild the index.
  Result<json::Value> build_value = json::parse_json(build);
  Result<BuildIdentity> identity =
      build_value ? json::read(json::build_identity_record(), std::move(*build_value)) : fail(build_value.error());
  if (!identity) return fail(index_disagreement_error(revision_path(store, s.id, s.revision)));
  s.build = std::move(*identity);
  return s;
}

}  // namespace

// Hashing gives 64 hex digits whatever the id contains, so an id such as "a/b" brings no separator
// into the name; the revision goes in unchanged.
std::string revision_file_name(std::string_view recipe_id, std::string_view revision) {
  return sha256_hex(recipe_id) + "-" + std::string(revision) + ".json";
}

std::string revision_path(const Store& store, std::string_view recipe_id, std::string_view revision) {
  return store.path(std::string(layout::revisions) + "/" + revision_file_name(recipe_id, revision));
}

std::vector<SqlParam> revision_row(const RecipeManifest& manifest) {
  const RecipeDocument& recipe = manifest.recipe;
  return {recipe.id, recipe.name.value_or(recipe.id), manifest.revision, build_column_text(manifest.build),
          manifest.moduleSetSha256, static_cast<std::int64_t>(manifest.createdAt),
          revision_file_name(recipe.id, manifest.revision)};
}

Result<void> index_revision(IndexConnection& index, const RecipeManifest& manifest) {
  // The row is written inside the callback, where it shares a savepoint with the new digest;
  // written outside, it would leave the recorded digest behind the rows.
  return write_revision_rows(index, [&]() -> Result<void> {
    KELBRIN_CHECK(index_execute_sql(index, index_sql::put_revision, revision_row(manifest)));
    return {};
  });
}

Result<void> unindex_revision(IndexConnection& index, std::string_view recipe_id, std::string_view revision) {
  return write_revision_rows(index, [&]() -> Result<void> {
    KELBRIN_CHECK(index_execute_sql(index, index_sql::delete_revision,
                                    {std::string(recipe_id), std::string(revision)}));
    return {};
  });
}

Result<void> index_revision(const Store& store, const RecipeManifest& manifest) {
  KELBRIN_TRY(IndexConnection index, open_index(store));
  return index_revision(index, manifest);
}

Result<RecipeManifest> resolve_recipe_manifest(const Store& store, std::string_view selector,
                                               std::optional<std::string_view> revision) {
  KELBRIN_TRY(IndexConnection index, open_index(store, IndexAccess::read));
  std::optional<std::pair<std::string, std::string>> found;
  auto take = [&](const IndexRow& row) -> Result<void> {
    KELBRIN_TRY(std::string id, row_text_column(row, 0));
    KELBRIN_TRY(std::string rev, row_text_column(row, 1));
    // emplace replaces an earlier value, so with several rows the last one counts; with no row
    // `found` stays empty and the selector is reported as not found.
    found.emplace(std::move(id), std::move(rev));
    return {};
  };
  if (revision) {
    KELBRIN_CHECK(index_query(index, index_sql::find_revision, {std::string(selector), std::string(*revision)}, take));
  } else {
    KELBRIN_CHECK(index_query(index, index_sql::newest_revision, {std::string(selector)}, take));
  }
  if (!found) return fail(error_code::recipe_not_found, std::string(message::recipe_not_found) + std::string(selector));
  const std::string file = revision_path(store, found->first, found->second);
  Result<RecipeManifest> read = read_recipe_manifest(file);
  if (!read) {
    // Deleted since its row was read (a deletion ran beside this read).
    KELBRIN_TRY(auto present, platform::file_attributes(file, platform::LinkMode::no_follow));
    // Only a file that is gone becomes "not found"; one that is there but cannot be read keeps its
    // own error.
    if (!present) {
      return fail(error_code::recipe_not_found, std::string(message::recipe_not_found) + std::string(selector));
    }
    return fail(std::move(read).error());
  }
  RecipeManifest manifest = std::move(*read);
  KELBRIN_CHECK(verify_manifest_revision(manifest));
  return manifest;
}

Result<std::vector<RevisionSummary>> list_recipe_revisions(const Store& store, bool all) {
  KELBRIN_TRY(IndexConnection index, open_index(store, IndexAccess::read));
  std::vector<RevisionSummary> out;
  KELBRIN_CHECK(index_query(index, all ? index_sql::all_revisions : index_sql::latest_revisions, {},
                            [&](const IndexRow& row) -> Result<void> {
                              // One row that cannot be read fails the whole listing; no partial
                              // list is returned.
                              KELBRIN_TRY(RevisionSummary s, summary_of_row(store, row));
                              out.push_back(std::move(s));
                              return {};
                            }));
  return out;
}

Result<std::vector<StoredRecord>> list_records(const Store& store, std::optional<std::string_view> kind) {
  KELBRIN_TRY(IndexConnection index, open_index(store, IndexAccess::read));
  // The keys are collected first and the files read after the query has ended, so no statement
  // stays open during the file reads. The result keeps the order of the keys.
  std::vector<std::pair<std::string, std::string>> keys;
  SqlParam kind_param = kind ? SqlParam(std::string(*kind)) : SqlParam(nullptr);
  KELBRIN_CHECK(index_query(index, index_sql::list_records, {kind_param}, [&](const IndexRow& row) -> Result<void> {
    KELBRIN_TRY(std::string k, row_text_column(row, 0));
    KELBRIN_TRY(std::string id, row_text_column(row, 1));
    keys.emplace_back(std::move(k), std::move(id));
    return {};
  }));
  std::vector<StoredRecord> out;
  for (const auto& [k, id] : keys) {
    KELBRIN_TRY(StoredRecord record, read_stored_record(record_path(store, k, id)));
    out.push_back(std::move(record));
  }
  return out;
}

Result<std::uint64_t> count_recipes(const Store& store) {
  KELBRIN_TRY(IndexConnection index, open_index(store, IndexAccess::read));
  std::uint64_t count = 0;
  // Counts rows without reading their cells, so a row that summary_of_row would refuse still
  // counts. Two recipes with 3 and 1 revisions give 2.
  KELBRIN_CHECK(index_query(index, index_sql::latest_revisions, {}, [&](const IndexRow&) -> Result<void> {
    ++count;
    return {};
  }));
  return count;
}

}  // namespace kelbrin::store
