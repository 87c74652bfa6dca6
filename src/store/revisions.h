// Recipe revisions: where a revision's manifest file lives, its row in the
// index's `revisions` table, resolution of a recipe id or name to a verified
// manifest, and the listings of revisions and records from the index.
//
// Row: id, name (the recipe's name, else its id), revision, build (compact
// JSON {product, buildKey, executableSha256} in that order), module_set,
// created (the manifest's createdAt), manifest (the file name, for reference;
// resolution derives the path from id and revision).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/index_database.h"
#include "store/recipe_manifest.h"
#include "store/records.h"
#include "store/store_values.h"

namespace kelbrin::store {

class Store;

/// v2/revisions/<SHA-256 text of the id>-<revision>.json; checks nothing.
std::string revision_path(const Store& store, std::string_view recipe_id, std::string_view revision);
/// The file name part of revision_path.
std::string revision_file_name(std::string_view recipe_id, std::string_view revision);

/// The manifest's row, in the order of the table's columns.
std::vector<SqlParam> revision_row(const RecipeManifest& manifest);
/// Writes (or replaces) the manifest's row on an open connection, with the
/// digest of the rows (revision_digest.h). The caller holds the mutation
/// lock and has verified the manifest.
Result<void> index_revision(IndexConnection& index, const RecipeManifest& manifest);
/// Removes a revision's row, with the digest of the rows that are left.
Result<void> unindex_revision(IndexConnection& index, std::string_view recipe_id, std::string_view revision);
/// The same on a connection of its own.
Result<void> index_revision(const Store& store, const RecipeManifest& manifest);

/// The newest revision of the recipe whose id or name is `selector` (or the
/// exact `revision`), read and verified. RECIPE_NOT_FOUND. No lock.
Result<RecipeManifest> resolve_recipe_manifest(const Store& store, std::string_view selector,
                                               std::optional<std::string_view> revision);

/// The newest revision of each recipe by name, or every revision newest
/// first. No lock.
Result<std::vector<RevisionSummary>> list_recipe_revisions(const Store& store, bool all);
/// Records (of `kind` when given), newest first, read from their files. No lock.
Result<std::vector<StoredRecord>> list_records(const Store& store, std::optional<std::string_view> kind);

/// The number of recipes in the index (one per recipe, whatever its revisions).
Result<std::uint64_t> count_recipes(const Store& store);

}  // namespace kelbrin::store
