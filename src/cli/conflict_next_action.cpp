#include "cli/conflict_next_action.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/command_line_text.h"
#include "store/store_errors.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view operation_conflict = "OPERATION_CONFLICT";
constexpr std::string_view operation_id_option = "--operation-id";

// Commands whose --operation-id names the operation they create; without
// it they choose the id themselves. (The resume and status commands name
// an existing operation with it instead.)
constexpr std::string_view creating_paths[] = {
    "recipes save",  "recipes migrate", "analyze migrate",    "resolutions run",
    "builds capture", "analyze dump",   "resolutions restart",
};

// Commands that work on a migration, and on a recipe save.
constexpr std::string_view migration_paths[] = {
    "recipes migrate", "analyze migrate", "resolutions run", "resolutions resume", "resolutions restart",
};
constexpr std::string_view save_paths[] = {"recipes save", "recipes resume"};

constexpr std::string_view race_next_action = "another command changed operation ";
constexpr std::string_view race_run_again =
    " while this one worked on it: wait until it has finished, then run this command again";
constexpr std::string_view race_or_resume = ", or carry the operation on with ";

// The command that carries an operation on after another command's
// change, by the family of the command that met it; none for the others.
std::optional<std::vector<std::string>> resume_words(const CommandInvocation& invocation, const std::string& id) {
  std::vector<std::string> words;
  if (std::ranges::find(migration_paths, invocation.path) != std::end(migration_paths)) {
    words = {"resolutions", "resume", id};
  } else if (std::ranges::find(save_paths, invocation.path) != std::end(save_paths)) {
    words = {"recipes", "resume", std::string(operation_id_option), id};
  } else {
    return std::nullopt;
  }
  // The same store and the same form of answer as the command given.
  if (const std::optional<std::string> home = option_value(invocation.options, "home")) {
    words.insert(words.end(), {"--home", *home});
  }
  if (has_flag(invocation.flags, "json")) words.emplace_back("--json");
  return words;
}

// Another command wrote the operation while this one worked on it: wait
// for it and run this again, or carry the operation on by its id.
Error with_race_next_action(Error error, const CommandInvocation& invocation) {
  const json::Value* id = error.details.is_object() ? error.details.find("operationId") : nullptr;
  if (id == nullptr || !id->is_string() || error.details.find("nextAction") != nullptr) return error;
  const std::string operation = id->as_string();
  std::string action = std::string(race_next_action) + operation + std::string(race_run_again);
  if (const std::optional<std::vector<std::string>> words = resume_words(invocation, operation)) {
    const std::string resume = platform::command_line_text(*words);
    action += std::string(race_or_resume) + resume;
    error.details.as_object().set("argv", platform::command_words_to_json(*words));
  }
  error.details.as_object().set("nextAction", json::Value(std::move(action)));
  return error;
}

}  // namespace

Error with_conflict_next_action(Error error, const CommandInvocation& invocation,
                                std::span<const std::string> arguments) {
  if (error.code != operation_conflict) return error;
  if (error.message == store::message::operation_changed) return with_race_next_action(std::move(error), invocation);
  if (!error.details.is_null()) return error;
  if (std::ranges::find(creating_paths, invocation.path) == std::end(creating_paths)) return error;
  const std::optional<std::string> id = option_value(invocation.options, "operation-id");
  if (!id) return error;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == operation_id_option) {
      ++i;  // and its value
      continue;
    }
    if (word.starts_with(std::string(operation_id_option) + "=")) continue;
    words.push_back(word);
  }
  return error_with_details(std::move(error), json::make_object({{"operationId", json::Value(*id)},
                                                                 {"nextAction", json::Value(platform::command_line_text(words))},
                                                                 {"argv", platform::command_words_to_json(words)}}));
}

}  // namespace kelbrin::cli
