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

// The commands that read positional words, and how many at most (none:
// any number); every other command reads none.
struct ItemLimit {
  std::string_view path;
  std::optional<std::size_t> most;
};
constexpr std::optional<std::size_t> any_number = std::nullopt;
constexpr ItemLimit item_limits[] = {
    {"describe", 1},
    {"query", 1},
    {"observe", 1},
    {"templates show", 1},
    {"templates write", 1},
    {"profiles show", 1},
    {"profiles lint", 1},
    {"profiles compile", 1},
    {"profiles plan", 1},
    {"profiles test", 1},
    {"profiles replay", 1},
    {"memory exec", 1},
    {"home set", 1},
    {"home migrate", 1},
    {"home recover", 1},
    {"home migration-status", 1},
    {"builds import", 1},
    {"builds ensure", 1},
    {"assets budget", 1},
    {"assets encoding", 1},
    {"assets compress", 1},
    {"assets import", 1},
    {"assets materialize", 2},
    {"recipes save", 1},
    {"recipes finalize", 1},
    {"recipes history", 1},
    {"recipes confirm", 1},
    {"recipes negative", 1},
    {"recipes verify-location", 1},
    {"recipes run", 1},
    {"recipes show", 1},
    {"recipes delete", 1},
    {"recipes resume", 1},
    {"recipes import", 1},
    {"recipes export", 2},
    {"recipes bindings-draft", 1},
    {"recipes migrate-status", 1},
    {"recipes migrate", any_number},
    {"analyze migrate", any_number},
    {"analyze resolve", 1},
    {"analyze relocate", 1},
    {"analyze replay", 1},
    {"analyze verify", 1},
    {"analyze retarget", 1},
    {"analyze matches import", 1},
    {"analyze matches recover", 1},
    {"resolutions run", any_number},
    {"resolutions restart", any_number},
    {"resolutions status", 1},
    {"resolutions resume", 1},
    {"capabilities search", 1},
    {"bundles save", any_number},
    {"bundles bind", any_number},
    {"bundles audit", 1},
    {"bundles export", 1},
    {"investigations start", 1},
    {"investigations status", 1},
    {"investigations import", 1},
    {"investigations attach", 1},
    {"investigations verify", 1},
    {"investigations select", 1},
    {"investigations request", 1},
    {"investigations complete", 1},
    {"investigations request-state", 1},
    {"regressions add", any_number},
    {"regressions run", any_number},
    {"regressions list", any_number},
    {"regressions delete", any_number},
};

constexpr std::string_view unread_word_action =
    "a value that holds spaces (such as a path) is cut at each space unless it is quoted: quote it; "
    "or drop the words the command does not read";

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
  return 0;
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
        json::make_object({{"items", json::Value(std::move(items))},
                           {"mostItems", json::Value(*most)},
                           {"nextAction", json::Value(unread_word_action)}})));
  }
  return {};
}

}  // namespace kelbrin::cli
