// What a parsed command line may hold beyond the parser's own rules, checked
// once before any command runs:
//   - no option value and no positional word is one of the placeholders that
//     kelbrin's next actions and help print for the user to replace
//     (`<recipe-id>`, `<build key of this executable>`, ...); a next action
//     pasted as printed would otherwise store the placeholder as a value;
//   - a command gets no more positional words than it reads (most read
//     none): a path with spaces left unquoted is cut into words, and the
//     words after the first would otherwise be dropped unread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"

namespace kelbrin::cli {

/// A placeholder kelbrin prints and what the user is to put in its place.
struct ValuePlaceholder {
  std::string_view text;
  std::string_view replace_with;
};

/// The placeholder `value` is, when it is one: the whole value, or the part
/// after the first "=" of a NAME=VALUE value ("<path of NAME>" for any NAME;
/// its `text` then views `value`).
std::optional<ValuePlaceholder> placeholder_in(std::string_view value);

/// The most positional words `path` takes: 0 for a command that reads
/// none, none when it reads any number.
std::optional<std::size_t> most_items(std::string_view path);

/// ARGUMENT_INVALID for an option value or positional word that is a
/// placeholder (details: option or item, placeholder, replaceWith) or for a
/// positional word beyond what the command takes (details: items,
/// mostItems, nextAction).
Result<void> check_invocation_words(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
