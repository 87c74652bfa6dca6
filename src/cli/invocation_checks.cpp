#include "cli/invocation_checks.h"

#include <algorithm>
#include <string>

#include "recipes/reader_errors.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view placeholder_path_to_write = "the path of the file to write";

// What a module file's placeholder ("<path of NAME>") stands for.
constexpr std::string_view module_path_replacement = "the path of that module's file on disk";

// Every placeholder of a next action, a hint or a help text.
constexpr ValuePlaceholder next_action_placeholders[] = {
    {recipes::reader_message::target_build_placeholder,
     "the build key of the target executable, PRODUCT@VERSION (the --build its builds import or "
     "builds capture was given)"},
    {recipes::reader_message::target_exe_placeholder, "the path of the target executable file"},
    {"<recipe-id>", "the recipe's id (recipes list shows them)"},
    {"<revision>", "the recipe revision number (recipes show ID lists them)"},
    {"<id>", "the id the answer or recipes list shows"},
    {"<record-id>", "the id of the record (regressions list shows them)"},
    {"<case>", "the id of a regression case (regressions list shows them)"},
    {"<group-id>", "the id of a request group (resolutions status shows them)"},
    {"<source-manifest.json>", "the path of the source build's runtime-capture manifest.json"},
    {"<target-manifest.json>", "the path of the target build's runtime-capture manifest.json"},
    {"<regression-case.json>", "the path of a regression case document"},
    {"<candidate-recipe.json>", "the path of a candidate recipe document"},
    {"<candidate.mjs>", "the path of a candidate JS reader"},
    {"<new-recording.json>", placeholder_path_to_write},
    {"<file>", "the path of the file to convert"},
    {"<old-file>", "the path of the file to convert"},
    {"<new-file>", placeholder_path_to_write},
    {"<current-profile>", placeholder_path_to_write},
    {"<current-fixture>", placeholder_path_to_write},
    {"<current-recording>", placeholder_path_to_write},
    {"<output>", "the path of the converted file"},
    {"<kind>", "a document kind (templates list shows them)"},
    {"<path>", "a command path such as \"recipes save\""},
    {"<type>", "a value type such as u32, i64 or f32"},
    {"<address>", "an address in hexadecimal, such as 0x1400010a0"},
    {"<value>", "the value to look for"},
};

// Commands that take a fixed most of positional words; the others are not listed.
struct ItemLimit {
  std::string_view path;
  std::size_t most;
};
constexpr ItemLimit item_limits[] = {
    {"describe", 1},          {"doctor", 0},           {"targets", 0},
    {"skill install", 0},     {"skill status", 0},     {"templates list", 0},
    {"templates schema", 0},  {"templates show", 1},   {"templates write", 1},
    {"target", 0},            {"memory read", 0},      {"memory regions", 0},
    {"memory find", 0},       {"memory scan", 0},      {"memory chain", 0},
    {"memory refine", 0},     {"memory pointers", 0},  {"memory snapshot", 0},
    {"memory sample", 0},     {"memory structured", 0}, {"memory diff", 0},
    {"home show", 0},         {"home set", 1},         {"home migrate", 1},
    {"home recover", 1},      {"home migration-status", 1},
};

Error placeholder_error(std::string where, json::Member located, const ValuePlaceholder& placeholder) {
  return error_with_details(
      new_error(error_code::argument_invalid,
                where + " holds the placeholder " + std::string(placeholder.text) +
                    " as printed; put " + std::string(placeholder.replace_with) + " there"),
      json::make_object({std::move(located),
                         {"placeholder", json::Value(placeholder.text)},
                         {"replaceWith", json::Value(placeholder.replace_with)}}));
}

}  // namespace

std::optional<ValuePlaceholder> placeholder_in(std::string_view value) {
  const auto find = [](std::string_view text) -> std::optional<ValuePlaceholder> {
    for (const ValuePlaceholder& p : next_action_placeholders)
      if (p.text == text) return p;
    if (text.starts_with(recipes::reader_message::module_path_placeholder_prefix) && text.ends_with('>'))
      return ValuePlaceholder{text, module_path_replacement};
    return std::nullopt;
  };
  if (std::optional<ValuePlaceholder> whole = find(value)) return whole;
  const std::size_t equals = value.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return find(value.substr(equals + 1));
}

std::optional<std::size_t> most_items(std::string_view path) {
  for (const ItemLimit& limit : item_limits)
    if (limit.path == path) return limit.most;
  return std::nullopt;
}

Result<void> check_invocation_words(const CommandInvocation& invocation) {
  for (const auto& [id, values] : invocation.options) {
    for (const std::string& value : values) {
      if (std::optional<ValuePlaceholder> p = placeholder_in(value))
        return fail(placeholder_error("--" + id, {"option", json::Value(id)}, *p));
    }
  }
  for (std::size_t i = 0; i < invocation.items.size(); ++i) {
    if (std::optional<ValuePlaceholder> p = placeholder_in(invocation.items[i])) {
      return fail(placeholder_error("argument " + std::to_string(i + 1), {"item", json::Value(i + 1)}, *p));
    }
  }
  const std::optional<std::size_t> most = most_items(invocation.path);
  if (most && invocation.items.size() > *most) {
    json::Array items;
    for (const std::string& item : invocation.items) items.emplace_back(item);
    const std::string takes = *most == 0 ? "takes no positional argument"
                                         : "takes at most " + std::to_string(*most) + " positional argument" +
                                               (*most == 1 ? "" : "s");
    return fail(error_with_details(
        new_error(error_code::argument_invalid, invocation.path + " " + takes + "; unexpected '" +
                                                    invocation.items[*most] + "'"),
        json::make_object({{"items", json::Value(std::move(items))}, {"mostItems", json::Value(*most)}})));
  }
  return {};
}

}  // namespace kelbrin::cli
