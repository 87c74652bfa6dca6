#include "cli/output_guard.h"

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

// Options whose values are destinations the command writes.
constexpr std::string_view destination_option_ids[] = {"out", "record"};

// PATH_INVALID for `target`, given with `option` ("" when not known),
// whose names this system cannot make.
Error name_fault_error(std::string_view target, std::string_view option, const platform::PathNameFault& fault) {
  const std::string shown = to_valid_utf8(target);
  const std::string given = option.empty() ? shown : "--" + std::string(option) + " " + shown;
  json::Object details;
  details.set("path", json::Value(shown));
  if (!option.empty()) details.set("option", json::Value(option));
  if (fault.fault == platform::NameFault::reserved_device) {
    details.set("reservedName", json::Value(to_valid_utf8(fault.component)));
    details.set("nextAction", json::Value(reserved_name_action));
    return error_with_details(
        new_error(error_code::path_invalid,
                  given + ": " + to_valid_utf8(fault.component) +
                      " is a name Windows reserves for a device; no file or folder can have it"),
        json::Value(std::move(details)));
  }
  details.set("nextAction", json::Value(escaped_quote_action));
  return error_with_details(
      new_error(error_code::path_invalid,
                given + ": the path holds a quote; on the Windows command line a backslash before a "
                        "closing quote escapes it, so the words after it became part of the path"),
      json::Value(std::move(details)));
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
    return fail(name_fault_error(target, "", *fault));
  return {};
}

Result<void> check_path_names(const CommandInvocation& invocation) {
  for (std::string_view id : destination_option_ids) {
    for (const std::string& value : option_values(invocation.options, id))
      if (std::optional<platform::PathNameFault> fault = platform::path_name_fault(value))
        return fail(name_fault_error(value, id, *fault));
  }
  // Inputs are checked for the quote alone: a device may well be read.
  for (std::string_view id : source_option_ids) {
    for (const std::string& value : option_values(invocation.options, id)) {
      std::optional<platform::PathNameFault> fault = platform::path_name_fault(value);
      if (fault && fault->fault == platform::NameFault::quote) return fail(name_fault_error(value, id, *fault));
    }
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
    return fail(error_code::output_source_protected, std::string(output_protected_message));
  }
  return {};
}

Result<void> check_out_against_inputs(const CommandInvocation& invocation) {
  std::optional<std::string> out = option_value(invocation.options, "out");
  if (!out) return {};
  return check_output_target(invocation, *out);
}

}  // namespace kelbrin::cli
