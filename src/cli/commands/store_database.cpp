// Where the index is and what it holds, and how the mutation lock works.
#include "cli/commands/store_commands.h"
#include "store/revisions.h"
#include "store/store_values.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view lock_mechanism = "OS advisory exclusive file lock";
constexpr std::string_view lock_crash_recovery = "The OS releases ownership when a process exits";

}  // namespace

Result<json::Value> run_database_status(const CommandInvocation&, const store::Store& store) {
  KELBRIN_TRY(json::Value home, store::path_to_value(store.root()));
  KELBRIN_TRY(json::Value index, store::path_to_value(store.path(store::layout::index)));
  KELBRIN_TRY(std::uint64_t recipes, store::count_recipes(store));
  KELBRIN_TRY(std::vector<store::StoredRecord> records, store::list_records(store, std::nullopt));
  json::Object result;
  result.set("home", std::move(home));
  result.set("index", std::move(index));
  result.set("rebuildable", true);
  result.set("recipes", recipes);
  result.set("records", static_cast<std::uint64_t>(records.size()));
  return json::Value(std::move(result));
}

Result<json::Value> run_lock_status(const CommandInvocation&, const store::Store& store) {
  KELBRIN_TRY(json::Value file, store::path_to_value(store.path(store::layout::mutation_lock)));
  json::Object result;
  result.set("file", std::move(file));
  result.set("mechanism", std::string(lock_mechanism));
  result.set("crashRecovery", std::string(lock_crash_recovery));
  return json::Value(std::move(result));
}

}  // namespace kelbrin::cli
