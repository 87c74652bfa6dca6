// What a command that retains a build or a recipe reads from its options:
// the declared evidence, script dependency and runtime manifest files, the
// dependency modules, and the build identity. None opens the store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_invocation.h"
#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view asset_path_invalid = "ASSET_PATH_INVALID";
inline constexpr std::string_view module_name_invalid = "MODULE_NAME_INVALID";
inline constexpr std::string_view module_duplicate = "MODULE_DUPLICATE";
inline constexpr std::string_view exe_hash_mismatch = "EXE_HASH_MISMATCH";
}  // namespace error_code

namespace store_input_message {
inline constexpr std::string_view file_no_basename = "file input has no basename";
inline constexpr std::string_view module_no_basename = "module input has no basename";
inline constexpr std::string_view module_duplicate = "each module name may be supplied once";
inline constexpr std::string_view build_key_required = "supply --build or a manifest with buildKey";
inline constexpr std::string_view exe_required = "supply --exe or the exact --exe-sha256 for a pending archive";
inline constexpr std::string_view exe_hash_mismatch = "EXE bytes differ from declared build identity";
}  // namespace store_input_message

/// Every `file` (role "evidence"), then every `dependency` (role
/// "script-dependency"), each ARCHIVE=SOURCE or SOURCE, then the archive
/// closure of every `manifest` (root role "runtime-manifest"). An ARCHIVE
/// must be a normalised relative path (ASSET_PATH_ESCAPE); a SOURCE alone
/// without a file name is ASSET_PATH_INVALID.
Result<std::vector<AssetInput>> collect_declared_file_inputs(const OptionMap& options);

/// Every `module-file`: NAME=PATH (hashed), NAME@SHA256 (declared, no file)
/// or PATH (hashed, named by its file name), role "dependency". Names equal
/// ignoring ASCII case are MODULE_DUPLICATE.
Result<std::vector<ModuleInput>> collect_module_file_inputs(const OptionMap& options);

/// The build identity from `build`/`recipe-build`, `exe-sha256`, `product`
/// and the `manifest` document (its `identity` member, or itself), proven
/// against the executable at `executable` when that file exists.
Result<BuildIdentity> build_identity_from_options(const OptionMap& options,
                                                  const std::optional<std::string>& executable);

/// The last component of a path written with "/" or "\" separators; none
/// for a path ending in a separator, ".", "..", or a bare drive.
std::optional<std::string> input_basename(std::string_view path);

}  // namespace kelbrin::cli
