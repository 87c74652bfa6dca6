// Bundles: a named, immutable list of exact recipe revisions, stored as the
// record of kind "bundle" whose data is {recipes: [{id, revision}, ...]} and
// whose assets are the asset lists of every listed manifest, joined in entry
// order. An export folder holds the record as `bundle.json` and one recipe
// export per entry, in the sub-folder named by the SHA-256 text of the
// entry's recipe id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "store/records.h"

namespace kelbrin::store {
class Store;
}  // namespace kelbrin::store

namespace kelbrin::workflow {

inline constexpr std::string_view bundle_record_kind = "bundle";

/// One entry as export and audit read it: the empty id when the entry has
/// no string id, no revision when it has no string revision.
struct BundleEntry {
  std::string id;
  std::optional<std::string> revision;
};

/// Pins the newest revision of each named recipe (id or name) and stores
/// the bundle record. RECIPE_REQUIRED without names, the resolution's
/// errors, RECORD_CONFLICT for other content under the same id.
Result<store::StoredRecord> save_bundle(const store::Store& store, std::string_view id,
                                        const std::vector<std::string>& recipes);

/// The entries of a bundle record's data (none when `recipes` is no array).
std::vector<BundleEntry> bundle_entries(const store::StoredRecord& record);

/// The folder of an entry inside an export folder.
std::string bundle_entry_folder(std::string_view destination, std::string_view recipe_id);

/// Exports every entry's revision into its folder under `destination`, in
/// order; the first failure is returned and what was written stays.
Result<void> export_bundle_recipes(const store::Store& store, const store::StoredRecord& record,
                                   std::string_view destination);

/// {bundle, recipes: [{reference, result: {Ok: manifest} | {Err: error}}]}.
Result<json::Value> audit_bundle(const store::Store& store, std::string_view id,
                                 const store::StoredRecord& record);

}  // namespace kelbrin::workflow
