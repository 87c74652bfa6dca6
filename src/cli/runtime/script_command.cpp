/*
 * Copies the options of a script run into one record without stopping at a malformed value.
 */
#include "cli/runtime/script_command.h"

#include "cli/cli_files.h"

namespace kelbrin::cli {

bridge::ScriptCommand script_command_of(const CommandInvocation& invocation) {
  const OptionMap& options = invocation.options;
  bridge::ScriptCommand command;
  command.package_root = package_root_text();
  command.pid = option_unsigned(options, "pid", 0);
  command.build = option_value(options, "build");
  command.workspace = option_value(options, "workspace");
  // Tells whether `--param` was given at all, separately from what `named_parameters` makes of the
  // values.
  command.parameters_given = !option_values(options, "param").empty();
  command.parameters = named_parameters(options);
  command.duration_ms = option_unsigned(options, "duration-ms", bridge::default_script_duration_ms);
  command.max_emit = option_unsigned(options, "max-emit", bridge::default_max_emit);
  if (std::optional<std::string> input = option_value(options, "input")) {
    // The closure owns a copy of the path, since the local `input` is gone by the time the script
    // asks for it.
    command.input = bridge::ScriptInput([path = *input] { return read_json_input(path); });
  }
  return command;
}

}  // namespace kelbrin::cli
