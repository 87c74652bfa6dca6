// Where the packaged and the installed agent skill live, the rule that no
// link may lie on a path the skill commands read or write, and the bounded
// reads of skill files. Nothing here writes.
//
// Packaged skill: the copy built into the program (src/cli/embedded_skill.h),
// or, when KELBRIN_PACKAGE_ROOT is set, <package root>/skills/kelbrin with
// "SKILL.md" and the reference tree "references/v2". Install folder: <skills folder>/kelbrin,
// where the skills folder is `--skill-home`, else `--target`, else
// KELBRIN_SKILL_HOME, else <user home>/.agents/skills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_invocation.h"
#include "cli/skill_path_text.h"
#include "core/error.h"

namespace kelbrin::cli {

/// Largest packaged or installed skill file read into memory, bytes (16 MiB):
/// skill files are text documents; the bound keeps a stray large file from
/// taking the command's memory.
inline constexpr std::uint64_t skill_file_limit_bytes = 16 * 1024 * 1024;
/// Most entries (files and folders) walked in the packaged reference tree:
/// bounds the walk and the memory of the packaged skill.
inline constexpr std::size_t skill_source_entry_limit = 4096;

namespace error_code {
inline constexpr std::string_view home_unavailable = "HOME_UNAVAILABLE";
inline constexpr std::string_view skill_link_rejected = "SKILL_LINK_REJECTED";
inline constexpr std::string_view skill_source_incomplete = "SKILL_SOURCE_INCOMPLETE";
inline constexpr std::string_view skill_file_limit = "SKILL_FILE_LIMIT";
inline constexpr std::string_view skill_source_limit = "SKILL_SOURCE_LIMIT";
}  // namespace error_code

inline constexpr std::string_view home_unavailable_message = "user home is not configured";
inline constexpr std::string_view link_rejected_prefix = "destination contains a link: ";
inline constexpr std::string_view source_link_message = "skill source contains a symbolic link";
inline constexpr std::string_view source_incomplete_message = "bundled SKILL.md is absent";
/// What a missing packaged SKILL.md asks the user to do (in its details).
inline constexpr std::string_view source_incomplete_next_action =
    "set KELBRIN_PACKAGE_ROOT to the folder that holds skills/kelbrin/SKILL.md, or unset it to "
    "use the skill built into the program";

/// The folder name of the skill, in the package and among the agents' skills.
inline constexpr std::string_view skill_folder_name = "kelbrin";
/// The reference tree below the skill folder, as joined on every system.
inline constexpr std::string_view skill_references_folder = "references/v2";

/// The environment the install folder depends on. A blank value (empty or
/// white space only) counts as unset.
struct SkillEnvironment {
  std::optional<std::string> skill_home;   // KELBRIN_SKILL_HOME
  std::optional<std::string> userprofile;  // USERPROFILE
  std::optional<std::string> home;         // HOME
};
SkillEnvironment current_skill_environment();

/// <skills folder>/kelbrin from the options and the environment; the user
/// home must be configured even when the skills folder is given. The result
/// is neither made absolute nor resolved.
Result<std::string> skill_install_directory(const OptionMap& options,
                                            const SkillEnvironment& environment);
Result<std::string> skill_install_directory(const OptionMap& options);

/// <package root>/skills/kelbrin when KELBRIN_PACKAGE_ROOT is set; none
/// when the skill built into the program is the packaged skill.
std::optional<std::string> packaged_skill_directory();

/// SKILL_LINK_REJECTED when `path` or any of its ancestors is a symbolic
/// link, junction or other reparse point; items that cannot be examined
/// (missing ones) are skipped.
Result<void> reject_links(std::string_view path);

/// The packaged skill: "SKILL.md" and every file below "references/v2", in
/// path order (component by component, bytes within a component).
/// SKILL_SOURCE_INCOMPLETE names the folder it looked in (`details.folder`)
/// and what to do (`details.nextAction`).
using PackagedSkill = std::vector<SkillFile>;
Result<PackagedSkill> collect_packaged_skill(std::string_view skill_directory,
                                             std::size_t entry_limit = skill_source_entry_limit,
                                             std::uint64_t file_limit = skill_file_limit_bytes);
/// The skill built into the program, as `collect_packaged_skill` gives a folder.
PackagedSkill built_in_skill();
/// The folder's skill when there is one, else the built-in skill.
Result<PackagedSkill> load_packaged_skill(const std::optional<std::string>& skill_directory);

/// A file read whole under a bound: none when nothing is there, SKILL_FILE_LIMIT
/// when it holds more than `limit` bytes, IO_ERROR for any other failure
/// (a folder included).
Result<std::optional<std::string>> read_skill_file(std::string_view path,
                                                   std::uint64_t limit = skill_file_limit_bytes);
/// At most `max_bytes` bytes from the start of a file: none when nothing is
/// there, IO_ERROR for any other failure.
Result<std::optional<std::string>> read_skill_file_prefix(std::string_view path,
                                                          std::uint64_t max_bytes);
/// The SHA-256 text of a file, streamed: none when nothing is there.
Result<std::optional<std::string>> skill_file_sha256(std::string_view path);

}  // namespace kelbrin::cli
