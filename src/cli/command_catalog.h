// The command catalog: the built-in description of every command path
// (summary, option groups, own options, positional-argument text,
// constraint lines and example command lines). The one source of the
// parser's accepted options and help and of `describe`.
#pragma once

#include <string_view>
#include <vector>

namespace kelbrin::cli {

/// Number of command paths that have an entry of their own: the root, the
/// top-level leaves, the groups and every leaf below them.
inline constexpr std::size_t known_command_path_count = 146;

struct CommandCatalogEntry {
  std::vector<std::string_view> option_groups;  // "output", "store", then further groups
  std::vector<std::string_view> options;        // own option ids, in entry order
  std::vector<std::string_view> examples;       // complete command lines
  std::vector<std::string_view> constraints;    // one-line rules
  std::string_view summary;
  std::string_view arguments;  // empty for most commands
};

/// The summary of paths outside the catalog.
inline constexpr std::string_view generic_entry_summary =
    "Discover subcommands in this command group";

/// An entry with groups "output", "store" and then `further_groups`, the
/// given options, and no arguments, constraints or examples.
CommandCatalogEntry new_catalog_entry(std::string_view summary,
                                      std::vector<std::string_view> further_groups,
                                      std::vector<std::string_view> options);

/// The entry of `path` (compared byte for byte; "" is the root); the generic
/// entry for any other text.
CommandCatalogEntry command_catalog_entry(std::string_view path);

/// The summary of `path`'s entry alone (the generic one for other text).
std::string_view command_catalog_summary(std::string_view path);

/// Every path that has an entry of its own, in table order.
std::vector<std::string_view> known_command_paths();

}  // namespace kelbrin::cli
