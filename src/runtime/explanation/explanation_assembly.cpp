// The second half of a build: from the replay's state to the finished,
// validated document. A document claims no more than its evidence shows:
// each proof that is not available is a missing entry naming a step of the
// document, and only a document with nothing missing is "success". The
// static locator origin is missing unless the recording retains the
// binding of a recipe run that resolved it.
#include <algorithm>
#include <map>
#include <set>

#include "core/text.h"
#include "json/reader.h"
#include "runtime/explanation/exact_integers.h"
#include "runtime/explanation/explanation_build_internal.h"
#include "runtime/explanation/explanation_validation.h"
#include "runtime/explanation/field_selection.h"

namespace kelbrin::runtime::explanation {

namespace {

constexpr std::string_view origin_step = "origin:locator";
constexpr std::string_view recorded_binding_evidence = "recorded-binding";

/// The explained field's trace steps, field-less consistency checks, and
/// every step they depend on, in trace order.
std::vector<ExplanationStep> select_steps(std::vector<ExplanationStep> trace, std::string_view field) {
  std::map<std::string_view, const ExplanationStep*> by_id;
  for (const ExplanationStep& step : trace) by_id.emplace(step.id, &step);
  std::set<std::string, std::less<>> visited;
  std::vector<std::string> work;
  for (const ExplanationStep& step : trace) {
    const bool root = step.field ? *step.field == field : step.kind == "consistency-check";
    if (root && visited.insert(step.id).second) work.push_back(step.id);
  }
  while (!work.empty()) {
    const std::string id = std::move(work.back());
    work.pop_back();
    auto it = by_id.find(id);
    if (it == by_id.end()) continue;
    for (const std::string& dependency : it->second->dependsOn)
      if (visited.insert(dependency).second) work.push_back(dependency);
  }
  std::vector<ExplanationStep> selected;
  for (ExplanationStep& step : trace)
    if (visited.contains(step.id)) selected.push_back(std::move(step));
  return selected;
}

ExplanationStep missing_step(std::string id, std::string kind, std::string_view field,
                             json::Value output) {
  ExplanationStep step;
  step.id = std::move(id);
  step.kind = std::move(kind);
  step.field = std::string(field);
  step.status = "missing";
  step.output = std::move(output);
  return step;
}

/// Executable hashes compare without regard to ASCII case (a declared build
/// may write its digest in upper case); anything else by JSON equality.
bool same_executable(const json::Value& declared, const json::Value& observed) {
  if (declared.is_string() && observed.is_string())
    return ascii_equal_ignore_case(declared.as_string(), observed.as_string());
  return declared == observed;
}

struct Stability {
  json::Value process;
  bool passed = false;
  std::vector<std::string> references;
  bool proven = false;  // passed, and at least two cited facts equal the process
};

Stability process_stability(const Recording& memory, std::uint64_t max_events) {
  Stability out;
  std::vector<const json::Value*> facts;
  for (const RecordedEvent& event : memory.events)
    if (event.operation == operation_name::identity && event.response) facts.push_back(&*event.response);
  if (!facts.empty()) out.process = *facts.front();
  out.passed = !facts.empty() &&
               std::all_of(facts.begin(), facts.end(), [&](const json::Value* f) { return *f == out.process; });
  bool cited_match = true;
  for (std::size_t i = 0; i < memory.events.size() && i < max_events; ++i) {
    const RecordedEvent& event = memory.events[i];
    if (event.operation != operation_name::identity) continue;
    out.references.push_back(event_reference(event.sequence));
    cited_match = cited_match && event.response && *event.response == out.process;
  }
  out.proven = out.passed && out.references.size() >= 2 && cited_match;
  return out;
}

/// The origin of the reader's addresses as a recipe run retained it: the
/// archived revision (whose parameters name the locator that feeds each),
/// the named parameter values the binding resolved, and the module
/// identities they were proven on. None when the recording lacks any part.
std::optional<json::Value> recorded_locator_origin(const json::Value& recording) {
  const json::Value& context = member_or_null(recording, "context");
  const json::Value& recipe = member_or_null(context, "recipeId");
  const json::Value& revision = member_or_null(context, "recipeRevision");
  const json::Value& binding = member_or_null(context, "binding");
  const json::Value& values = member_or_null(binding, "values");
  const json::Value& modules = member_or_null(binding, "modules");
  if (!recipe.is_string() || !revision.is_string() || !values.is_object() || !modules.is_array() ||
      modules.as_array().empty())
    return std::nullopt;
  return json::make_object(
      {{"recipeId", recipe}, {"recipeRevision", revision}, {"values", values}, {"modules", modules}});
}

}  // namespace

Result<ReadExplanation> assemble_read_explanation(ExplanationBuildState state,
                                                  const json::Value& recording,
                                                  const Recording& memory,
                                                  const ExplainRequest& request) {
  const std::string& field = request.field;
  const bool truncated = state.trace.truncated();
  std::vector<ExplanationStep> steps = select_steps(state.trace.take_steps(), field);

  // The static origin of a runtime address or RVA: proven only by the
  // binding a recipe run retained in the recording's context.
  for (ExplanationStep& step : steps)
    if (step.kind == "module-rva") step.dependsOn.emplace_back(origin_step);
  if (std::optional<json::Value> origin = recorded_locator_origin(recording)) {
    ExplanationStep step = missing_step(std::string(origin_step), "locator-origin", field,
                                        encode_exact_integers(*origin));
    step.status = "success";
    step.evidenceRefs.emplace_back(recorded_binding_evidence);
    steps.insert(steps.begin(), std::move(step));
    state.evidence.push_back(new_explanation_evidence(
        std::string(recorded_binding_evidence), std::string(recorded_binding_evidence),
        state.recordingSha256, "/context/binding",
        encode_exact_integers(member_or_null(member_or_null(recording, "context"), "binding"))));
  } else {
    steps.insert(steps.begin(), missing_step(std::string(origin_step), "locator-origin", field, {}));
    state.missing.push_back(ExplanationMissing{
        std::string(origin_step), "LOCATOR_ORIGIN_UNAVAILABLE",
        "the profile declares the runtime address/RVA; this recording does not prove which static "
        "locator produced it",
        "retain the explicit named parameter-to-locator resolution and module identities with this "
        "execution"});
  }
  if (truncated) {
    state.missing.push_back(ExplanationMissing{
        "trace", "EXPLANATION_STEP_LIMIT",
        "execution trace reached maxSteps or the 8 MiB trace payload limit; retained steps do not "
        "establish a complete path",
        "raise --max-steps and reconstruct from the retained recording"});
  }

  Stability stability = process_stability(memory, request.maxEvents);
  {
    json::Array refs;
    for (const std::string& ref : stability.references) refs.emplace_back(ref);
    state.checks.push_back(json::make_object({{"id", "recorded-process-stability"},
                                              {"passed", stability.passed},
                                              {"evidenceRefs", json::Value(std::move(refs))}}));
  }

  json::Array modules;
  for (const RecordedEvent& event : memory.events)
    if (event.operation == operation_name::module && event.response) modules.push_back(*event.response);
  const json::Value& declared = member_or_null(member_or_null(member_or_null(recording, "context"), "binding"), "target");
  const json::Value build = declared;  // null when the recording declares none
  if (!build.is_null()) {
    if (!same_executable(member_or_null(build, "executableSha256"),
                         member_or_null(stability.process, "executableSha256")))
      return fail(error_code::explanation_build_mismatch, std::string(build_message::build_mismatch));
  } else {
    state.missing.push_back(ExplanationMissing{
        "subject", "BUILD_IDENTITY_UNAVAILABLE",
        "recording has process EXE/module hashes but no declared product/build identity",
        "retain the execution build identity in recording context"});
  }

  // A replayed value is claimed as read only with its proof in the
  // document; what the recording cannot supply is declared, not failed.
  if (state.status == "success" && !stability.proven) {
    state.status = "partial";
    state.missing.push_back(ExplanationMissing{
        "process-identity", std::string(error_code::explanation_identity_unproven),
        std::string(validation_message::identity_unmatched),
        "record the run with the process identity observed before and after its reads"});
  }
  if (state.status == "success" && state.kind == "raw-decoded" && !truncated &&
      std::none_of(steps.begin(), steps.end(), [&](const ExplanationStep& s) {
        return s.kind == "decode" && s.field == field;
      })) {
    state.status = "partial";
    state.missing.push_back(ExplanationMissing{
        "field-decode", std::string(error_code::explanation_result_unlinked),
        std::string(validation_message::decoder_unlinked),
        "declare the field with an inline layout whose bytes the run reads"});
  }

  for (const ExplanationMissing& entry : state.missing) {
    const bool declared_step = std::any_of(steps.begin(), steps.end(),
                                           [&](const ExplanationStep& s) { return s.id == entry.step; });
    if (!declared_step)
      steps.push_back(missing_step(entry.step, "unavailable-step", field,
                                   json::make_object({{"code", entry.code}, {"reason", entry.reason}})));
  }

  ReadExplanation doc;
  doc.schema = std::string(read_explanation_schema);
  doc.subject = json::make_object({{"field", field},
                                   {"parameters", encode_exact_integers(state.parameters)},
                                   {"build", build},
                                   {"modules", json::Value(std::move(modules))},
                                   {"process", stability.process},
                                   {"scope", "recorded-execution"},
                                   {"recordingSha256", state.recordingSha256}});
  doc.result = json::make_object(
      {{"value", encode_exact_integers(state.value)},
       {"observedValue", encode_exact_integers(state.observed)},
       {"recomputedValue", state.recomputed ? encode_exact_integers(*state.recomputed) : json::Value()},
       {"type", state.type},
       {"kind", state.kind},
       {"status", state.status},
       {"error", state.error},
       {"readSuccess", state.status == "success"},
       {"businessCorrectness", "not-proven"}});
  doc.status = state.status == "failure" ? "failure" : (state.missing.empty() ? "success" : "partial");
  doc.steps = std::move(steps);
  doc.evidence = std::move(state.evidence);
  doc.rawEventRefs = std::move(state.rawEventRefs);
  doc.missing = std::move(state.missing);
  doc.checks = std::move(state.checks);
  doc.limits = json::make_object({{"maxSteps", request.maxSteps},
                                  {"maxEvents", request.maxEvents},
                                  {"recordedEvents", static_cast<std::uint64_t>(memory.events.size())},
                                  {"traceTruncated", truncated},
                                  {"eventsTruncated", request.maxEvents < memory.events.size()}});
  doc.semanticProof = false;
  doc.integerEncoding = "exact-integers-as-strings";

  const json::Value written = read_explanation_to_json(doc);
  KELBRIN_CHECK(check_explanation_nesting(written));
  KELBRIN_CHECK(validate_read_explanation(written));
  return doc;
}

}  // namespace kelbrin::runtime::explanation
