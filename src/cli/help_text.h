// The help, usage and version screens of the parser.
#pragma once

#include <string>
#include <string_view>

#include "cli/command_tree.h"

namespace kelbrin::cli {

/// "kelbrin recipes run [OPTIONS] [ITEMS]..." and the like.
std::string usage_line(const CommandNode& node);
/// The full help screen of a node, ending in a line feed.
std::string render_help(const CommandNode& node);
/// "kelbrin 2.1.2" and a line feed.
std::string render_version(const CommandNode& root);
/// "error: <message>", the usage line and a pointer to --help.
std::string render_parse_error(const CommandNode& node, std::string_view message);

}  // namespace kelbrin::cli
