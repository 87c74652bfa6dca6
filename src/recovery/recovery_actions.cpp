#include "recovery/recovery_actions.h"

#include <initializer_list>

#include "migration/source_closure.h"

namespace kelbrin::recovery {
namespace {

constexpr std::string_view status_purpose = "inspect the persisted diagnostic";
constexpr std::string_view source_resume_purpose =
    "select explicit source evidence after confirming its exact build, module and capture";
constexpr std::string_view target_resume_purpose = "select exact target evidence";
constexpr std::string_view restart_purpose =
    "create a current-engine successor and recompute recorded diagnostics";
constexpr std::string_view source_manifest_placeholder = "<source-manifest.json>";
constexpr std::string_view target_manifest_placeholder = "<target-manifest.json>";

json::Value words(std::initializer_list<std::string_view> list) {
  json::Array out;
  out.reserve(list.size());
  for (std::string_view word : list) out.emplace_back(word);
  return json::Value(std::move(out));
}

json::Value action(std::string_view command, std::string_view argv_member, json::Value argv,
                   std::string_view purpose) {
  json::Object record;
  record.set("command", json::Value(command));
  record.set(std::string(argv_member), std::move(argv));
  record.set("purpose", json::Value(purpose));
  return json::Value(std::move(record));
}

json::Value source_manifest_required_inputs(const json::Value* declared_method) {
  json::Array inputs;
  if (declared_method == nullptr) return json::Value(std::move(inputs));
  auto closure = migration::resolve_source_input_closure(*declared_method);
  if (!closure) return json::Value(std::move(inputs));  // an unresolvable closure lists nothing
  for (const migration::SourceClosureEntry& entry : *closure) {
    json::Object input;
    input.set("kind", json::Value("source-manifest"));
    input.set("file", json::Value(entry.file));
    input.set("sha256", entry.expectedSha256 ? json::Value(*entry.expectedSha256) : json::Value());
    inputs.emplace_back(std::move(input));
  }
  return json::Value(std::move(inputs));
}

// argv (or argvTemplate) names `verb` of this operation: "resolutions", verb, OPID, ...
bool names_operation_command(const json::Value* argv, std::string_view verb,
                             std::string_view operation_id) {
  if (argv == nullptr || !argv->is_array() || argv->as_array().size() < 3) return false;
  const json::Array& list = argv->as_array();
  return list[0] == json::Value("resolutions") && list[1] == json::Value(verb) &&
         list[2] == json::Value(operation_id);
}

void rewrite_action(json::Value& action, std::string_view operation_id, bool restart_required,
                    const json::Value& group_id) {
  if (!action.is_object()) return;
  if (restart_required) {
    for (std::string_view member : {"argv", "argvTemplate"}) {
      json::Value* argv = action.find(member);
      if (!names_operation_command(argv, "resume", operation_id)) continue;
      argv->as_array()[1] = json::Value("restart");
      action.as_object().set("command", json::Value("resolutions restart"));
    }
  }
  json::Value* argv = action.find("argv");
  if (names_operation_command(argv, "status", operation_id)) {
    json::Array& list = argv->as_array();
    list.emplace_back("--recovery");
    list.emplace_back("--group");
    list.push_back(group_id);
  }
}

}  // namespace

json::Value build_fallback_recovery(std::string_view operation_id, std::string_view recipe_id,
                                    const std::optional<std::string>& method_id,
                                    std::string_view stage, const json::Value* manifest,
                                    const json::Value* declared_method) {
  json::Array actions;
  actions.push_back(action("resolutions status", "argv",
                           words({"resolutions", "status", operation_id}), status_purpose));
  if (method_id && stage == "source") {
    const std::string selection =
        std::string(recipe_id) + ":" + *method_id + "=" + std::string(source_manifest_placeholder);
    actions.push_back(
        action("resolutions resume", "argvTemplate",
               words({"resolutions", "resume", operation_id, "--source-manifest", selection}),
               source_resume_purpose));
  } else if (method_id && stage == "target") {
    actions.push_back(action("resolutions resume", "argvTemplate",
                             words({"resolutions", "resume", operation_id, "--target-manifest",
                                    target_manifest_placeholder}),
                             target_resume_purpose));
  }
  const json::Value* build = manifest != nullptr ? manifest->find("build") : nullptr;
  json::Object recovery;
  recovery.set("sourceIdentity", build != nullptr ? *build : json::Value());
  recovery.set("requiredInputs", source_manifest_required_inputs(declared_method));
  recovery.set("actions", json::Value(std::move(actions)));
  recovery.set("verificationQuestion", json::Value(fallback_verification_question));
  return json::Value(std::move(recovery));
}

json::Value build_restart_action(std::string_view operation_id) {
  return action("resolutions restart", "argv", words({"resolutions", "restart", operation_id}),
                restart_purpose);
}

void rewrite_listed_method_actions(json::Array& methods, std::string_view operation_id,
                                   bool restart_required) {
  for (json::Value& method : methods) {
    json::Value* actions = method.find("actions");
    if (actions == nullptr || !actions->is_array()) continue;
    const json::Value* group_ids = method.find("groupIds");
    json::Value group_id;
    if (group_ids != nullptr && group_ids->is_array() && !group_ids->as_array().empty()) {
      group_id = group_ids->as_array().front();
    }
    for (json::Value& each : actions->as_array())
      rewrite_action(each, operation_id, restart_required, group_id);
  }
}

}  // namespace kelbrin::recovery
