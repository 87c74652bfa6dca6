// The files a recipe archive rests on, and the checks that an archive is
// complete.
//
// An archive closure starts at one declared file (a runtime manifest, an
// observation, an evidence file, a legacy recipe) and follows every
// {file, sha256} object its JSON content declares, transitively, staying
// inside the declared file's folder. Each file becomes one asset input whose
// dependencies are the hashes it declares; a declared file that does not
// exist still gets its entry, with the declared hash expected, so the import
// reports it missing rather than forgetting it.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "store/recipe_document.h"
#include "store/save_inputs.h"
#include "store/save_request.h"

namespace kelbrin::store {

/// Most files one archive closure may reach (distinct paths); beyond it
/// the declarations are more likely a loop of generated names than evidence.
inline constexpr std::size_t archive_closure_file_limit = 4096;
/// Largest file read for its declarations, bytes (64 MiB); a longer file is
/// imported as a leaf.
inline constexpr std::uint64_t closure_document_limit_bytes = 67108864;

/// Whether historical descriptors ("kelbrin.encoded-asset.v1") also name
/// their stored payload, and typed documents skip the current-schema check.
enum class ClosureMode : bool { current, historical };

/// The closure of `source` (see the header comment), sorted by relative
/// path. The first file has `kind`, the others "file-closure".
/// PATH_INVALID, ASSET_CLOSURE_LIMIT, ASSET_PATH_ESCAPE, ASSET_ID_INVALID,
/// IO_ERROR, and a typed document's validation error.
Result<std::vector<AssetInput>> build_archive_closure(std::string_view source, std::string_view kind,
                                                      ClosureMode mode);

/// The name under which the request's executable is recorded: its file
/// name (unless that is an asset id), else the module that the methods
/// name beside the build's executable digest, else the profile's module,
/// else "executable".
std::string executable_module_name(const SaveRequest& request);

/// Every module the recipe's methods or reader needs is among `modules`
/// (names compared ASCII lower-cased). MODULE_INPUT_MISSING, MODULE_NAME_INVALID,
/// and module discovery's error for a profile reader.
Result<void> check_reader_module_inputs(const RecipeDocument& recipe, std::span<const ModuleIdentity> modules);

/// A script reader's entry and every declared dependency path is the
/// `path` of some asset. SCRIPT_CLOSURE_INVALID for a dependency without a
/// path, ASSET_PATH_ESCAPE, SCRIPT_FILE_MISSING {path}.
Result<void> check_script_closure(const RecipeDocument& recipe, std::span<const AssetRef> assets);

namespace error_code {
inline constexpr std::string_view asset_closure_limit = "ASSET_CLOSURE_LIMIT";
}  // namespace error_code

}  // namespace kelbrin::store
