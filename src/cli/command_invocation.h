// The parsed command line that the dispatcher and every handler receive,
// and the accessors through which they read it. The last value of a
// repeated option wins wherever one value is asked for.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arg_parser.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

using OptionMap = std::map<std::string, std::vector<std::string>, std::less<>>;
using FlagSet = std::set<std::string, std::less<>>;

struct CommandInvocation {
  std::string path;                // subcommand names joined by single blanks
  std::vector<std::string> items;  // positional words, in order
  OptionMap options;               // value option id -> every value, in order
  FlagSet flags;                   // ids of the flags that are on
};

namespace error_code {
inline constexpr std::string_view argument_required = "ARGUMENT_REQUIRED";
inline constexpr std::string_view argument_invalid = "ARGUMENT_INVALID";
}  // namespace error_code

/// Fills the record from the parser's matches of the innermost command:
/// value options in vocabulary order, flags in flag-table order.
CommandInvocation invocation_from_parse(const ParsedCommandLine& parsed);

/// A deep copy (handlers that re-dispatch replace the copy's path).
CommandInvocation clone_command_invocation(const CommandInvocation& invocation);

std::optional<std::string> option_value(const OptionMap& options, std::string_view id);
std::vector<std::string> option_values(const OptionMap& options, std::string_view id);
std::optional<std::string> option_path(const OptionMap& options, std::string_view id);
bool has_flag(const FlagSet& flags, std::string_view id);
/// `default_value` when the option has no value; else its last value read by
/// the string rules of `parse_unsigned` (INTEGER_INVALID passes through).
Result<std::uint64_t> option_unsigned(const OptionMap& options, std::string_view id,
                                      std::uint64_t default_value);
/// ARGUMENT_REQUIRED "--<id> is required" when the option has no value.
Result<std::string> required_option(const OptionMap& options, std::string_view id);
/// ARGUMENT_REQUIRED "<path> needs argument 1" when there is no item.
Result<std::string> required_item(const CommandInvocation& invocation);
/// Every `--param NAME=VALUE` as an object of strings; ARGUMENT_INVALID on a
/// value without "=", an empty name or a repeated name.
Result<json::Value> named_parameters(const OptionMap& options);

}  // namespace kelbrin::cli
