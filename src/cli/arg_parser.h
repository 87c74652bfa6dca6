// The command-line parser, driven by the command tree.
//
// Words are read left to right. At the root or a group a word names a
// subcommand (or `help [names...]`, `--help`, and at the root `--version`);
// groups have no options. At a leaf: `--ID` sets a flag; `--ID VALUE` or
// `--ID=VALUE` gives a single-value option its next word whatever it begins
// with; a list option takes one or more following words up to the next word
// beginning with "--" (so "-8" and "-0x10" are values); a word after a lone
// "--", a negative number and every word not beginning with "-" is a
// positional item. Repeated options append.
// Short options do not exist.
#pragma once

#include <expected>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "cli/command_tree.h"

namespace kelbrin::cli {

/// What the parser matched for the innermost command.
struct ParsedCommandLine {
  std::string path;                                        // "" when no subcommand
  std::vector<std::string> items;                          // positional words, in order
  std::map<std::string, std::vector<std::string>> values;  // value option id -> all values
  std::set<std::string> flags;                             // flag ids given
};

enum class ParseStopKind {
  help,     // printed on standard output, status 0
  version,  // printed on standard output, status 0
  error,    // printed on standard error, status 2
};

/// A parser stop: the complete text to print (ends in a line feed).
struct ParseStop {
  ParseStopKind kind;
  std::string text;
};

/// Parses `arguments` (without the program path) against `root`.
std::expected<ParsedCommandLine, ParseStop> parse_command_line(
    const CommandNode& root, std::span<const std::string> arguments);

/// True for "-" followed by a decimal number ("-5", "-0.25", "-1e3") or by
/// "0x" and hexadecimal digits ("-0x10").
bool is_negative_number(std::string_view word);

}  // namespace kelbrin::cli
