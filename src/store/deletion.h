// Deletion of one retention root: a record, a recipe revision (with its
// receipts, its save operations and its location history), or an operation.
// Nothing here removes an asset; a root's assets only become unreferenced.
//
// Files go before their index rows, and the row removal is bracketed by the
// index-dirty marker, so a stop between the two leaves a marker and the
// next opening's reindex drops the stale row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::store {

class Store;

/// Removes the record file and its row. Takes the lock.
Result<void> delete_record(const Store& store, std::string_view kind, std::string_view id);
/// A record that refers to a recipe revision: by `recipeRevision`, by
/// `recipeId` (else `recipe`) with `revision`, or by an entry {id, revision}
/// of its `recipes` list (a bundle's entries). Location history is no
/// reference: it goes with its revision.
struct RevisionReference {
  std::string kind;
  std::string id;
};

/// The records that refer to the revision, in record file order. Reads
/// every record; takes no lock (a deletion checks again under its own).
Result<std::vector<RevisionReference>> revision_references(const Store& store, std::string_view recipe_id,
                                                           std::string_view revision);

/// A revision a record lists: an entry of its `recipes` with a string `id`
/// and a string `revision` (entries of other shapes name nothing).
struct ListedRevision {
  std::string recipe_id;
  std::string revision;
};
/// The revisions that a record's `data` lists, in entry order.
std::vector<ListedRevision> listed_revisions(const json::Value& data);

/// Refused while a record other than location history refers to the
/// revision (REVISION_REFERENCED {kind, id, nextAction}). Removes the manifest, its row, the
/// revision's receipts and every recipe-save operation that recorded this
/// revision (whatever its state, so no reindex can publish it again), and
/// its location-history records. Takes the lock.
Result<void> delete_recipe_revision(const Store& store, std::string_view recipe_id, std::string_view revision);
/// Removes the operation file. Takes the lock.
Result<void> delete_operation(const Store& store, std::string_view id);

namespace error_code {
inline constexpr std::string_view revision_referenced = "REVISION_REFERENCED";
}  // namespace error_code

}  // namespace kelbrin::store
