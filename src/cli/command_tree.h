// The command tree: the root `kelbrin`, its groups and leaves, in listing
// order, each leaf built from its catalog entry and the option vocabulary.
// The parser, the help screens and `describe` all walk this one tree.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelbrin::cli {

/// Leaves in the whole tree.
inline constexpr std::size_t command_leaf_count = 129;
/// Group nodes in the whole tree (the root not counted).
inline constexpr std::size_t command_group_count = 19;

/// One option argument of a leaf.
struct OptionArgument {
  std::string id;          // long name without the two hyphens
  bool flag = false;       // takes no value
  bool list = false;       // takes one or more words per occurrence
  std::string help;        // help text for this leaf's path
  std::string value_name;  // placeholder; empty for flags
};

struct CommandNode {
  std::string name;
  std::string path;        // command path; empty for the root
  std::string about;       // short help; may be empty
  std::string after_help;  // lines below the option list; may be empty
  std::string version;     // root only
  bool subcommand_required = false;
  bool help_when_no_arguments = false;
  bool leaf = false;                     // leaves take `items` and options
  std::vector<OptionArgument> options;   // flags first, then value options
  std::vector<CommandNode> subcommands;  // listing order

  /// The direct subcommand named `name`, or nullptr.
  const CommandNode* find_subcommand(std::string_view name) const;
};

/// The whole tree, built afresh from static tables.
CommandNode build_command_tree();
/// The tree one command line needs: the root's groups and leaves with their
/// names and summaries; a group's members and a leaf's options and help
/// lines only when the node's every name is among `arguments` (the only
/// nodes the parser can reach or show).
CommandNode build_command_tree_for(std::span<const std::string> arguments);
/// One leaf from its name and full command path.
CommandNode build_subcommand(std::string_view name, std::string_view path);

}  // namespace kelbrin::cli
