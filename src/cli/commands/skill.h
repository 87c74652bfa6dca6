// `skill install` and `skill status`: place the packaged agent skill where
// agents look for skills, and tell whether the installed copy still matches.
//
// An install never silently loses a local change: an installed file that
// differs from the packaged one is copied into the run's backup folder
// (<install>/.backups/<version>-<unix ms>) before it is replaced; a file an
// earlier install placed but the package no longer ships is moved into the
// backup folder when unchanged, or left in place and remembered in the index
// when the user changed it. Every installed file is read before anything is
// written, and the index is written last, so a failed run leaves the
// previous index in place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// Most names tried for one run's backup folder (the first is
/// <version>-<unix ms>, then -1, -2, ...): a taken name is never reused.
inline constexpr unsigned skill_backup_name_attempts = 1000;

namespace error_code {
inline constexpr std::string_view skill_backup_limit = "SKILL_BACKUP_LIMIT";
}  // namespace error_code

/// <install>/.backups/<version>-<unix ms>, or the same name with "-1",
/// "-2", ... when it is taken; SKILL_BACKUP_LIMIT when every tried name is.
/// Nothing is created.
Result<std::string> choose_backup_folder(std::string_view install_directory,
                                         std::uint64_t unix_millis);

/// {ok, command "skill.install", skillDirectory, updated, unchanged,
/// retired, preservedModified, backups}.
Result<json::Value> install_skill(const OptionMap& options);
/// {directory, status "missing"|"drifted"|"matched", missing, different,
/// retiredManaged, preservedModified, files}; writes nothing.
Result<json::Value> report_skill_status(const OptionMap& options);

Result<json::Value> run_skill_install_command(const CommandInvocation& invocation);
Result<json::Value> run_skill_status_command(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
