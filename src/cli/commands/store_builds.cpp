// The build listings: retained build records and their import operations.
#include "cli/commands/store_commands.h"
#include "store/operations.h"
#include "store/revisions.h"
#include "store/store_values.h"

namespace kelbrin::cli {
namespace {

Result<json::Value> builds_value(const store::Store& store) {
  KELBRIN_TRY(std::vector<store::StoredRecord> builds, store::list_records(store, build_kind));
  return store::stored_records_to_value(builds);
}

}  // namespace

Result<json::Value> run_builds_list(const CommandInvocation&, const store::Store& store) {
  KELBRIN_TRY(json::Value builds, builds_value(store));
  json::Object result;
  result.set("builds", std::move(builds));
  return json::Value(std::move(result));
}

Result<json::Value> run_builds_status(const CommandInvocation& invocation, const store::Store& store) {
  if (auto id = option_value(invocation.options, "id")) {
    KELBRIN_TRY(store::StoredRecord record, store::read_record(store, build_kind, *id));
    return store::stored_record_to_value(record);
  }
  KELBRIN_TRY(json::Value builds, builds_value(store));
  KELBRIN_TRY(std::vector<store::PersistentOperation> operations,
              store::list_operations(store, build_import_kind));
  json::Array pending;
  for (const store::PersistentOperation& operation : operations) {
    pending.push_back(store::operation_to_json(operation));
  }
  json::Object result;
  result.set("builds", std::move(builds));
  result.set("pending", json::Value(std::move(pending)));
  return json::Value(std::move(result));
}

}  // namespace kelbrin::cli
