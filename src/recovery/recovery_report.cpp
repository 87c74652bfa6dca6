#include "recovery/recovery_report.h"

#include <vector>

#include "migration/migration_errors.h"
#include "recovery/recovery_actions.h"
#include "recovery/recovery_groups.h"
#include "recovery/recovery_methods.h"
#include "recovery/recovery_validation.h"
#include "store/operations.h"

namespace kelbrin::recovery {
namespace {

constexpr std::string_view report_next_action =
    "Use --recovery for per-method commands and --detail --group GROUP_ID for exact ranges. "
    "Source verification failure does not prove target layout change; locator resolution does "
    "not prove reader adaptation or game semantics.";
constexpr std::string_view restart_next_action =
    "Recorded diagnostics came from another engine; restart creates a linked successor and "
    "revalidates them.";
constexpr std::string_view same_engine_next_action = "Recorded operation uses this engine version.";
constexpr std::string_view migration_kind = "migration";

json::Value data_member(const json::Value& data, std::string_view name) {
  const json::Value* value = data.find(name);
  return value != nullptr ? *value : json::Value();
}

std::string_view report_mode(const RecoveryModes& modes) {
  if (modes.group) return "group";
  if (modes.detail) return "detail";
  if (modes.recovery) return "recovery";
  return "summary";
}

json::Value engine_change(const store::PersistentOperation& operation, bool restart_required) {
  json::Array actions;
  if (restart_required) actions.push_back(build_restart_action(operation.id));
  json::Object block;
  block.set("recordedEngine", data_member(operation.data, "engine"));
  block.set("currentEngine", json::Value(migration::engine_version));
  block.set("restartRequired", json::Value(restart_required));
  block.set("actions", json::Value(std::move(actions)));
  block.set("nextAction",
            json::Value(restart_required ? restart_next_action : same_engine_next_action));
  return json::Value(std::move(block));
}

bool names_group(const json::Value& method, std::string_view group_id) {
  const json::Value* ids = method.find("groupIds");
  if (ids == nullptr || !ids->is_array()) return false;
  for (const json::Value& id : ids->as_array()) {
    if (id.is_string() && id.as_string() == group_id) return true;
  }
  return false;
}

}  // namespace

Result<json::Value> build_recovery_report(const store::PersistentOperation& operation,
                                          const RecoveryModes& modes) {
  if (!modes.summary && !modes.recovery && !modes.detail && !modes.group)
    return store::operation_to_json(operation);

  const json::Value& data = operation.data;
  RecoveryGroupMap groups;
  std::vector<json::Value> methods;
  if (const json::Value* remaining = data.find("remaining");
      remaining != nullptr && remaining->is_array()) {
    methods.reserve(remaining->as_array().size());
    for (const json::Value& entry : remaining->as_array()) {
      RecoveryEntryFacts facts = place_in_recovery_group(operation.id, data, entry, groups);
      methods.push_back(build_method_record(facts, entry, data));
    }
  }
  if (modes.group && !groups.contains(*modes.group))
    return fail(error_code::recovery_group_unknown, *modes.group);

  const std::size_t total_groups = groups.size();
  const std::size_t total_methods = methods.size();
  json::Array selected_groups;
  for (auto& [id, group] : groups) {
    if (modes.group && id != *modes.group) continue;
    if (!modes.detail) group.as_object().erase("exactCoverage");
    selected_groups.push_back(std::move(group));
  }
  json::Array selected_methods;
  if (modes.detail || modes.recovery || modes.group) {
    for (json::Value& method : methods) {
      if (modes.group && !names_group(method, *modes.group)) continue;
      selected_methods.push_back(std::move(method));
    }
  }

  const json::Value engine = data_member(data, "engine");
  const bool restart_required =
      operation.kind == migration_kind && engine != json::Value(migration::engine_version);
  rewrite_listed_method_actions(selected_methods, operation.id, restart_required);

  json::Object summary_of_operation;
  summary_of_operation.set("id", json::Value(operation.id));
  summary_of_operation.set("kind", json::Value(operation.kind));
  summary_of_operation.set("state", json::Value(operation.state));
  summary_of_operation.set("fingerprint", json::Value(operation.fingerprint));
  summary_of_operation.set("engine", engine);
  summary_of_operation.set("target", data_member(data, "target"));

  json::Object counts;
  counts.set("totalGroups", json::Value(total_groups));
  counts.set("totalMethods", json::Value(total_methods));
  counts.set("selectedGroups", json::Value(selected_groups.size()));
  counts.set("selectedMethods", json::Value(selected_methods.size()));

  json::Object report;
  report.set("schema", json::Value("kelbrin.recovery-report.v2"));
  report.set("operation", json::Value(std::move(summary_of_operation)));
  report.set("mode", json::Value(report_mode(modes)));
  report.set("home", json::Value());
  report.set("summary", data_member(data, "summary"));
  report.set("performance", data_member(data, "performance"));
  report.set("counts", json::Value(std::move(counts)));
  report.set("groups", json::Value(std::move(selected_groups)));
  report.set("methods", json::Value(std::move(selected_methods)));
  report.set("exactRangesIncluded", json::Value(modes.detail));
  report.set("nextAction", json::Value(report_next_action));
  report.set("engineChange", engine_change(operation, restart_required));
  json::Value result(std::move(report));
  KELBRIN_CHECK(validate_recovery_report(result));
  return result;
}

}  // namespace kelbrin::recovery
