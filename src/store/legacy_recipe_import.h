// Importing one recipe file into the store. A current recipe is checked and
// saved like any recipe. A historical one is converted first; around the
// conversion the import keeps the historical file, and every file it
// declares, as "legacy-original" assets, and records the attempt as an
// "asset-import" operation "legacy-import:<fingerprint>", so a failed
// conversion still leaves the file and the reason in the store and a
// successful one names the save that followed.
//
// The fingerprint is the SHA-256 text of the canonical JSON of
// {original: the document, build, modules: [{name, sha256}] in input
// order}: the same document, build and modules reach the same operation.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "store/legacy_recipe_conversion.h"
#include "store/store_values.h"

namespace kelbrin::store {

class Store;

inline constexpr std::string_view legacy_import_prefix = "legacy-import:";
inline constexpr std::string_view asset_import_kind = "asset-import";
inline constexpr std::string_view state_conversion_failed = "conversion-failed";

/// The save outcome of the recipe save it performs. Reading errors
/// (nothing written), the recipe checks and the save's errors; after the
/// operation was recorded, a closure, conversion or identity failure with
/// its code and message and details {operationId, originalFile} plus
/// `conversion` or `conflict` (the service's own details).
Result<SaveOutcome> import_legacy_recipe(const Store& store, std::string_view input_path,
                                         const BuildIdentity& build,
                                         std::optional<std::filesystem::path> executable,
                                         std::vector<AssetInput> files, std::vector<ModuleInput> modules,
                                         const LegacyConverters& converters = current_document_converters());

}  // namespace kelbrin::store
