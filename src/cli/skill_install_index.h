// The install index of an installed skill, and which files of an earlier
// install the package no longer ships.
//
// ".kelbrin-install.json" in the install folder, written last by every
// install as pretty JSON (two-space indent, keys sorted, no final line feed):
//   schema           "kelbrin.skill-install.v2"
//   version          the program version that wrote it (never read)
//   files            slash-form path of every packaged file -> SHA-256 text
//                    of the bytes installed for it
//   retiredModified  slash-form path of every file an earlier install
//                    managed, no longer packaged and kept because the user
//                    changed it -> the SHA-256 text recorded when last managed
// An index that breaks a rule is refused, never repaired: the paths must
// stay inside the skill folder, the hashes must be SHA-256 texts, and two
// spellings of one path (equal key forms) must agree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/skill_files.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// Largest install index read, bytes (16 MiB): the index of a skill of
/// thousands of files stays far below it.
inline constexpr std::uint64_t skill_index_limit_bytes = 16 * 1024 * 1024;

inline constexpr std::string_view skill_index_file_name = ".kelbrin-install.json";
inline constexpr std::string_view skill_index_schema = "kelbrin.skill-install.v2";

namespace error_code {
inline constexpr std::string_view skill_index_invalid = "SKILL_INDEX_INVALID";
inline constexpr std::string_view skill_index_limit = "SKILL_INDEX_LIMIT";
}  // namespace error_code

inline constexpr std::string_view index_json_message = "previous skill index is invalid JSON";
inline constexpr std::string_view index_shape_message =
    "previous skill index must contain its managed file hashes";
inline constexpr std::string_view index_path_message =
    "managed file path must stay inside the skill directory";
inline constexpr std::string_view index_hash_message = "managed file SHA256 is invalid";
inline constexpr std::string_view index_conflict_message =
    "one managed path declares conflicting hashes";

/// Slash-form relative path (case as written) -> lower-case SHA-256 text.
using ManagedFiles = std::map<std::string, std::string>;

/// The managed files of `files` and `retiredModified` of an index's bytes.
Result<ManagedFiles> parse_install_index(std::string_view bytes);
/// The index of the install folder; none when it has no index file.
Result<std::optional<ManagedFiles>> read_install_index(
    std::string_view install_directory, std::uint64_t limit = skill_index_limit_bytes);

struct RetiredFiles {
  /// Managed, no longer packaged, unchanged: in the previous index's order.
  std::vector<std::string> retire;
  /// Managed, no longer packaged, changed: path -> the recorded hash.
  std::map<std::string, std::string> retired_modified;
};
/// Sorts the previous managed files that the package no longer ships (by
/// key form) into unchanged and changed ones; a file the user already
/// deleted is in neither.
Result<RetiredFiles> classify_retired_files(std::string_view install_directory,
                                            const PackagedSkill& skill,
                                            const ManagedFiles& previous);

/// The index text an install writes for this package and these kept files.
std::string render_install_index(const PackagedSkill& skill,
                                 const std::map<std::string, std::string>& retired_modified);

}  // namespace kelbrin::cli
