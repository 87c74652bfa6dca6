// What a command that retains a build or a recipe reads from its options:
// the declared evidence, script dependency and runtime manifest files, the
// dependency modules, and the build identity. None opens the store.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_invocation.h"
#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "store/verified_digests_fwd.h"

namespace kelbrin::store {
class Store;
class StagedSources;
}  // namespace kelbrin::store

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
inline constexpr std::string_view exe_missing = "no file exists at the executable path given";
}  // namespace store_input_message

/// Every `file` (role "evidence"), then every `dependency` (role
/// "script-dependency"), each ARCHIVE=SOURCE or SOURCE, then the archive
/// closure of every `manifest` (root role "runtime-manifest"). An ARCHIVE
/// must be a normalised relative path (ASSET_PATH_ESCAPE); a SOURCE alone
/// without a file name is ASSET_PATH_INVALID.
Result<std::vector<AssetInput>> collect_declared_file_inputs(const OptionMap& options);

/// Whether the home `store` may keep the file at `path` already: a kept copy
/// has its length. A hint only, never a digest: the file is hashed whatever
/// it says; one that no kept copy matches in length is staged while it is
/// hashed, since its import will publish it.
bool file_may_be_kept(const store::Store& store, const std::string& path);

/// Where module files are staged while they are hashed (those the home
/// may keep are only hashed).
struct ModuleStaging {
  const store::Store* store;
  store::StagedSources* staged;
};

/// Every `module-file`: NAME=PATH (hashed), NAME@SHA256 (declared, no file)
/// or PATH (hashed, named by its file name), role "dependency". Names equal
/// ignoring ASCII case are MODULE_DUPLICATE. A file `digests` knows in
/// its current version is not read again; one it does not is remembered.
/// With `staged`, each file is staged in the store while it is hashed
/// (staged_sources.h), so that its import publishes the bytes hashed.
Result<std::vector<ModuleInput>> collect_module_file_inputs(const OptionMap& options,
                                                            store::VerifiedDigests* digests = nullptr,
                                                            const ModuleStaging* staged = nullptr);

/// The product a build key implies when none is named: its part before the
/// first "@" when it has one, else "wow".
std::string product_of_build_key(std::string_view build_key);

/// The lower-case SHA-256 text of the executable at a path, or none when
/// no file is there (a path that cannot be examined counts as absent).
using ExecutableDigest = std::function<Result<std::optional<std::string>>(const std::string& path)>;

/// Whether anything is named by `path`: a link that names nothing counts,
/// so that it is refused as unreadable rather than taken for an absent file.
/// A path the system cannot look up (too long, a loop of links, no right)
/// is its IO_ERROR naming the path, never taken for an absent file.
Result<bool> path_names_anything(const std::string& path);

/// Hashes the file with the store's regular-file hash when it exists.
Result<std::optional<std::string>> hash_existing_executable(const std::string& path);

/// The one build identity of every command that names a build: build key
/// from `build`, `recipe-build` or the `manifest` document (its `identity`
/// member, or itself); executable hash from `exe-sha256` or the manifest,
/// proven against the file at `executable` when it exists, else the
/// file's own; product from `product`, the manifest, the build key's part
/// before "@", else "wow". A declared hash that is not 64 hexadecimal
/// digits is BUILD_IDENTITY_INVALID before any file is read. `digest`
/// hashes the executable (the caller's memo or staging); by default
/// `hash_existing_executable`.
Result<BuildIdentity> build_identity_from_options(const OptionMap& options,
                                                  const std::optional<std::string>& executable,
                                                  const ExecutableDigest& digest = hash_existing_executable);

/// The last component of a path written with "/" or "\" separators; none
/// for a path ending in a separator, ".", "..", or a bare drive.
std::optional<std::string> input_basename(std::string_view path);

}  // namespace kelbrin::cli
