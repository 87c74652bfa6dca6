/*
 * Locates, reads and hashes skill files, both for the packaged skill and for the folder it is
 * installed to. A packaged skill comes from a folder on disk or from files built into the program,
 * and both roads yield relative native paths with their bytes in the same order. The disk road
 * rejects links, reads `SKILL.md`, then walks the references folder under one entry limit and a
 * size limit per file. The file readers return an empty optional for an absent file, so that each
 * caller decides whether absence is an error.
 */
#include "cli/skill_files.h"
#include "core/utf8_path.h"

#include <algorithm>

#include "cli/cli_files.h"
#include "cli/embedded_skill.h"
#include "core/sha256.h"
#include "core/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"

namespace kelbrin::cli {
namespace {

// Bytes asked of the system per read call.
constexpr std::size_t read_chunk_bytes = 64 * 1024;

// A blank environment value counts as unset, so the next source in line is tried.
std::optional<std::string> configured(std::optional<std::string> value) {
  if (value && is_blank_text(*value)) return std::nullopt;
  return value;
}

// Only whole MiB are shortened, so a limit is never shown rounded: 2097152 is "2 MiB", 1500000 is
// "1500000 bytes".
std::string mib_text(std::uint64_t bytes) {
  if (bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The attributes (links followed); none when nothing is there.
Result<std::optional<platform::FileAttributes>> present(std::string_view path) {
  return platform::file_attributes(path, platform::LinkMode::follow);
}

// Reads at most `max_bytes` bytes of an open file.
Result<std::string> read_prefix(platform::File& file, std::uint64_t max_bytes) {
  std::string bytes;
  // One read may return less than was asked, so the loop runs until the limit is reached or a read
  // returns nothing. The string is grown before each read and cut back to what arrived; otherwise
  // it would end in zero bytes that are not in the file.
  while (bytes.size() < max_bytes) {
    std::size_t old_size = bytes.size();
    // The minimum is taken in 64 bits before narrowing. With a limit of 100000, a full first read
    // of 65536 bytes leaves 34464 to ask for.
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(read_chunk_bytes, max_bytes - old_size));
    bytes.resize(old_size + want);
    auto got = file.read(std::as_writable_bytes(std::span(bytes.data() + old_size, want)));
    if (!got) return fail(got.error());
    bytes.resize(old_size + *got);
    if (*got == 0) break;
  }
  return bytes;
}

// Components of a native relative path, for the packaged skill's order.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The index runs one past the last character so that the final component is closed by the same
  // branch. An empty path gives one empty component. The views borrow from `path`.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || platform::is_path_separator(path[i])) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Comparing by component keeps the separator character out of the order: `a/b` comes before `a-b`,
// as `a` is a prefix of `a-b`, while a plain text comparison would put `a-b` first.
bool path_order(const SkillFile& a, const SkillFile& b) {
  return components(a.path) < components(b.path);
}

std::string native_references_folder() {
  std::string folder(skill_references_folder);
  std::replace(folder.begin(), folder.end(), '/', platform::path_separator());
  return folder;
}

// State shared by every level of the recursion. `entries` counts across all folders, not per
// folder; `root` and `skill` are borrowed from the caller and must outlive the walk.
struct ReferenceWalk {
  std::string_view root;
  std::size_t entry_limit;
  std::uint64_t file_limit;
  std::size_t entries = 0;
  PackagedSkill* skill;
};

// Walks depth first. `relative` is the path below the root and becomes the stored name, while the
// joined full path is used only for access to the disk.
Result<void> collect_references(ReferenceWalk& walk, const std::string& relative) {
  const std::string folder = platform::join_path(walk.root, relative);
  KELBRIN_TRY(std::vector<platform::DirectoryEntry> listing, platform::list_directory(folder));
  // The listing comes in no fixed order; a sorted one makes the first error stable.
  std::sort(listing.begin(), listing.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const platform::DirectoryEntry& entry : listing) {
    // Folders count as well as files, and the count comes before any work on the entry: with a
    // limit of 3 the fourth entry fails. This also bounds how deep the recursion can go.
    if (++walk.entries > walk.entry_limit) {
      return fail(
          error_code::skill_source_limit,
          "packaged skill holds more than " + std::to_string(walk.entry_limit) + " entries");
    }
    const std::string full = platform::join_path(folder, entry.name);
    // Links are refused before the descent, since following a linked folder could leave the skill
    // or run in a circle.
    KELBRIN_CHECK(reject_links(full));
    // `reject_links` passes over an entry it cannot look up, so the kind reported by the listing
    // is tested as well.
    if (entry.kind == platform::FileKind::symlink) {
      return fail(error_code::skill_link_rejected, std::string(source_link_message));
    }
    const std::string entry_relative = platform::join_path(relative, entry.name);
    if (entry.kind == platform::FileKind::directory) {
      KELBRIN_CHECK(collect_references(walk, entry_relative));
      continue;
    }
    KELBRIN_TRY(std::optional<std::string> bytes, read_skill_file(full, walk.file_limit));
    // The entry was listed a moment ago, so its absence means it vanished during the walk. That is
    // an error here, as skipping it would give an incomplete skill.
    if (!bytes) return fail(error_from_io_message(full + ": file not found"));
    walk.skill->push_back({entry_relative, std::move(*bytes)});
  }
  return {};
}

}  // namespace

SkillEnvironment current_skill_environment() {
  return {platform::environment_variable("KELBRIN_SKILL_HOME"),
          platform::environment_variable("USERPROFILE"), platform::environment_variable("HOME")};
}

// The first source found wins: `--skill-home`, `--target`, the configured skill home, then
// `.agents/skills` in the user's home. The skill's own folder name is appended in each case, so
// the options name the parent folder, not the skill folder itself.
Result<std::string> skill_install_directory(const OptionMap& options,
                                            const SkillEnvironment& environment) {
  std::optional<std::string> explicit_folder = option_value(options, "skill-home");
  if (!explicit_folder) explicit_folder = option_value(options, "target");
  if (!explicit_folder) explicit_folder = configured(environment.skill_home);
  std::optional<std::string> user_home = configured(environment.userprofile);
  if (!user_home) user_home = configured(environment.home);
  if (!user_home) return fail(error_code::home_unavailable, std::string(home_unavailable_message));
  std::string skills =
      explicit_folder ? *explicit_folder
                      : platform::join_path(platform::join_path(*user_home, ".agents"), "skills");
  return platform::join_path(skills, skill_folder_name);
}

Result<std::string> skill_install_directory(const OptionMap& options) {
  return skill_install_directory(options, current_skill_environment());
}

// An empty result means that no package root is configured; given to `load_packaged_skill`, it
// selects the built-in files.
std::optional<std::string> packaged_skill_directory() {
  std::optional<std::string> root = configured_package_root();
  if (!root) return std::nullopt;
  return platform::join_path(platform::join_path(*root, "skills"), skill_folder_name);
}

// Climbs from the path towards the root and tests each level without following it, since a link in
// a parent folder redirects everything below. For `/a/b/c` that is `/a/b/c`, `/a/b`, `/a` and the
// root. Levels that do not exist are passed over, so a path still to be created can be tested.
Result<void> reject_links(std::string_view path) {
  std::string current(path);
  for (;;) {
    auto attributes = platform::file_attributes(current, platform::LinkMode::no_follow);
    if (attributes && attributes->has_value() && (*attributes)->is_link) {
      return fail(error_code::skill_link_rejected, std::string(link_rejected_prefix) + current);
    }
    std::optional<std::string> parent = platform::parent_path(current);
    // The climb ends where there is no parent or the parent is the path itself; without the second
    // test a root that is its own parent would loop forever.
    if (!parent || *parent == current) return {};
    current = std::move(*parent);
  }
}

Result<PackagedSkill> collect_packaged_skill(std::string_view skill_directory,
                                             std::size_t entry_limit, std::uint64_t file_limit) {
  const std::string skill_md = platform::join_path(skill_directory, "SKILL.md");
  KELBRIN_CHECK(reject_links(skill_md));
  // One answer for each way `SKILL.md` can be unusable: a failed look-up, no entry, not a regular
  // file, or gone before it is read. The folder is made valid UTF-8 because a native path may hold
  // other bytes.
  const auto incomplete = [&] {
    return fail(error_with_details(
        new_error(error_code::skill_source_incomplete, std::string(source_incomplete_message)),
        json::make_object({{"folder", json::Value(to_valid_utf8(skill_directory))},
                           {"nextAction", json::Value(source_incomplete_next_action)}})));
  };
  auto attributes = present(skill_md);
  if (!attributes || !attributes->has_value() ||
      (*attributes)->kind != platform::FileKind::regular) {
    return incomplete();
  }
  KELBRIN_TRY(std::optional<std::string> bytes, read_skill_file(skill_md, file_limit));
  if (!bytes) return incomplete();
  PackagedSkill skill;
  skill.push_back({"SKILL.md", std::move(*bytes)});
  ReferenceWalk walk{skill_directory, entry_limit, file_limit, 0, &skill};
  KELBRIN_CHECK(collect_references(walk, native_references_folder()));
  // `SKILL.md` was added first and the walk sorted by name within each folder, so the whole list
  // is sorted once more into its final order.
  std::sort(skill.begin(), skill.end(), path_order);
  return skill;
}

PackagedSkill built_in_skill() {
  PackagedSkill skill;
  for (const EmbeddedSkillFile& file : embedded_skill_files()) {
    std::string path(file.path);
    // Embedded paths are written with `/`; converting them gives the same native form as paths
    // collected from disk.
    std::replace(path.begin(), path.end(), '/', platform::path_separator());
    skill.push_back({std::move(path), std::string(file.bytes)});
  }
  std::sort(skill.begin(), skill.end(), path_order);
  return skill;
}

Result<PackagedSkill> load_packaged_skill(const std::optional<std::string>& skill_directory) {
  if (!skill_directory) return built_in_skill();
  return collect_packaged_skill(*skill_directory);
}

Result<std::optional<std::string>> read_skill_file_prefix(std::string_view path,
                                                          std::uint64_t max_bytes) {
  KELBRIN_TRY(std::optional<platform::FileAttributes> attributes, present(path));
  if (!attributes) return std::nullopt;
  if (attributes->kind == platform::FileKind::directory) {
    return fail(error_from_io_message(std::string(path) + ": is a directory"));
  }
  // The look-up and the open are separate steps: a file removed between them is an error from the
  // open, not an empty result.
  KELBRIN_TRY(platform::File file, platform::File::open_read(path));
  KELBRIN_TRY(std::string bytes, read_prefix(file, max_bytes));
  return bytes;
}

Result<std::optional<std::string>> read_skill_file(std::string_view path, std::uint64_t limit) {
  // Asking for one byte more than allowed shows an oversized file without reading the rest. With a
  // limit of 10, a file of 10 bytes passes, while a larger one yields 11 bytes and fails. `limit`
  // must be below the largest 64-bit value, or the sum wraps to 0.
  KELBRIN_TRY(std::optional<std::string> bytes, read_skill_file_prefix(path, limit + 1));
  if (bytes && bytes->size() > limit) {
    return fail(error_code::skill_file_limit,
                "skill file exceeds " + mib_text(limit) + ": " + std::string(path));
  }
  return bytes;
}

Result<std::optional<std::string>> skill_file_sha256(std::string_view path) {
  KELBRIN_TRY(std::optional<platform::FileAttributes> attributes, present(path));
  if (!attributes) return std::nullopt;
  if (attributes->kind == platform::FileKind::directory) {
    return fail(error_from_io_message(std::string(path) + ": is a directory"));
  }
  KELBRIN_TRY(platform::File file, platform::File::open_read(path));
  // The hash takes the file buffer by buffer, so its size does not decide the memory used, and the
  // skill file limit is not applied here.
  KELBRIN_TRY(std::string hash, sha256_hex_of_stream([&](std::span<char> buffer) {
                return file.read(std::as_writable_bytes(buffer));
              }));
  return hash;
}

}  // namespace kelbrin::cli
