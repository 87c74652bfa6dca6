// What "recipes save" gathers from its options besides the recipe: module
// files, declared evidence and dependency files, the build identity, and
// the closure of a script reader. Files are hashed through one memo per
// command, so no file is read twice for its digest.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_invocation.h"
#include "cli/commands/store_inputs.h"
#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "store/asset_store.h"
#include "store/staged_sources.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view script_entry_required = "SCRIPT_ENTRY_REQUIRED";
inline constexpr std::string_view script_dependency_invalid = "SCRIPT_DEPENDENCY_INVALID";
inline constexpr std::string_view script_dependency_changed = "SCRIPT_DEPENDENCY_CHANGED";
inline constexpr std::string_view script_dependency_outside_root = "SCRIPT_DEPENDENCY_OUTSIDE_ROOT";
}  // namespace error_code

namespace save_inputs_message {
inline constexpr std::string_view module_duplicate = "each module name may be supplied once";
inline constexpr std::string_view module_no_basename = "module input has no basename";
inline constexpr std::string_view file_no_basename = "file input has no basename";
inline constexpr std::string_view entry_missing = "reader entry missing";
inline constexpr std::string_view dependency_path_missing = "recorded dependency path missing";
inline constexpr std::string_view dependency_hash_missing = "recorded dependency hash missing";
inline constexpr std::string_view outside_root = " requires a common --workspace root";
}  // namespace save_inputs_message

/// One module input per --module-file (NAME=PATH, or a path named by its file).
Result<std::vector<ModuleInput>> collect_module_file_inputs(const OptionMap& options, store::VerifiedDigests& digests);
/// `build_identity_from_options` of the options and the executable, whose
/// digest is learnt by staging a copy of the file in `store` (`staged`),
/// which the save then publishes: the executable is read and hashed once.
Result<BuildIdentity> save_build_identity(const OptionMap& options, const std::optional<std::filesystem::path>& exe,
                                          store::VerifiedDigests& digests, const store::Store& store,
                                          store::StagedSources& staged);

/// Turns a script reader's entry and recorded dependencies into "script-
/// source" inputs under one workspace root, and rewrites the reader's
/// `entry` and `dependencyPaths` to their logical paths.
Result<void> close_script_reader_at_save(json::Value& reader, const CommandInvocation& invocation,
                                         std::vector<AssetInput>& inputs, store::VerifiedDigests& digests);

}  // namespace kelbrin::cli
