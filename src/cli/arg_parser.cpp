#include "cli/arg_parser.h"

#include "cli/help_text.h"

namespace kelbrin::cli {
namespace {

std::unexpected<ParseStop> stop(ParseStopKind kind, std::string text) {
  return std::unexpected<ParseStop>(ParseStop{kind, std::move(text)});
}

std::unexpected<ParseStop> error_stop(const CommandNode& node, std::string_view message) {
  return stop(ParseStopKind::error, render_parse_error(node, message));
}

std::string quoted(std::string_view word) { return "'" + std::string(word) + "'"; }
// Where <iomanip> is seen, std::quoted would take a std::string argument.
std::string quoted(const std::string& word) { return quoted(std::string_view(word)); }

const OptionArgument* find_option(const CommandNode& leaf, std::string_view id) {
  for (const OptionArgument& option : leaf.options) {
    if (option.id == id) return &option;
  }
  return nullptr;
}

std::string option_label(const OptionArgument& option) {
  std::string label = "--" + option.id;
  if (!option.flag) label += " <" + option.value_name + ">";
  if (option.list) label += "...";
  return label;
}

// `help [names...]` at a group: the help of the node the names lead to.
std::expected<ParsedCommandLine, ParseStop> help_command(const CommandNode& group,
                                                         std::span<const std::string> names) {
  const CommandNode* node = &group;
  for (const std::string& name : names) {
    const CommandNode* next = node->leaf ? nullptr : node->find_subcommand(name);
    if (next == nullptr) {
      return error_stop(*node, "unrecognized subcommand " + quoted(name));
    }
    node = next;
  }
  return stop(ParseStopKind::help, render_help(*node));
}

std::expected<ParsedCommandLine, ParseStop> parse_leaf(const CommandNode& leaf,
                                                       std::span<const std::string> words) {
  ParsedCommandLine parsed;
  parsed.path = leaf.path;
  bool only_items = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (only_items || word == "-" || !word.starts_with("-") || is_negative_number(word)) {
      parsed.items.push_back(word);
      continue;
    }
    if (word == "--") {
      only_items = true;
      continue;
    }
    if (!word.starts_with("--")) {
      return error_stop(leaf, "unexpected argument " + quoted(word) + " found");
    }
    std::string_view body = std::string_view(word).substr(2);
    std::size_t equals = body.find('=');
    std::string_view id = body.substr(0, equals);
    if (id == "help" && equals == std::string_view::npos) {
      return stop(ParseStopKind::help, render_help(leaf));
    }
    const OptionArgument* option = find_option(leaf, id);
    if (option == nullptr) {
      return error_stop(leaf, "unexpected argument " + quoted("--" + std::string(id)) + " found");
    }
    if (option->flag) {
      if (equals != std::string_view::npos) {
        return error_stop(leaf, "unexpected value " + quoted(body.substr(equals + 1)) + " for " +
                                    quoted(option_label(*option)) +
                                    " found; no more "
                                    "were expected");
      }
      parsed.flags.insert(option->id);
      continue;
    }
    std::vector<std::string>& values = parsed.values[option->id];
    if (equals != std::string_view::npos) {
      values.emplace_back(body.substr(equals + 1));
      continue;
    }
    if (!option->list) {
      if (i + 1 >= words.size()) {
        return error_stop(leaf, "a value is required for " + quoted(option_label(*option)) +
                                    " but none was supplied");
      }
      values.push_back(words[++i]);
      continue;
    }
    std::size_t taken = 0;
    while (i + 1 < words.size()) {
      const std::string& next = words[i + 1];
      // Only an option word ends the list: "-8", "-0x10" and "-" are values.
      if (next.starts_with("--")) break;
      values.push_back(next);
      ++i;
      ++taken;
    }
    if (taken == 0) {
      return error_stop(leaf, "a value is required for " + quoted(option_label(*option)) +
                                  " but none was supplied");
    }
  }
  return parsed;
}

}  // namespace

bool is_negative_number(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return false;
  if (word.size() > 3 && word[1] == '0' && (word[2] == 'x' || word[2] == 'X')) {
    return word.find_first_not_of("0123456789abcdefABCDEF", 3) == std::string_view::npos;
  }
  std::size_t i = 1;
  bool digits = false;
  bool point = false;
  for (; i < word.size(); ++i) {
    char c = word[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i == word.size()) return true;
  if (word[i] != 'e' && word[i] != 'E') return false;
  ++i;
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
  if (i == word.size()) return false;
  for (; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return false;
  }
  return true;
}

std::expected<ParsedCommandLine, ParseStop> parse_command_line(
    const CommandNode& root, std::span<const std::string> arguments) {
  if (arguments.empty() && root.help_when_no_arguments) {
    return stop(ParseStopKind::error, render_help(root));
  }
  const CommandNode* node = &root;
  std::size_t i = 0;
  while (!node->leaf) {
    if (i >= arguments.size()) {
      if (!node->subcommand_required) {
        ParsedCommandLine parsed;
        parsed.path = node->path;
        return parsed;
      }
      std::string name = node->path.empty() ? root.name : root.name + " " + node->path;
      return error_stop(*node, "'" + name + "' requires a subcommand but one was not provided");
    }
    const std::string& word = arguments[i];
    if (word == "--help") return stop(ParseStopKind::help, render_help(*node));
    if (word == "--version" && !node->version.empty()) {
      return stop(ParseStopKind::version, render_version(*node));
    }
    if (word == "help") return help_command(*node, arguments.subspan(i + 1));
    if (word.starts_with("-")) {
      return error_stop(*node, "unexpected argument " + quoted(word) + " found");
    }
    const CommandNode* next = node->find_subcommand(word);
    if (next == nullptr) return error_stop(*node, "unrecognized subcommand " + quoted(word));
    node = next;
    ++i;
  }
  return parse_leaf(*node, arguments.subspan(i));
}

}  // namespace kelbrin::cli
