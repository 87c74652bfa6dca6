// The guard `cli_main` runs before it writes `--out`: the output may not
// replace any source input of the command, nor land inside the store of a
// home the command could be using.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_invocation.h"
#include "core/error.h"

namespace kelbrin::cli {

/// Every source-input path named by the invocation's options (for values of
/// the NAME=PATH form both the whole value and the part after "=").
std::vector<std::string> source_input_paths(const CommandInvocation& invocation);
/// The `v2` and `assets` folders of every home the command could resolve:
/// `--home`, `KELBRIN_HOME`, `KELBRIN_RECIPE_HOME`, the default `~/.kelbrin`
/// and the home `home set` saved.
std::vector<std::filesystem::path> protected_store_folders(const CommandInvocation& invocation);

/// The rule every destination meets before anything is written to it: a
/// path that is not empty (PATH_INVALID "destination needs parent") and is
/// valid UTF-8, since answers name it as JSON text (JSON_INVALID "path
/// contains invalid UTF-8 characters"), and a name this system can make
/// (PATH_INVALID, as `check_path_names`). All name the path in `details`.
Result<void> check_destination_name(std::string_view target);

/// Checked before a command runs: PATH_INVALID when a destination option
/// (`--out`, `--record`), a home (`--home`, KELBRIN_HOME, the folder of
/// `home set` and `home migrate`), `--skill-home` or an input (an input
/// option, the path of a NAME=PATH value, the file `recipes import` and
/// `builds import` read) names what no file here can be named
/// (`platform::path_name_fault`: on Windows a device in any form, a stream,
/// a quote, a leading space, a name ending in a dot or a space); details
/// name the option or variable, the path and the next action.
Result<void> check_path_names(const CommandInvocation& invocation);
/// The file-system part of `check_path_names`, which runs it last: an input
/// on a drive or share that does not exist (PATH_INVALID, details.root), a
/// folder given as a file an option reads ("… is a folder, not a file") and
/// a file given as a home ("… is a file, not a folder"), both IO_ERROR.
Result<void> check_path_places(const CommandInvocation& invocation);

/// `check_destination_name`, then OUTPUT_SOURCE_PROTECTED when `target`
/// (an `--out` or `--record` file, an export or capture folder, a
/// workspace) would replace a file the command read or names as a source
/// input, or lands in a store folder.
Result<void> check_output_target(const CommandInvocation& invocation, const std::string& target);

/// `check_output_target` for the last `--out`, when given.
Result<void> check_out_against_inputs(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
