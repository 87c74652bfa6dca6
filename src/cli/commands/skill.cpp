#include "cli/commands/skill.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_files.h"
#include "cli/output_guard.h"
#include "cli/program_identity.h"
#include "cli/skill_files.h"
#include "cli/skill_install_index.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/random.h"

namespace kelbrin::cli {
namespace {

json::Value text_array(const std::vector<std::string>& texts) {
  json::Array array;
  array.reserve(texts.size());
  for (const std::string& text : texts) array.emplace_back(to_valid_utf8(text));
  return json::Value(std::move(array));
}

std::vector<std::string> keys_of(const std::map<std::string, std::string>& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  return keys;
}

// What install and status share: the two folders, the packaged skill, the
// previous index and the retired files.
struct SkillState {
  std::string install_directory;
  PackagedSkill skill;
  RetiredFiles retired;
  ManagedFiles previous;
};

constexpr std::string_view skill_home_file_action = "name a folder for --skill-home (a new one, or an existing folder)";

// The install folder, or the nearest of its parents that exists, is a
// file: said so before anything is written, where making the folders would
// fail with the system's text.
Result<void> check_install_folder(const std::string& install) {
  std::optional<std::string> at = install;
  while (at) {
    KELBRIN_TRY(auto found, platform::file_attributes(*at, platform::LinkMode::follow));
    if (found) {
      if (found->kind == platform::FileKind::directory) return {};
      const std::string shown = to_valid_utf8(*at);
      return fail(error_with_details(
          new_error(kelbrin::error_code::io_error, shown + " is a file, not a folder: the skill is installed into a folder"),
          json::make_object({{"path", json::Value(shown)}, {"nextAction", json::Value(skill_home_file_action)}})));
    }
    at = platform::parent_path(*at);
  }
  return {};
}

Result<SkillState> load_skill_state(const OptionMap& options, bool check_install_directory) {
  SkillState state;
  const std::optional<std::string> package_directory = packaged_skill_directory();
  KELBRIN_TRY(state.install_directory, skill_install_directory(options));
  if (check_install_directory) {
    KELBRIN_CHECK(reject_links(state.install_directory));
    KELBRIN_CHECK(check_install_folder(state.install_directory));
  }
  KELBRIN_TRY(state.skill, load_packaged_skill(package_directory));
  KELBRIN_TRY(std::optional<ManagedFiles> previous, read_install_index(state.install_directory));
  if (previous) state.previous = std::move(*previous);
  KELBRIN_TRY(state.retired,
              classify_retired_files(state.install_directory, state.skill, state.previous));
  return state;
}

// Removes the temporary file of a failed write (a failure to remove it is
// ignored) and gives back the write's error.
Error discard_failed_temporary(const std::string& temporary, Error error) {
  (void)platform::remove_file(temporary);
  return error;
}

// Creates the parent folders, writes a temporary file with a random name in
// the target's folder, flushes it and moves it over the target.
Result<void> write_through_temporary(const std::string& path, std::string_view bytes) {
  std::optional<std::string> parent = platform::parent_path(path);
  if (parent) KELBRIN_CHECK(platform::create_directories(*parent));
  KELBRIN_TRY(std::string suffix, platform::random_uuid_v4());
  const std::string temporary = platform::join_path(
      parent.value_or(""), "." + std::string(platform::path_file_name(path)) + ".tmp-" + suffix);
  KELBRIN_TRY(platform::File file, platform::File::create_new(temporary));
  auto written = file.write_all(std::as_bytes(std::span(bytes.data(), bytes.size())));
  if (written) written = file.flush();
  if (written) written = file.close();
  if (written) written = platform::replace_file(temporary, path);
  if (!written) return fail(discard_failed_temporary(temporary, std::move(written).error()));
  return {};
}

struct PlannedFile {
  const SkillFile* file;
  std::string target;
  std::optional<std::string> installed;  // bytes now at the target; none when absent
  std::string backup;                    // set when the installed bytes differ
};

}  // namespace

Result<std::string> choose_backup_folder(std::string_view install_directory,
                                         std::uint64_t unix_millis) {
  const std::string backups = platform::join_path(install_directory, ".backups");
  const std::string base = std::string(program_version) + "-" + std::to_string(unix_millis);
  for (unsigned attempt = 0; attempt < skill_backup_name_attempts; ++attempt) {
    std::string name = attempt == 0 ? base : base + "-" + std::to_string(attempt);
    std::string folder = platform::join_path(backups, name);
    KELBRIN_TRY(auto taken, platform::file_attributes(folder, platform::LinkMode::no_follow));
    if (!taken) return folder;
  }
  return fail(error_code::skill_backup_limit,
              "every backup folder name of this run is taken: " + base);
}

Result<json::Value> install_skill(const OptionMap& options) {
  KELBRIN_TRY(SkillState state, load_skill_state(options, true));
  const std::string& install = state.install_directory;
  KELBRIN_TRY(std::string backup_folder, choose_backup_folder(install, now_unix_millis()));
  KELBRIN_CHECK(reject_links(backup_folder));

  // Every installed file is read, and every path checked, before anything is written.
  std::vector<PlannedFile> plan;
  plan.reserve(state.skill.size());
  for (const SkillFile& file : state.skill) {
    PlannedFile planned{&file, platform::join_path(install, file.path), std::nullopt, {}};
    KELBRIN_CHECK(reject_links(planned.target));
    KELBRIN_TRY(planned.installed, read_skill_file(planned.target));
    if (planned.installed && *planned.installed != file.bytes) {
      planned.backup = platform::join_path(backup_folder, file.path);
      KELBRIN_CHECK(reject_links(planned.backup));
    }
    plan.push_back(std::move(planned));
  }
  std::vector<std::string> retire_backups;
  for (const std::string& path : state.retired.retire) {
    retire_backups.push_back(platform::join_path(backup_folder, path));
    KELBRIN_CHECK(reject_links(retire_backups.back()));
  }

  std::vector<std::string> updated, unchanged, backups, retired;
  for (const PlannedFile& planned : plan) {
    if (planned.installed && *planned.installed == planned.file->bytes) {
      unchanged.push_back(planned.file->path);
      continue;
    }
    if (!planned.backup.empty()) {
      // The run's backup folder is new, so nothing earlier is replaced here.
      KELBRIN_CHECK(write_through_temporary(planned.backup, *planned.installed));
      backups.push_back(planned.backup);
    }
    KELBRIN_CHECK(write_through_temporary(planned.target, planned.file->bytes));
    updated.push_back(planned.file->path);
  }

  std::map<std::string, std::string> retired_modified = state.retired.retired_modified;
  for (std::size_t i = 0; i < state.retired.retire.size(); ++i) {
    const std::string& path = state.retired.retire[i];
    const std::string full = platform::join_path(install, path);
    KELBRIN_CHECK(reject_links(full));
    KELBRIN_TRY(std::optional<std::string> hash, skill_file_sha256(full));
    if (!hash) return fail(error_from_io_message(full + ": file not found"));
    const std::string& recorded = state.previous.at(path);
    if (*hash != recorded) {  // changed since it was classified: kept in place
      retired_modified.emplace(path, recorded);
      continue;
    }
    const std::string& backup = retire_backups[i];
    if (std::optional<std::string> parent = platform::parent_path(backup)) {
      KELBRIN_CHECK(platform::create_directories(*parent));
    }
    KELBRIN_CHECK(platform::replace_file(full, backup));
    backups.push_back(backup);
    retired.push_back(path);
  }

  KELBRIN_CHECK(write_through_temporary(platform::join_path(install, skill_index_file_name),
                                        render_install_index(state.skill, retired_modified)));

  json::Object answer;
  answer.set("ok", true);
  answer.set("command", "skill.install");
  answer.set("skillDirectory", to_valid_utf8(install));
  answer.set("updated", text_array(updated));
  answer.set("unchanged", text_array(unchanged));
  answer.set("retired", text_array(retired));
  answer.set("preservedModified", text_array(keys_of(retired_modified)));
  answer.set("backups", text_array(backups));
  return json::Value(std::move(answer));
}

Result<json::Value> report_skill_status(const OptionMap& options) {
  KELBRIN_TRY(SkillState state, load_skill_state(options, false));
  std::vector<std::string> missing, different;
  for (const SkillFile& file : state.skill) {
    const std::string target = platform::join_path(state.install_directory, file.path);
    // One byte more than the packaged file is enough to tell a longer file apart.
    KELBRIN_TRY(std::optional<std::string> installed,
                read_skill_file_prefix(target, file.bytes.size() + 1));
    if (!installed) {
      missing.push_back(skill_slash_form(file.path));
    } else if (*installed != file.bytes) {
      different.push_back(skill_slash_form(file.path));
    }
  }
  std::string_view status = !missing.empty()                                      ? "missing"
                            : !different.empty() || !state.retired.retire.empty() ? "drifted"
                                                                                  : "matched";
  json::Object answer;
  answer.set("directory", to_valid_utf8(state.install_directory));
  answer.set("status", status);
  answer.set("missing", text_array(missing));
  answer.set("different", text_array(different));
  answer.set("retiredManaged", text_array(state.retired.retire));
  answer.set("preservedModified", text_array(keys_of(state.retired.retired_modified)));
  answer.set("files", static_cast<std::uint64_t>(state.skill.size()));
  return json::Value(std::move(answer));
}

Result<json::Value> run_skill_install_command(const CommandInvocation& invocation) {
  KELBRIN_TRY(const std::string install, skill_install_directory(invocation.options));
  KELBRIN_CHECK(check_output_target(invocation, install));
  return install_skill(invocation.options);
}

Result<json::Value> run_skill_status_command(const CommandInvocation& invocation) {
  return report_skill_status(invocation.options);
}

}  // namespace kelbrin::cli
