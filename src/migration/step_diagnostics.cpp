#include "migration/step_diagnostics.h"

#include <algorithm>
#include <map>
#include <array>
#include <cctype>
#include <vector>

#include "analysis/locator/function_extent.h"
#include "analysis/locator/locator_resolution.h"
#include "core/sha256.h"
#include "json/identity_records.h"
#include "json/writer.h"
#include "migration/answer_conflicts.h"
#include "migration/json_reading_internal.h"
#include "migration/source_closure.h"
#include "platform/files.h"
#include "store/asset_refs.h"
#include "store/recipe_manifest.h"

namespace kelbrin::migration {
namespace {

constexpr std::size_t recovery_id_digest_chars = 24;

constexpr std::string_view summary_note =
    "Native methods locate directly in target inputs. Archived source captures are provenance, not a replay "
    "prerequisite. Location completion does not establish runtime semantics. missingFiles covers archival "
    "files; requests covers external analysis; recovery contains per-method next actions.";

constexpr std::string_view extent_question =
    "Is the answered function the one the method was captured in, though its size changed?";
constexpr std::string_view body_moved_question =
    "Does the method mean the thin wrapper that keeps the function's entry, or the callee that holds its body now?";

struct Diagnosis {
  std::string_view question;
  std::string_view next_action;
};

bool one_of(std::string_view code, std::initializer_list<std::string_view> codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

bool manifest_restore_code(std::string_view code) {
  return one_of(code, {"INPUT_ASSET_MISSING", "SOURCE_CAPTURE_INPUT_REQUIRED", "SOURCE_MANIFEST_HASH_REQUIRED"});
}

// The question and next action of a code at a stage.
Diagnosis diagnosis_of(std::string_view code, std::string_view stage) {
  if (manifest_restore_code(code) && stage == "source") {
    return {"Can the exact recorded source manifest and its declared hashes be loaded from the retained closure?",
            "Supply the recorded manifest with --source-manifest and resume; this restores the operation input "
            "closure without rewriting the recipe."};
  }
  if (one_of(code, {"SOURCE_METHOD_CHANGED", "SOURCE_LOCATION_CHANGED"})) {
    return {"Why does complete source-method verification disagree with the recorded source value or location?",
            "Inspect and correct the source method or its retained provenance before target migration; this "
            "result does not describe a target layout change."};
  }
  if (code == "SOURCE_METHOD_AMBIGUOUS") {
    return {"Which source candidate satisfies the recorded method's full identity and extraction conditions?",
            "Inspect the reported source competitors and strengthen the method with evidence; do not select the "
            "old value merely because it is among the candidates."};
  }
  if (code == "SOURCE_METHOD_NO_MATCH") {
    return {"Does the recorded method reproduce on its intended source bytes, and are disk/runtime differences "
            "responsible for this source no-match?",
            "Inspect the exact source window and compare disk/runtime with analyze map. If the intended runtime "
            "source was omitted, select it explicitly with recipe-id:method-id=path before changing the method."};
  }
  if (one_of(code, {"SOURCE_SEARCH_TRUNCATED", "SOURCE_PROOF_INCOMPLETE", "SOURCE_COVERAGE_INCOMPLETE"})) {
    return {"Does the source evidence cover the method's entire declared competition domain and validate its "
            "candidates?",
            "Supply source evidence for the reported gaps or unresolved proof. An observed expected value does not "
            "remove unexamined competitors; target analysis has not started."};
  }
  if (code == answer_conflict_code) return {answer_conflict_text::question, answer_conflict_text::next_action};
  if (code == answer_dependency_code) {
    return {answer_conflict_text::dependency_question, answer_conflict_text::dependency_next_action};
  }
  if (code == "TARGET_METHOD_AMBIGUOUS") {
    return {"Which target candidate satisfies additional stable locator conditions?",
            "Inspect the reported target candidates and strengthen the locator with verifiable context; an old RVA "
            "does not select a new-build candidate."};
  }
  if (code == "TARGET_METHOD_NO_MATCH") {
    return {"Does the saved locator match any bytes in the fully examined target domain?",
            "Inspect the target binary and the saved locator's pattern and extraction rules. Revise the locator "
            "using static evidence when the pattern no longer matches."};
  }
  if (code == "EXTERNAL_ANALYSIS_REQUIRED") {
    return {"Does the external result satisfy the saved request's exact input identities and competition proof?",
            "Read the saved external request, import its evidence-backed result with resolutions import-result, "
            "then resume."};
  }
  if (code == "BINARY_RECIPE_NOT_FINALIZED") {
    return {"Has this immutable method passed full-domain verification against the confirmed B disk output?",
            "Finalize the saved B disk recipe once with recipes finalize, then resume target analysis; old runtime "
            "captures are not replay prerequisites."};
  }
  if (stage == "target") {
    return {"Do the supplied target inputs cover the declared search domain and produce one validated result?",
            "Inspect target issues and input coverage; supply the appropriate --target-manifest to resume without "
            "replacing missing runtime bytes with disk bytes."};
  }
  return {"What exact input or method condition prevents this step from completing?",
          "Resolve the reported condition for this method, then resume the operation."};
}



// The first issue of the step with `code`, or null.
const json::Value* first_issue_with(const json::Value& step, std::string_view code) {
  const json::Value* issues = step.find("issues");
  if (issues == nullptr || !issues->is_array()) return nullptr;
  for (const json::Value& issue : issues->as_array()) {
    const std::string* c = string_member(issue, "code");
    if (c != nullptr && *c == code) return &issue;
  }
  return nullptr;
}

bool is_regular_file(std::string_view path) {
  auto attributes = platform::file_attributes(path, platform::LinkMode::follow);
  return attributes && *attributes && (*attributes)->kind == platform::FileKind::regular;
}

bool retained_hash_exists(const store::Store& store, const std::optional<std::string>& sha256) {
  if (!sha256) return false;
  auto path = store::asset_path(store, *sha256);
  return path && is_regular_file(*path);
}

std::string step_code(const json::Value& step) {
  if (const json::Value* error = step.find("error")) {
    if (const std::string* code = string_member(*error, "code")) return *code;
  }
  if (const std::string* code = string_member(step, "code")) return *code;
  const json::Value* issues = step.find("issues");
  if (issues && issues->is_array() && !issues->as_array().empty()) {
    if (const std::string* code = string_member(issues->as_array().front(), "code")) return *code;
  }
  return "METHOD_UNRESOLVED";
}

json::Value words(std::initializer_list<std::string_view> list, std::vector<std::string> more = {}) {
  json::Array out;
  for (std::string_view w : list) out.push_back(json::Value(w));
  for (std::string& w : more) out.push_back(json::Value(std::move(w)));
  return json::Value(std::move(out));
}

json::Value action(std::string_view command, std::string_view argv_key, json::Value argv, std::string_view purpose) {
  json::Object a;
  a.set("command", json::Value(command));
  a.set(std::string(argv_key), std::move(argv));
  a.set("purpose", json::Value(purpose));
  return json::Value(std::move(a));
}

}  // namespace

std::string target_issue_code(std::size_t n, const std::vector<std::string>& codes) {
  auto has = [&](std::initializer_list<std::string_view> wanted) {
    return std::any_of(codes.begin(), codes.end(), [&](const std::string& c) { return one_of(c, wanted); });
  };
  if (codes.empty()) return n >= 2 ? "TARGET_METHOD_AMBIGUOUS" : "TARGET_METHOD_UNRESOLVED";
  if (has({"RVA_NOT_CAPTURED", "RVA_COVERAGE_UNKNOWN", "SECTION_NOT_CAPTURED"})) return "TARGET_COVERAGE_INCOMPLETE";
  if (has({"MATCH_ENUMERATION_TRUNCATED"})) return "TARGET_SEARCH_TRUNCATED";
  if (has({"FUNCTION_BOUNDARY_MISSING", "INSTRUCTION_BOUNDARY_UNVERIFIED", "COMPETITION_DOMAIN_UNVERIFIED",
           "FUNCTION_EXTENT_MISMATCH", "FUNCTION_BODY_MOVED"})) {
    return "TARGET_PROOF_INCOMPLETE";
  }
  if (n >= 2 || has({"LOCATOR_AMBIGUOUS"})) return "TARGET_METHOD_AMBIGUOUS";
  if (has({"LOCATOR_NO_MATCH"})) return "TARGET_METHOD_NO_MATCH";
  return "TARGET_METHOD_UNRESOLVED";
}

std::string target_issue_code(const analysis::LocatorResolution& resolution) {
  std::vector<std::string> codes;
  for (const auto& issue : resolution.issues) codes.push_back(issue.code);
  return target_issue_code(resolution.values.size(), codes);
}

std::string escape_pointer_token(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

std::string recovery_id(std::string_view code, std::string_view method_key, std::string_view operation_id,
                        std::string_view stage) {
  const json::Value document = json::make_object({{"code", json::Value(code)},
                                                  {"method", json::Value(method_key)},
                                                  {"operation", json::Value(operation_id)},
                                                  {"stage", json::Value(stage)}});
  return "recovery-" + sha256_hex(json::canonical_json(document)).substr(0, recovery_id_digest_chars);
}

Result<void> diagnose_unfinished_method(const store::Store& store, std::string_view operation_id,
                                        const store::RecipeManifest& manifest, std::string_view method_id,
                                        const json::Value& method, json::Value& step_result,
                                        const SourceReferenceDescriber& describe_sources) {
  if (!step_result.is_object()) step_result = json::Value(json::Object());
  const std::string code = step_code(step_result);
  std::string stage = "method";
  if (code.starts_with("SOURCE_")) {
    stage = "source";
  } else if (const std::string* s = string_member(step_result, "stage")) {
    stage = *s;
  }
  json::Object& step = step_result.as_object();
  step.set("stage", json::Value(stage));
  if (stage == "source") step.set("targetAnalysisAttempted", json::Value(false));

  auto closure = resolve_source_input_closure(method);
  json::Value association_error;
  std::vector<SourceClosureEntry> entries;
  if (closure) {
    entries = std::move(*closure);
  } else {
    association_error = error_to_json(closure.error());
  }

  json::Array required;
  if (stage == "source") {
    for (const SourceClosureEntry& e : entries) {
      required.push_back(json::make_object({
          {"kind", json::Value("source-manifest")},
          {"file", json::Value(e.file)},
          {"sha256", e.expectedSha256 ? json::Value(*e.expectedSha256) : json::Value()},
          {"fileExists", json::Value(is_regular_file(e.file))},
          {"retainedHashExists", json::Value(retained_hash_exists(store, e.expectedSha256))},
      }));
    }
  }
  json::Array historical;
  const json::Value* gap_sources = manifest.recipe.structure.find("staticGapSources");
  if (describe_sources && gap_sources && gap_sources->is_array()) {
    historical = describe_sources(store, method_id, *gap_sources);
  }

  const Diagnosis diagnosis = diagnosis_of(code, stage);
  // A function that changed or whose body moved: no capture is missing.
  const json::Value* moved = first_issue_with(step_result, analysis::function_body_moved);
  const json::Value* extent =
      moved != nullptr ? moved : first_issue_with(step_result, analysis::function_extent_mismatch);
  const std::string method_key = manifest.recipe.id + ":" + std::string(method_id);
  const std::string operation(operation_id);
  json::Array actions;
  actions.push_back(action("resolutions status", "argv", words({"resolutions", "status"}, {operation}),
                           "inspect the saved source/target evidence for this operation"));
  if (code == "BINARY_RECIPE_NOT_FINALIZED") {
    actions.push_back(action("recipes finalize", "argv",
                             words({"recipes", "finalize"}, {manifest.recipe.id, "--revision", manifest.revision}),
                             "generate the B disk validation receipt without altering the immutable rules"));
  }
  if (stage == "source") {
    if (!entries.empty() && manifest_restore_code(code)) {
      std::vector<std::string> argv{operation};
      for (const SourceClosureEntry& e : entries) {
        argv.push_back("--source-manifest");
        argv.push_back(e.file);
      }
      actions.push_back(action("resolutions resume", "argv", words({"resolutions", "resume"}, std::move(argv)),
                               "restore the declared source closure"));
    } else {
      actions.push_back(action(
          "resolutions resume", "argvTemplate",
          words({"resolutions", "resume"}, {operation, "--source-manifest", method_key + "=<source-manifest.json>"}),
          "explicitly select replacement source evidence for this method; exact build and module hashes are "
          "required"));
    }
  } else if (stage == "target" && extent == nullptr &&
             !one_of(code, {"TARGET_METHOD_AMBIGUOUS", "TARGET_METHOD_NO_MATCH", answer_conflict_code,
                            answer_dependency_code})) {
    actions.push_back(action("resolutions resume", "argvTemplate",
                             words({"resolutions", "resume"}, {operation, "--target-manifest", "<target-manifest.json>"}),
                             "select target capture evidence for the reported module"));
  }

  std::string next_action(diagnosis.next_action);
  std::string_view question = diagnosis.question;
  if (extent != nullptr) {
    // No capture is missing: the answered function changed size, or a
    // wrapper now passes on to it. Say how, and what to do either way.
    const std::string* reason = string_member(*extent, "reason");
    const std::string* action_text = string_member(*extent, "nextAction");
    std::string changed = reason != nullptr ? *reason + ". " : std::string();
    if (!changed.empty()) changed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(changed[0])));
    next_action = changed + (action_text != nullptr ? *action_text : std::string());
    question = moved != nullptr ? body_moved_question : extent_question;
  }
  step.set("nextAction", json::Value(next_action));
  step.set("recovery", json::make_object({
                           {"id", json::Value(recovery_id(code, method_key, operation_id, stage))},
                           {"stage", json::Value(stage)},
                           {"code", json::Value(code)},
                           {"recipeId", json::Value(manifest.recipe.id)},
                           {"methodId", json::Value(method_id)},
                           {"sourceIdentity", json::build_identity_to_json(manifest.build)},
                           {"verificationQuestion", json::Value(question)},
                           {"associationError", std::move(association_error)},
                           {"requiredInputs", json::Value(std::move(required))},
                           {"historicalEvidence", json::Value(std::move(historical))},
                           {"evidencePointer", json::Value("/data/steps/" + escape_pointer_token(method_key) + "/result")},
                           {"actions", json::Value(std::move(actions))},
                       }));
  return {};
}

json::Value summarize_migration_result(const json::Value& run_result) {
  const json::Value* completed = run_result.find("completedMethods");
  const json::Value* remaining = run_result.find("remaining");
  std::map<std::string, std::uint64_t> by_stage;
  std::map<std::string, std::uint64_t> by_code;
  std::uint64_t count = 0;
  if (remaining && remaining->is_array()) {
    for (const json::Value& entry : remaining->as_array()) {
      ++count;
      static const json::Value none;
      const json::Value* details = entry.find("details");
      const json::Value& d = details ? *details : none;
      std::string code = "METHOD_UNRESOLVED";
      const json::Value* error = d.find("error");
      if (const std::string* c = error ? string_member(*error, "code") : nullptr) {
        code = *c;
      } else if (const std::string* c2 = string_member(d, "code")) {
        code = *c2;
      } else if (const std::string* c3 = string_member(entry, "code")) {
        code = *c3;
      }
      const std::string* stage = string_member(d, "stage");
      ++by_code[code];
      ++by_stage[stage ? *stage : std::string("method")];
    }
  }
  json::Object stages;
  for (const auto& [k, v] : by_stage) stages.set(k, json::Value(v));
  json::Object codes;
  for (const auto& [k, v] : by_code) codes.set(k, json::Value(v));
  return json::make_object({{"completedMethods", completed ? *completed : json::Value()},
                            {"remaining", json::Value(count)},
                            {"byStage", json::Value(std::move(stages))},
                            {"byCode", json::Value(std::move(codes))},
                            {"note", json::Value(summary_note)}});
}

}  // namespace kelbrin::migration
