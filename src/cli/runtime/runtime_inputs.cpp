/*
 * Resolves the inputs that commands share from the option map: a profile's path, its document with
 * type bundles, the selected fields and the two ends of a memory range. Path resolution builds on
 * the workspace folder, and reading the profile is a separate step that takes the resolved path.
 */
#include "cli/runtime/runtime_inputs.h"

#include <system_error>

#include "cli/cli_files.h"
#include "core/utf8_path.h"
#include "platform/files.h"
#include "runtime/profile/type_bundles.h"
#include "runtime/runtime_command_helpers.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

// An existing entry that is not a folder (links followed). Only an absent
// entry counts as absence: a path the system cannot look up (too long for
// it, a loop of links, no right) is its IO_ERROR naming the path.
Result<bool> is_present_non_folder(const fs::path& path) {
  KELBRIN_TRY(std::optional<platform::FileAttributes> attributes,
              platform::file_attributes(path_utf8(path), platform::LinkMode::follow));
  return attributes.has_value() && attributes->kind != platform::FileKind::directory;
}

}  // namespace

Result<fs::path> workspace_base(const OptionMap& options) {
  if (std::optional<std::string> workspace = option_value(options, "workspace")) {
    return utf8_path(*workspace);
  }
  std::error_code ec;
  // The `error_code` overload turns an unavailable current folder into a returned error instead of
  // an exception.
  fs::path current = fs::current_path(ec);
  if (ec) return fail(error_from_os(ec.value(), "current folder unavailable"));
  return current;
}

Result<fs::path> resolve_profile_path(const CommandInvocation& invocation) {
  std::optional<std::string> text = option_value(invocation.options, "profile");
  if (!text && !invocation.items.empty()) text = invocation.items.front();
  if (!text) return fail(error_code::profile_required, std::string(profile_required_message));
  // The text is tried as given before the workspace is worked out, so an existing file resolves
  // even when the current folder is unavailable. A folder does not count: with a folder `mage`
  // present, the name `mage` can still lead to `profiles/mage.json`.
  KELBRIN_TRY(bool given, is_present_non_folder(utf8_path(*text)));
  if (given) return utf8_path(*text);
  KELBRIN_TRY(fs::path base, workspace_base(invocation.options));
  // The suffix is added whatever the text ends in: `a.json` is searched for as `a.json.json`. An
  // absolute text replaces the folders it is joined to, so both candidates are then that path plus
  // `.json`.
  const fs::path file_name = utf8_path(*text + ".json");
  for (const fs::path& candidate :
       {base / u8"profiles" / file_name, base / u8"Analyze" / u8"profiles" / file_name}) {
    KELBRIN_TRY(bool present, is_present_non_folder(candidate));
    if (present) return candidate;
  }
  return fail(error_code::profile_not_found, *text);
}

Result<json::Value> read_profile_and_type_bundles(const OptionMap& options,
                                                  const fs::path& profile_path) {
  KELBRIN_TRY(json::Value profile, read_json_input(path_utf8(profile_path)));
  KELBRIN_TRY(std::vector<json::Value> bundles,
              read_type_bundle_inputs(option_values(options, "types")));
  // With no bundles the profile is returned exactly as read, without passing through the binder.
  if (bundles.empty()) return profile;
  return runtime::profile::bind_type_bundles(std::move(profile), bundles);
}

std::vector<std::string> selected_field_names(const OptionMap& options) {
  return runtime::collect_field_names_split_commas(option_values(options, "field"),
                                                   option_values(options, "fields"));
}

// With `--from 70000` alone the result is 70000, because it becomes the default of `--start`;
// adding `--start 80000` gives 80000. The start is not compared with the end here.
Result<std::uint64_t> start_option(const OptionMap& options) {
  KELBRIN_TRY(std::uint64_t from, option_unsigned(options, "from", default_range_start));
  return option_unsigned(options, "start", from);
}

Result<std::uint64_t> end_option(const OptionMap& options) {
  KELBRIN_TRY(std::uint64_t to, option_unsigned(options, "to", default_range_end));
  return option_unsigned(options, "end", to);
}

}  // namespace kelbrin::cli
