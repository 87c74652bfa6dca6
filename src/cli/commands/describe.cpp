#include "cli/commands/describe.h"

#include <set>
#include <string_view>
#include <vector>

#include "cli/command_catalog.h"
#include "cli/command_tree.h"
#include "cli/dispatch.h"
#include "cli/option_vocabulary.h"
#include "cli/program_identity.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view next_action =
    "Use describe --command <path> or <path> --help for command-specific inputs; describe --all "
    "provides the deduplicated catalog.";
constexpr std::string_view script_protocol = "kelbrin.script-bridge.v1";
constexpr std::string_view script_primitives[] = {
    "module",   "read",   "readExact", "scalar", "u8",      "u16",   "u32",     "u64",
    "i32",      "i64",    "f32",       "f64",    "pointer", "deref", "chain",   "inModule",
    "walkList", "lookup", "scan",      "find",   "regions", "emit",  "assert",  "indeterminate",
    "log",      "now",    "time",      "random", "input",   "sleep", "summary",
};
static_assert(std::size(script_primitives) == 31);

// Length of the UTF-8 white space sequence at `i` (0 when none): ASCII
// blanks and the Unicode white space characters.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto byte = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  if (c == 0xc2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
  if (c == 0xe1 && byte(1) == 0x9a && byte(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && byte(1) == 0x80) {
    unsigned char d = byte(2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  if (c == 0xe2 && byte(1) == 0x81 && byte(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = white_space_at(text, i)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      i += n;
      continue;
    }
    current += text[i++];
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string child_path(std::string_view parent, std::string_view name) {
  return parent.empty() ? std::string(name) : std::string(parent) + " " + std::string(name);
}

json::Value string_array(const std::vector<std::string_view>& texts) {
  json::Array a;
  for (std::string_view t : texts) a.emplace_back(t);
  return json::Value(std::move(a));
}

json::Value describe_command_group(const CommandNode& node, const std::string& path) {
  json::Array commands;
  for (const CommandNode& sub : node.subcommands) {
    commands.push_back(describe_command_group(sub, child_path(path, sub.name)));
  }
  json::Object o;
  o.set("name", node.name);
  o.set("summary", command_catalog_entry(path).summary);
  o.set("commands", json::Value(std::move(commands)));
  return json::Value(std::move(o));
}

json::Value describe_command(std::string_view name, const std::string& path, bool all_mode) {
  CommandCatalogEntry entry = command_catalog_entry(path);
  json::Object o;
  o.set("name", name);
  o.set("command", std::string(program_name) + " " + path);
  o.set("summary", entry.summary);
  o.set("arguments", entry.arguments);
  o.set("examples", string_array(entry.examples));
  o.set("constraints", string_array(entry.constraints));
  o.set("commands", json::Value::array());
  if (!all_mode) {
    json::Array options;
    for (std::string_view id : command_option_ids(entry)) {
      options.push_back(option_definition(id, path));
    }
    o.set("options", json::Value(std::move(options)));
    return json::Value(std::move(o));
  }
  o.set("options", json::Value::array());
  o.set("optionGroups", string_array(entry.option_groups));
  o.set("optionRefs", string_array(entry.options));
  json::Object semantics;
  for (std::string_view id : command_option_ids(entry)) {
    std::string_view text = option_help_text(id, path);
    if (text != option_help_text(id, "")) semantics.set(std::string(id), text);
  }
  o.set("optionSemantics", json::Value(std::move(semantics)));
  return json::Value(std::move(o));
}

struct CatalogCollection {
  json::Array commands;
  std::set<std::string_view> option_ids;
  std::set<std::string_view> group_names;
};

void collect_command_catalog(const CommandNode& node, const std::string& path,
                             CatalogCollection& out) {
  if (!node.leaf) {
    for (const CommandNode& sub : node.subcommands) {
      collect_command_catalog(sub, child_path(path, sub.name), out);
    }
    return;
  }
  CommandCatalogEntry entry = command_catalog_entry(path);
  for (std::string_view id : command_option_ids(entry)) out.option_ids.insert(id);
  for (std::string_view group : entry.option_groups) out.group_names.insert(group);
  out.commands.push_back(describe_command(node.name, path, true));
}

}  // namespace

Result<json::Value> describe_commands(const std::optional<std::string>& path_text, bool all) {
  CommandNode root = build_command_tree();
  const CommandNode* node = &root;
  std::string path;
  if (path_text) {
    for (const std::string& word : split_words(*path_text)) {
      if (word == program_name) continue;
      const CommandNode* next = node->leaf ? nullptr : node->find_subcommand(word);
      if (next == nullptr) {
        return fail(error_code::command_unknown, "unknown command: " + *path_text);
      }
      node = next;
      path = child_path(path, word);
    }
  }

  json::Value definition;
  if (!node->leaf) {
    definition = describe_command_group(*node, path);
    definition.as_object().set("options", json::Value::array());
  } else {
    definition = describe_command(node->name, path, all);
  }

  json::Object cli;
  cli.set("command",
          path.empty() ? std::string(program_name) : std::string(program_name) + " " + path);
  cli.set("mode", all ? "all" : "compact");
  cli.set("options", *definition.find("options"));
  cli.set("definition", std::move(definition));
  cli.set("nextAction", next_action);
  if (all) {
    CatalogCollection collected;
    collect_command_catalog(*node, path, collected);
    json::Object definitions;
    for (std::string_view id : collected.option_ids) {
      definitions.set(std::string(id), option_definition(id, ""));
    }
    json::Object groups;
    for (std::string_view group : collected.group_names) {
      groups.set(std::string(group), string_array(option_group_members(group)));
    }
    cli.set("commands", json::Value(std::move(collected.commands)));
    cli.set("optionDefinitions", json::Value(std::move(definitions)));
    cli.set("optionGroups", json::Value(std::move(groups)));
  }

  json::Array primitives;
  for (std::string_view p : script_primitives) primitives.emplace_back(p);
  json::Object script;
  script.set("protocol", script_protocol);
  script.set("primitives", json::Value(std::move(primitives)));

  json::Object answer;
  answer.set("cli", json::Value(std::move(cli)));
  answer.set("discoveryVersion", 2);
  answer.set("engine", engine_name);
  answer.set("ok", true);
  answer.set("script", json::Value(std::move(script)));
  answer.set("version", program_version);
  return json::Value(std::move(answer));
}

}  // namespace kelbrin::cli
