#include "cli/command_invocation.h"

#include "cli/option_vocabulary.h"
#include "core/text.h"
#include "core/unsigned_integer.h"

namespace kelbrin::cli {

CommandInvocation invocation_from_parse(const ParsedCommandLine& parsed) {
  CommandInvocation invocation;
  invocation.path = parsed.path;
  invocation.items = parsed.items;
  for (std::string_view id : value_option_ids) {
    auto it = parsed.values.find(std::string(id));
    if (it == parsed.values.end() || it->second.empty()) continue;
    invocation.options.emplace(std::string(id), it->second);
  }
  for (std::string_view id : flag_ids) {
    if (parsed.flags.contains(std::string(id))) invocation.flags.emplace(id);
  }
  return invocation;
}

CommandInvocation clone_command_invocation(const CommandInvocation& invocation) {
  return invocation;
}

std::optional<std::string> option_value(const OptionMap& options, std::string_view id) {
  auto it = options.find(id);
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

std::vector<std::string> option_values(const OptionMap& options, std::string_view id) {
  auto it = options.find(id);
  if (it == options.end()) return {};
  return it->second;
}

std::optional<std::string> option_path(const OptionMap& options, std::string_view id) {
  return option_value(options, id);
}

bool has_flag(const FlagSet& flags, std::string_view id) { return flags.contains(id); }

Result<std::uint64_t> option_unsigned(const OptionMap& options, std::string_view id,
                                      std::uint64_t default_value) {
  std::optional<std::string> value = option_value(options, id);
  if (!value) return default_value;
  return parse_unsigned(json::Value(*value));
}

Result<std::string> required_option(const OptionMap& options, std::string_view id) {
  std::optional<std::string> value = option_value(options, id);
  if (!value) {
    return fail(error_code::argument_required, "--" + std::string(id) + " is required");
  }
  return *value;
}

Result<std::string> required_item(const CommandInvocation& invocation) {
  if (invocation.items.empty()) {
    return fail(error_code::argument_required, invocation.path + " needs argument 1");
  }
  return invocation.items.front();
}

Result<json::Value> named_parameters(const OptionMap& options) {
  json::Object parameters;
  for (const std::string& text : option_values(options, "param")) {
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      return fail(error_with_details(
          new_error(error_code::argument_invalid, "--param requires name=value"),
          json::make_object({{"given", json::Value(to_valid_utf8(text))},
                             {"nextAction", json::Value("write it as --param NAME=VALUE, such as --param " +
                                                        (text.empty() ? std::string("name") : to_valid_utf8(text)) +
                                                        "=VALUE")}})));
    }
    std::string name = text.substr(0, equals);
    if (name.empty() || parameters.contains(name)) {
      return fail(error_code::argument_invalid, "duplicate or empty parameter: " + name);
    }
    parameters.set(std::move(name), json::Value(text.substr(equals + 1)));
  }
  return json::Value(std::move(parameters));
}

}  // namespace kelbrin::cli
