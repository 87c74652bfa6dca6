// Bundles: one archived recipe revision with every file of its asset
// closure, carried to another store.
//
// Folder layout: `bundle.json` ("kelbrin.bundle.v2": {files, manifest,
// schema}, pretty JSON with sorted keys, `files` the sorted closure: every
// asset reference's sha256 and every dependency) and `assets/<sha256>`, one
// file per entry of `files` holding exactly those bytes.
//
// Export writes the whole bundle into a sibling ".kelbrin-export-<uuid>"
// folder and moves it to the destination in one rename that never replaces
// anything; before that rename nothing exists at the destination. Import
// proves the whole bundle (document, revision, closure, every file's hash)
// before it touches the store, then, under the mutation lock and recorded
// by a "bundle-import" operation, imports the files as assets and
// publishes the revision file and its index row. Running it again repeats
// every step idempotently.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "store/recipe_manifest.h"

namespace kelbrin::store {

class Store;

inline constexpr std::string_view bundle_schema = "kelbrin.bundle.v2";
inline constexpr std::string_view bundle_import_kind = "bundle-import";

struct BundleExportResult {
  std::string directory;
  std::string revision;
  std::uint64_t assets = 0;
};
json::Value bundle_export_result_to_value(const BundleExportResult& result);

/// Exports the newest (or the given) revision of `reference` (id or name)
/// to the new folder `destination`. Takes the lock. RECIPE_NOT_FOUND,
/// EXPORT_DESTINATION_EXISTS, PATH_INVALID, the closure's verification
/// errors, the COPY_ errors, IO_ERROR.
Result<BundleExportResult> export_recipe_bundle(const Store& store, std::string_view reference,
                                                std::optional<std::string_view> revision,
                                                std::string_view destination);

/// Makes the new folder `destination` (whose absence the caller checked):
/// `fill` writes a hidden sibling folder (`export_folder_prefix`, claimed in
/// `store` so that a cleanup finds it should this command be killed), which
/// is then renamed to `destination` without replacing anything there; after
/// a failure the sibling is removed. The parent folder is created;
/// PATH_INVALID when there is none, IO_ERROR, and `fill`'s errors.
Result<void> publish_new_folder(const Store& store, std::string_view destination,
                                const std::function<Result<void>(const std::string&)>& fill);

/// The bundle's files and document written into `temporary`, the export
/// folder to be published as `destination`. The caller holds the lock.
Result<BundleExportResult> write_bundle_contents(const RecipeManifest& manifest, const Store& store,
                                                 std::string_view temporary, std::string_view destination);

/// Imports the bundle folder and returns its manifest. Takes the lock for
/// the store phase only. BUNDLE_INVALID, BUNDLE_CLOSURE_INVALID,
/// BUNDLE_HASH_MISMATCH, MANIFEST_INVALID, and the errors of the checks
/// and imports it runs.
Result<RecipeManifest> import_recipe_bundle(const Store& store, std::string_view folder);

namespace error_code {
inline constexpr std::string_view export_destination_exists = "EXPORT_DESTINATION_EXISTS";
inline constexpr std::string_view bundle_invalid = "BUNDLE_INVALID";
inline constexpr std::string_view bundle_closure_invalid = "BUNDLE_CLOSURE_INVALID";
inline constexpr std::string_view bundle_hash_mismatch = "BUNDLE_HASH_MISMATCH";
}  // namespace error_code

}  // namespace kelbrin::store
