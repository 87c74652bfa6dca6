#include "cli/conflict_next_action.h"

#include <algorithm>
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

}  // namespace

Error with_conflict_next_action(Error error, const CommandInvocation& invocation,
                                std::span<const std::string> arguments) {
  if (error.code != operation_conflict || !error.details.is_null()) return error;
  // A concurrent writer is no binding of the id: the same command again is the step.
  if (error.message == store::message::operation_changed) return error;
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
