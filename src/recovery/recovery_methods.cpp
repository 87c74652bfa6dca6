#include "recovery/recovery_methods.h"

#include "migration/step_diagnostics.h"
#include "recovery/recovery_evidence.h"
#include "recovery/recovery_reader_inputs.h"
#include "recovery/text_member_internal.h"

namespace kelbrin::recovery {
namespace {

constexpr std::string_view source_code_prefix = "SOURCE_";

json::Value copy_or_null(const json::Value* value, std::string_view name) {
  const json::Value* member = value != nullptr ? value->find(name) : nullptr;
  return member != nullptr ? *member : json::Value();
}

constexpr std::string_view external_required_code = "EXTERNAL_ANALYSIS_REQUIRED";

// The tools the method's external steps ask for ("ida 9.0, ghidra"), as
// the operation's recipes hold them; empty when none names one.
std::string external_tools(const json::Value& data, std::string_view recipe_id, std::string_view method_id) {
  const json::Value* recipes = data.find("recipes");
  if (recipes == nullptr || !recipes->is_array()) return {};
  for (const json::Value& manifest : recipes->as_array()) {
    const json::Value* recipe = manifest.find("recipe");
    const std::string* id = text_member(recipe, "id");
    const json::Value* methods = recipe != nullptr ? recipe->find("methods") : nullptr;
    if (id == nullptr || *id != recipe_id || methods == nullptr || !methods->is_array()) continue;
    for (const json::Value& method : methods->as_array()) {
      const std::string* mid = text_member(&method, "id");
      const json::Value* steps = method.find("steps");
      if (mid == nullptr || *mid != method_id || steps == nullptr || !steps->is_array()) continue;
      std::string tools;
      for (const json::Value& step : steps->as_array()) {
        const std::string* kind = text_member(&step, "kind");
        const json::Value* asked = step.find("method");
        const std::string* tool = text_member(asked, "tool");
        if (kind == nullptr || *kind != "external" || tool == nullptr) continue;
        if (!tools.empty()) tools += ", ";
        tools += *tool;
        if (const std::string* version = text_member(asked, "toolVersion")) tools += " " + *version;
      }
      return tools;
    }
  }
  return {};
}

// The stored next action of a method waiting for outside analysis, with
// the tool its own external steps ask for: the request's fixed execution
// text names one tool for every method.
json::Value method_next_action(const RecoveryEntryFacts& facts, const json::Value* details, const json::Value& data) {
  json::Value next = copy_or_null(details, "nextAction");
  if (facts.code != external_required_code || !facts.method_id || !next.is_string()) return next;
  const std::string tools = external_tools(data, facts.recipe_id, *facts.method_id);
  if (tools.empty()) return next;
  return json::Value(next.as_string() + " The method's external step asks for " + tools +
                     ": answer the request's query with that tool and repeat its tool, toolVersion and "
                     "analysisConfig in the result.");
}

}  // namespace

const json::Value* stored_recovery(const json::Value& entry) {
  const json::Value* details = entry.find("details");
  const json::Value* recovery = details != nullptr ? details->find("recovery") : nullptr;
  return recovery != nullptr && recovery->is_object() ? recovery : nullptr;
}

RecoveryEntryFacts derive_entry_identity(const json::Value& entry) {
  const json::Value* details = entry.find("details");
  const json::Value* stored = stored_recovery(entry);
  RecoveryEntryFacts facts;
  if (const std::string* recipe = text_member(&entry, "recipe")) {
    facts.recipe_id = *recipe;
  } else if (const std::string* stored_recipe = text_member(stored, "recipeId")) {
    facts.recipe_id = *stored_recipe;
  }
  if (const std::string* method = text_member(&entry, "method")) {
    facts.method_id = *method;
  } else if (const std::string* stored_method = text_member(stored, "methodId")) {
    facts.method_id = *stored_method;
  }
  const json::Value* error = details != nullptr ? details->find("error") : nullptr;
  if (const std::string* code = text_member(error, "code")) {
    facts.code = *code;
  } else if (const std::string* details_code = text_member(details, "code")) {
    facts.code = *details_code;
  } else if (const std::string* entry_code = text_member(&entry, "code")) {
    facts.code = *entry_code;
  } else {
    facts.code = method_unresolved_code;
  }
  if (const std::string* stage = text_member(details, "stage")) {
    facts.stage = *stage;
  } else if (const std::string* stored_stage = text_member(stored, "stage")) {
    facts.stage = *stored_stage;
  } else {
    facts.stage = facts.code.starts_with(source_code_prefix) ? "source" : "method";
  }
  return facts;
}

std::string method_evidence_pointer(const json::Value& recovery, std::string_view recipe_id,
                                    const std::optional<std::string>& method_id, std::string_view code) {
  // A stored text that is no absolute pointer into the document is not used.
  const std::string* stored = text_member(&recovery, "evidencePointer");
  if (stored != nullptr && stored->starts_with('/')) return *stored;
  // Unresolved dependencies and changed conditions have no step record: the
  // run keeps their details in the recipe's binding record.
  const std::string binding = "/data/bindings/" + migration::escape_pointer_token(recipe_id);
  if (code == "DEPENDENCY_MISSING" && method_id) {
    return binding + "/methods/" + migration::escape_pointer_token(*method_id);
  }
  if (code == "ALGORITHM_CONDITION_CHANGED") return binding + "/applicability";
  if (method_id) {
    return "/data/steps/" +
           migration::escape_pointer_token(std::string(recipe_id) + ":" + *method_id) + "/result";
  }
  return binding + "/readerReadiness";
}

json::Value build_method_record(const RecoveryEntryFacts& facts, const json::Value& entry,
                                const json::Value& data) {
  const json::Value* details = entry.find("details");
  const RecoveryMethodFacts reader_facts{facts.recipe_id, facts.method_id, facts.stage};
  // The issues live in the source verification when there is one.
  const json::Value* holder = details;
  if (details != nullptr && details->find("source") != nullptr) holder = details->find("source");
  const json::Value* actions = facts.recovery.find("actions");

  json::Object record;
  record.set("recipeId", json::Value(facts.recipe_id));
  record.set("methodId", facts.method_id ? json::Value(*facts.method_id) : json::Value());
  record.set("stage", json::Value(facts.stage));
  record.set("code", json::Value(facts.code));
  record.set("groupIds", json::Value(json::Array{json::Value(facts.group_id)}));
  record.set("affectedFields", recovery_affected_fields(reader_facts, entry, data));
  record.set("candidateReaderFields", recovery_candidate_reader_fields(reader_facts, entry, data));
  record.set("unboundReaderInputs", recovery_unbound_reader_inputs(reader_facts, entry, data));
  record.set("targetAnalysisAttempted", copy_or_null(details, "targetAnalysisAttempted"));
  record.set("evidencePointer", json::Value(facts.evidence_pointer));
  record.set("issueSummary", build_issue_summary(copy_or_null(holder, "issues")));
  // Stored actions that are not a list are reported as none, so that the
  // commands of every listed method can be rewritten.
  record.set("actions",
             actions != nullptr && actions->is_array() ? *actions : json::Value(json::Array{}));
  record.set("verificationQuestion", copy_or_null(&facts.recovery, "verificationQuestion"));
  record.set("nextAction", method_next_action(facts, details, data));
  return json::Value(std::move(record));
}

}  // namespace kelbrin::recovery
