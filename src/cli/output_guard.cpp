#include "cli/output_guard.h"

#include <algorithm>
#include <span>

#include "cli/cli_files.h"
#include "cli/commands/store_commands.h"
#include "cli/host_files.h"
#include "cli/read_inputs.h"
#include "core/text.h"
#include "core/utf8_path.h"
#include "json/record_codecs.h"
#include "platform/path.h"
#include "store/home.h"

namespace kelbrin::cli {
namespace {

// Options whose values are files or folders the command reads.
constexpr std::string_view source_option_ids[] = {
    "input",      "replay",      "fixture",    "profile",         "snapshot",        "plan",
    "script",     "exe",         "manifest",   "source-manifest", "target-manifest", "file",
    "dependency", "recipe-file", "target-exe", "source-exe",      "types",           "module-file",
    "config",     "compare",     "evidence",
};

// Options that name a file only in the analysis commands (elsewhere, and
// in `analyze migrate`, an id).
constexpr std::string_view analyze_command_prefix = "analyze ";
constexpr std::string_view analyze_migrate_command = "analyze migrate";
constexpr std::string_view analyze_source_option_ids[] = {"method", "recipe"};
// The folder `skill install` writes into.
constexpr std::string_view skill_home_option = "skill-home";

// `memory diff` names its two snapshot files with --from and --to.
constexpr std::string_view snapshot_pair_ids[] = {"from", "to"};

bool is_set(const std::optional<std::string>& value) {
  return value && value->find_first_not_of(" \t\r\n") != std::string::npos;
}

constexpr std::string_view empty_destination_message = "destination needs parent";
constexpr std::string_view empty_destination_action = "name the file or folder to write";
constexpr std::string_view destination_text_action = "choose a destination whose path is valid UTF-8";

constexpr std::string_view reserved_name_action =
    "choose another name: CON, PRN, AUX, NUL, COM1-9, LPT1-9, CONIN$ and CONOUT$ name devices on "
    "Windows, with or without an extension";
constexpr std::string_view escaped_quote_action =
    "end the quoted path without its final backslash (\"Berichte\") or double that backslash "
    "(\"Berichte\\\\\")";

constexpr std::string_view trailing_name_action = "choose a name that ends in neither a dot nor a space";
constexpr std::string_view device_namespace_action =
    "name a file on a drive or share (C:\\Daten\\x.json, \\\\server\\share\\x.json); \\\\.\\ and "
    "\\\\?\\ before anything else name devices";
constexpr std::string_view leading_space_action = "give the path without the spaces before it";
constexpr std::string_view stream_action =
    "choose a name without a colon: only a drive letter may stand before one (C:\\Daten)";
constexpr std::string_view quoted_variable_action =
    "set the variable without quotes around its value: cmd.exe keeps them (set \"KELBRIN_HOME=C:\\Heim\" "
    "or set KELBRIN_HOME=C:\\Heim)";

// Options whose values are destinations the command writes.
constexpr std::string_view destination_option_ids[] = {"out", "record"};

// Commands whose first positional word is a file they read, or a home.
constexpr std::string_view positional_input_commands[] = {"recipes import", "builds import"};
constexpr std::string_view positional_home_commands[] = {"home set", "home migrate"};
// Options naming a home a command makes or moves to.
constexpr std::string_view home_option_ids[] = {"home"};
constexpr std::string_view home_target_option_ids[] = {"path", "target", "to"};
constexpr const char* home_variable = "KELBRIN_HOME";

// Where a checked path was given: an option (`--out`), a positional word
// of a command, or a variable of the environment.
struct PathSource {
  std::string_view option;
  std::string_view variable;
};

// PATH_INVALID for `target` whose names this system cannot make.
Error name_fault_error(std::string_view target, PathSource source, const platform::PathNameFault& fault) {
  const std::string shown = to_valid_utf8(target);
  const std::string given = !source.option.empty()     ? "--" + std::string(source.option) + " " + shown
                            : !source.variable.empty() ? std::string(source.variable) + "=" + shown
                                                       : shown;
  json::Object details;
  details.set("path", json::Value(shown));
  if (!source.option.empty()) details.set("option", json::Value(source.option));
  if (!source.variable.empty()) details.set("variable", json::Value(source.variable));
  const std::string component = to_valid_utf8(fault.component);
  std::string message;
  switch (fault.fault) {
    case platform::NameFault::reserved_device:
      details.set("reservedName", json::Value(component));
      details.set("nextAction", json::Value(reserved_name_action));
      message = given + ": " + component + " is a name Windows reserves for a device; no file or folder can have it";
      break;
    case platform::NameFault::device_namespace:
      details.set("component", json::Value(component));
      details.set("nextAction", json::Value(device_namespace_action));
      message = given + ": " + component + " names a device of the system, not a file";
      break;
    case platform::NameFault::leading_space:
      details.set("component", json::Value(component));
      details.set("nextAction", json::Value(leading_space_action));
      message = given + ": the path begins with a space, so \"" + component +
                "\" would be taken as a folder of the current one, not a drive or share";
      break;
    case platform::NameFault::stream:
      details.set("component", json::Value(component));
      details.set("nextAction", json::Value(stream_action));
      message = given + ": \"" + component +
                "\" holds a colon, which on Windows names a hidden stream of a file, not a file of its own";
      break;
    case platform::NameFault::trailing_dot_or_space:
      details.set("component", json::Value(component));
      details.set("nextAction", json::Value(trailing_name_action));
      message = given + ": \"" + component +
                "\" ends in a dot or a space, which Windows drops from the name, so another file than the "
                "one named would be used";
      break;
    case platform::NameFault::quote:
      if (!source.variable.empty()) {
        details.set("nextAction", json::Value(quoted_variable_action));
        message = given + ": the value holds a quote; cmd.exe keeps the quotes of set NAME=\"value\" in the "
                          "value, and no folder name may hold one";
      } else {
        details.set("nextAction", json::Value(escaped_quote_action));
        message = given + ": the path holds a quote; on the Windows command line a backslash before a "
                          "closing quote escapes it, so the words after it became part of the path";
      }
      break;
  }
  return error_with_details(new_error(error_code::path_invalid, std::move(message)), json::Value(std::move(details)));
}

// Options whose value is a file the command reads, never a folder.
constexpr std::string_view file_input_option_ids[] = {
    "exe",     "target-exe", "source-exe", "profile", "replay", "fixture", "snapshot",
    "plan",    "script",     "types",      "config",  "method", "module-file",
};
// Commands that keep what they read, which refuse a folder as a source
// themselves (ASSET_SOURCE_INVALID, naming it).
constexpr std::string_view keeping_commands[] = {"recipes save", "recipes import", "builds import", "assets import"};
constexpr std::string_view home_file_action = "name a folder for the home (a new one, or an existing home)";

// PATH_INVALID when the drive or share `path` is on does not exist here
// (a relative path is on the current folder's, which does).
Result<void> check_root_exists(std::string_view path) {
  std::string root = platform::split_path(path).root;
  if (root.empty()) return {};
  Result<std::optional<platform::FileAttributes>> found = platform::file_attributes(root, platform::LinkMode::follow);
  if (found && *found && (*found)->kind == platform::FileKind::directory) return {};
  while (root.size() > 1 && platform::is_path_separator(root.back())) root.pop_back();
  return fail(missing_root_refusal(to_valid_utf8(path), to_valid_utf8(root)));
}

// IO_ERROR when a home names a file: a home is a folder.
Result<void> check_home_not_file(std::string_view path) {
  Result<std::optional<platform::FileAttributes>> found = platform::file_attributes(path, platform::LinkMode::follow);
  if (!found || !*found || (*found)->kind == platform::FileKind::directory) return {};
  const std::string shown = to_valid_utf8(path);
  return fail(error_with_details(
      new_error(kelbrin::error_code::io_error, shown + " is a file, not a folder: a home is a folder"),
      json::make_object({{"path", json::Value(shown)}, {"nextAction", json::Value(home_file_action)}})));
}

// The path of a NAME=PATH value (`--module-file client.exe=C:\x\client.exe`).
std::string named_value_path(const std::string& value) {
  const std::size_t equals = value.find('=');
  return equals == std::string::npos ? value : value.substr(equals + 1);
}

bool is_listed(std::span<const std::string_view> list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

Error destination_error(std::string_view code, std::string_view message, std::string_view target,
                        std::string_view action) {
  return error_with_details(new_error(code, std::string(message)),
                            json::make_object({{"path", json::Value(to_valid_utf8(target))},
                                               {"nextAction", json::Value(action)}}));
}

}  // namespace

Result<void> check_destination_name(std::string_view target) {
  if (target.empty()) {
    return fail(destination_error(error_code::path_invalid, empty_destination_message, target,
                                  empty_destination_action));
  }
  if (!is_valid_utf8(target)) {
    return fail(destination_error(kelbrin::error_code::json_invalid, json::path_not_utf8, target,
                                  destination_text_action));
  }
  if (std::optional<platform::PathNameFault> fault = platform::path_name_fault(target))
    return fail(name_fault_error(target, {}, *fault));
  return {};
}

Result<void> check_path_names(const CommandInvocation& invocation) {
  // Destinations and homes are made: every fault counts.
  auto check_made = [](const std::string& value, PathSource source) -> Result<void> {
    if (std::optional<platform::PathNameFault> fault = platform::path_name_fault(value))
      return fail(name_fault_error(value, source, *fault));
    return {};
  };
  // Inputs are read: every fault counts too (a final dot or space would
  // read another file than the one named). A NAME=PATH value is checked
  // for its path.
  auto check_read = [](const std::string& value, PathSource source) -> Result<void> {
    const std::string path = named_value_path(value);
    if (std::optional<platform::PathNameFault> fault = platform::path_name_fault(path))
      return fail(name_fault_error(path, source, *fault));
    return {};
  };
  for (std::string_view id : destination_option_ids)
    for (const std::string& value : option_values(invocation.options, id)) KELBRIN_CHECK(check_made(value, {id, {}}));
  for (std::string_view id : home_option_ids)
    for (const std::string& value : option_values(invocation.options, id)) KELBRIN_CHECK(check_made(value, {id, {}}));
  const bool names_home = is_listed(positional_home_commands, invocation.path);
  if (names_home) {
    for (std::string_view id : home_target_option_ids)
      for (const std::string& value : option_values(invocation.options, id))
        KELBRIN_CHECK(check_made(value, {id, {}}));
    if (!invocation.items.empty()) KELBRIN_CHECK(check_made(invocation.items.front(), {}));
  }
  // The environment's home, when no --home overrides it.
  if (!option_value(invocation.options, "home")) {
    if (std::optional<std::string> value = host::environment(home_variable); is_set(value))
      KELBRIN_CHECK(check_made(*value, {{}, home_variable}));
  }
  for (std::string_view id : source_option_ids)
    for (const std::string& value : option_values(invocation.options, id)) KELBRIN_CHECK(check_read(value, {id, {}}));
  if (invocation.path.starts_with(analyze_command_prefix) && invocation.path != analyze_migrate_command)
    for (std::string_view id : analyze_source_option_ids)
      for (const std::string& value : option_values(invocation.options, id)) KELBRIN_CHECK(check_read(value, {id, {}}));
  for (const std::string& value : option_values(invocation.options, skill_home_option))
    KELBRIN_CHECK(check_made(value, {skill_home_option, {}}));
  if (is_listed(positional_input_commands, invocation.path) && !invocation.items.empty())
    KELBRIN_CHECK(check_read(invocation.items.front(), {}));
  return check_path_places(invocation);
}

Result<void> check_path_places(const CommandInvocation& invocation) {
  for (std::string_view id : source_option_ids)
    for (const std::string& value : option_values(invocation.options, id))
      if (value != stdin_path) KELBRIN_CHECK(check_root_exists(named_value_path(value)));
  if (!is_listed(keeping_commands, invocation.path)) {
    for (std::string_view id : file_input_option_ids)
      for (const std::string& value : option_values(invocation.options, id))
        KELBRIN_CHECK(check_input_not_folder(named_value_path(value)));
  }
  for (std::string_view id : home_option_ids)
    for (const std::string& value : option_values(invocation.options, id)) KELBRIN_CHECK(check_home_not_file(value));
  if (!option_value(invocation.options, "home")) {
    if (std::optional<std::string> value = host::environment(home_variable); is_set(value))
      KELBRIN_CHECK(check_home_not_file(*value));
  }
  return {};
}

std::vector<std::string> source_input_paths(const CommandInvocation& invocation) {
  std::vector<std::string> paths;
  auto add = [&](std::string_view id) {
    for (const std::string& value : option_values(invocation.options, id)) {
      paths.push_back(value);
      std::size_t equals = value.find('=');
      if (equals != std::string::npos && equals + 1 < value.size()) {
        paths.push_back(value.substr(equals + 1));
      }
    }
  };
  for (std::string_view id : source_option_ids) add(id);
  if (invocation.path == "memory diff") {
    for (std::string_view id : snapshot_pair_ids) add(id);
  }
  // A save takes its run recording over as an input.
  if (invocation.path == "recipes save") add("record");
  return paths;
}

std::vector<std::filesystem::path> protected_store_folders(const CommandInvocation& invocation) {
  std::vector<std::filesystem::path> homes;
  if (std::optional<std::string> home = option_value(invocation.options, "home")) {
    homes.push_back(utf8_path(*home));
  }
  for (const char* name : {"KELBRIN_HOME", "KELBRIN_RECIPE_HOME"}) {
    if (std::optional<std::string> value = host::environment(name); is_set(value)) {
      homes.push_back(utf8_path(*value));
    }
  }
  if (std::optional<std::string> user = host::environment("HOME"); is_set(user)) {
    homes.push_back(utf8_path(*user) / u8".kelbrin");
  }
  // The home saved by `home set` too (resolving it reads, never writes).
  if (Result<store::HomeResolution> resolved = store::resolve_home(home_request_from(invocation.options))) {
    if (resolved->savedHome) homes.push_back(utf8_path(*resolved->savedHome));
    homes.push_back(utf8_path(resolved->home));
  }
  std::vector<std::filesystem::path> folders;
  for (const std::filesystem::path& home : homes) {
    folders.push_back(home / u8"v2");
    folders.push_back(home / u8"assets");
  }
  return folders;
}

Result<void> check_output_target(const CommandInvocation& invocation, const std::string& target) {
  KELBRIN_CHECK(check_destination_name(target));
  OptionMap options = invocation.options;
  options["out"] = {target};
  std::vector<std::filesystem::path> folders = protected_store_folders(invocation);
  std::vector<std::string> sources = source_input_paths(invocation);
  if (sources.empty()) KELBRIN_CHECK(check_output_not_protected(options, std::nullopt, folders));
  for (const std::string& source : sources) {
    KELBRIN_CHECK(check_output_not_protected(options, source, folders));
  }
  // Whatever named it (an item, a workspace, a link), a file the command
  // read is never replaced by its output.
  if (is_read_input(target)) {
    return fail(error_with_details(
        new_error(error_code::output_source_protected, std::string(output_protected_message)),
        json::make_object({{"path", json::Value(to_valid_utf8(target))},
                           {"nextAction", json::Value("name another file or folder to write")}})));
  }
  return {};
}

Result<void> check_out_against_inputs(const CommandInvocation& invocation) {
  std::optional<std::string> out = option_value(invocation.options, "out");
  if (!out) return {};
  return check_output_target(invocation, *out);
}

}  // namespace kelbrin::cli
