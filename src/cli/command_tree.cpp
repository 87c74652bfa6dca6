#include "cli/command_tree.h"

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "cli/command_catalog.h"
#include "cli/option_vocabulary.h"
#include "cli/program_identity.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view root_about =
    "Read-only memory investigation, retained module inputs and reusable recipes";

struct GroupRow {
  std::string_view name;
  std::initializer_list<std::string_view> subcommands;
};

constexpr std::string_view top_level_leaves[] = {
    "describe", "doctor", "targets", "target", "query", "observe", "bridge", "validate", "explain",
};

const GroupRow command_groups[] = {
    {"templates", {"list", "show", "write", "schema"}},
    {"memory",
     {"read", "regions", "find", "scan", "snapshot", "refine", "diff", "pointers", "chain", "exec",
      "sample", "structured"}},
    {"profiles", {"list", "show", "lint", "compile", "plan", "test", "replay"}},
    {"regressions", {"add", "list", "run", "delete"}},
    {"recipes", {"list",     "show",    "history",  "save",           "import",
                 "export",   "check",   "run",      "migrate",        "status",
                 "resume",   "delete",  "rebuild",  "path",           "verify-location",
                 "finalize", "confirm", "negative", "migrate-status", "bindings-draft"}},
    {"builds", {"list", "status", "import", "capture", "ensure", "recover"}},
    {"home", {"show", "set", "migrate", "migration-status", "recover"}},
    {"assets",
     {"status", "import", "budget", "cleanup", "compress", "encoding", "materialize", "migrate"}},
    {"analyze",
     {"map", "index", "search", "inspect", "disassemble", "xrefs", "anchor", "resolve", "relocate",
      "retarget", "migrate", "corroborate", "dump", "verify", "replay", "selftest"}},
    {"resolutions", {"run", "status", "resume", "restart", "import-result"}},
    {"investigations",
     {"start", "status", "request", "request-state", "import", "select", "verify", "attach",
      "complete"}},
    {"capabilities", {"list", "search", "show", "save", "status", "confirm", "revoke"}},
    {"bundles", {"audit", "bind", "save", "export"}},
    {"workspace", {"init", "status", "adopt"}},
    {"skill", {"install", "status"}},
};

// Help screens of the regressions leaves differ from their catalog summaries.
struct HelpOverride {
  std::string_view path;
  std::string_view about;
  std::string_view after_help;  // empty: keep the catalog's
};

constexpr HelpOverride regression_help[] = {
    {"regressions add", "Retain a recipe recording and typed field expectations",
     "Required: --recipe <id> --input <regression-case.json>. Start from templates write --kind "
     "regression-case.\n"
     "Use actual recipes run --record evidence; label fixture scenarios synthetic."},
    {"regressions list", "List retained cases for --recipe <id>", ""},
    {"regressions run", "Reexecute readers against retained regression cases",
     "Required: --recipe <id>. Optional: --revision, --id <case>, --input "
     "<candidate-recipe.json>, --script <candidate.mjs>.\n"
     "Candidate dependencies: --dependency <archived-logical-path=source-file>.\n"
     "Exit codes: 0 all fields pass; 1 at least one failure; 2 insufficient evidence or no "
     "cases.\n"
     "Reports retain original and candidate identities; new reads outside the recording remain "
     "insufficient evidence."},
    {"regressions delete", "Preview removal of retained regression records",
     "Required: --recipe <id> --kind case|reader|run --id <record-id>. Add --execute to remove "
     "the selected retention root."},
};

std::string join_path(std::string_view parent, std::string_view name) {
  if (parent.empty()) return std::string(name);
  std::string path(parent);
  path += ' ';
  path += name;
  return path;
}

CommandNode group_node(std::string_view name, std::string_view parent_path, std::string_view about,
                       bool required) {
  CommandNode node;
  node.name = name;
  node.path = join_path(parent_path, name);
  node.about = about;
  node.subcommand_required = required;
  return node;
}

// Whether a node is built in full, by its full path: a leaf with its options
// and help lines, a group with its members.
using Reached = std::function<bool(std::string_view path)>;

// Name and summary only: enough to list it in its group's help.
CommandNode summary_leaf(std::string_view name, std::string_view path) {
  CommandNode leaf;
  leaf.name = name;
  leaf.path = path;
  leaf.leaf = true;
  leaf.about = command_catalog_summary(path);
  return leaf;
}

CommandNode leaf_node(std::string_view name, std::string_view path, const Reached& reached) {
  return reached(path) ? build_subcommand(name, path) : summary_leaf(name, path);
}

void add_leaves(CommandNode& group, std::initializer_list<std::string_view> names,
                const Reached& reached) {
  for (std::string_view name : names) {
    group.subcommands.push_back(leaf_node(name, join_path(group.path, name), reached));
  }
}

// A group inside a group: `lock` and `matches`, listed after the leaves.
void add_inner_group(CommandNode& group, std::string_view name,
                     std::initializer_list<std::string_view> leaves, const Reached& reached) {
  CommandNode inner = group_node(name, group.path, "", true);
  if (reached(inner.path)) add_leaves(inner, leaves, reached);
  group.subcommands.push_back(std::move(inner));
}

void apply_help_override(CommandNode& leaf) {
  for (const HelpOverride& o : regression_help) {
    if (o.path != leaf.path) continue;
    leaf.about = o.about;
    if (!o.after_help.empty()) leaf.after_help = o.after_help;
  }
}

std::string after_help_of(const CommandCatalogEntry& entry) {
  std::vector<std::string> lines;
  if (!entry.arguments.empty()) lines.push_back("Arguments: " + std::string(entry.arguments));
  for (std::string_view c : entry.constraints) lines.emplace_back(c);
  if (!entry.examples.empty()) {
    lines.emplace_back("Examples:");
    for (std::string_view e : entry.examples) lines.push_back("  " + std::string(e));
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

}  // namespace

const CommandNode* CommandNode::find_subcommand(std::string_view wanted) const {
  for (const CommandNode& sub : subcommands) {
    if (sub.name == wanted) return &sub;
  }
  return nullptr;
}

CommandNode build_subcommand(std::string_view name, std::string_view path) {
  CommandCatalogEntry entry = command_catalog_entry(path);
  std::vector<std::string_view> ids = command_option_ids(entry);
  auto accepts = [&](std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };

  CommandNode leaf;
  leaf.name = name;
  leaf.path = path;
  leaf.leaf = true;
  for (std::string_view id : flag_ids) {
    if (!accepts(id)) continue;
    leaf.options.push_back(
        OptionArgument{std::string(id), true, false, std::string(option_help_text(id, path)), ""});
  }
  for (std::string_view id : value_option_ids) {
    if (!accepts(id)) continue;
    leaf.options.push_back(OptionArgument{std::string(id), false, is_list_option_id(id),
                                          std::string(option_help_text(id, path)),
                                          std::string(option_value_name(id))});
  }
  leaf.about = entry.summary;
  leaf.after_help = after_help_of(entry);
  return leaf;
}

namespace {

CommandNode build_tree(const Reached& reached) {
  CommandNode root;
  root.name = program_name;
  root.about = root_about;
  root.version = program_version;
  root.subcommand_required = true;
  root.help_when_no_arguments = true;

  for (std::string_view name : top_level_leaves) {
    root.subcommands.push_back(leaf_node(name, name, reached));
  }
  for (const GroupRow& row : command_groups) {
    CommandNode group = group_node(row.name, "", command_catalog_summary(row.name), true);
    if (reached(group.path)) {
      add_leaves(group, row.subcommands, reached);
      if (row.name == "regressions") {
        for (CommandNode& leaf : group.subcommands) apply_help_override(leaf);
      }
      if (row.name == "assets") add_inner_group(group, "lock", {"status", "recover"}, reached);
      if (row.name == "analyze") add_inner_group(group, "matches", {"import", "recover", "build"}, reached);
    }
    root.subcommands.push_back(std::move(group));
  }
  CommandNode database = group_node("database", "", "", false);
  if (reached(database.path)) {
    add_leaves(database, {"status"}, reached);
    add_inner_group(database, "lock", {"status", "recover"}, reached);
  }
  root.subcommands.push_back(std::move(database));
  return root;
}

}  // namespace

CommandNode build_command_tree() {
  return build_tree([](std::string_view) { return true; });
}

CommandNode build_command_tree_for(std::span<const std::string> arguments) {
  return build_tree([arguments](std::string_view path) {
    for (std::size_t start = 0; start <= path.size();) {
      std::size_t end = std::min(path.find(' ', start), path.size());
      std::string_view name = path.substr(start, end - start);
      if (std::find(arguments.begin(), arguments.end(), name) == arguments.end()) return false;
      start = end + 1;
    }
    return true;
  });
}

}  // namespace kelbrin::cli
