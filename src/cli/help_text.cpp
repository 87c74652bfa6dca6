#include "cli/help_text.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cli/program_identity.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view help_help = "Print help";
constexpr std::string_view version_help = "Print version";
constexpr std::string_view help_command_help =
    "Print this message or the help of the given subcommand(s)";

// Rows of a two-column section: the left text padded to one width.
void append_rows(std::string& out, std::string_view title,
                 const std::vector<std::pair<std::string, std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  out += title;
  out += ":\n";
  for (const auto& [left, right] : rows) {
    out += "  ";
    out += left;
    if (!right.empty()) {
      out.append(width - left.size() + 2, ' ');
      out += right;
    }
    out += '\n';
  }
}

std::string full_name(const CommandNode& node) {
  std::string name(program_name);
  if (!node.path.empty()) {
    name += ' ';
    name += node.path;
  }
  return name;
}

}  // namespace

std::string usage_line(const CommandNode& node) {
  std::string line = "Usage: " + full_name(node);
  if (node.leaf) {
    line += " [OPTIONS] [ITEMS]...";
  } else {
    line += node.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  }
  return line;
}

std::string render_help(const CommandNode& node) {
  std::string out;
  if (!node.about.empty()) {
    out += node.about;
    out += "\n\n";
  }
  out += usage_line(node);
  out += "\n\n";
  if (node.leaf) {
    append_rows(out, "Arguments", {{"[ITEMS]...", ""}});
    out += '\n';
    std::vector<std::pair<std::string, std::string>> rows;
    for (const OptionArgument& option : node.options) {
      std::string left = "--" + option.id;
      if (!option.flag) {
        left += " <" + option.value_name + ">";
        if (option.list) left += "...";
      }
      rows.emplace_back(std::move(left), option.help);
    }
    rows.emplace_back("--help", std::string(help_help));
    append_rows(out, "Options", rows);
  } else {
    std::vector<std::pair<std::string, std::string>> commands;
    for (const CommandNode& sub : node.subcommands) commands.emplace_back(sub.name, sub.about);
    commands.emplace_back("help", std::string(help_command_help));
    append_rows(out, "Commands", commands);
    out += '\n';
    std::vector<std::pair<std::string, std::string>> rows = {{"--help", std::string(help_help)}};
    if (!node.version.empty()) rows.emplace_back("--version", std::string(version_help));
    append_rows(out, "Options", rows);
  }
  if (!node.after_help.empty()) {
    out += '\n';
    out += node.after_help;
    out += '\n';
  }
  return out;
}

std::string render_version(const CommandNode& root) {
  return std::string(program_name) + " " + root.version + "\n";
}

std::string render_parse_error(const CommandNode& node, std::string_view message) {
  std::string out = "error: ";
  out += message;
  out += "\n\n";
  out += usage_line(node);
  out += "\n\nFor more information, try '--help'.\n";
  return out;
}

}  // namespace kelbrin::cli
