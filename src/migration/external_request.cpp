#include "migration/external_request.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>
#include <variant>

#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/source_build_check.h"
#include "analysis/locator/step_context.h"
#include "migration/external_domains.h"
#include "migration/external_request_document.h"
#include "migration/external_result_check.h"
#include "migration/method_source_verification.h"
#include "migration/migration_timings.h"
#include "migration/step_diagnostics.h"
#include "schema/document_validation.h"
#include "store/operations.h"
#include "store/records.h"
#include "store/recipe_manifest.h"
#include "store/store_values.h"

namespace kelbrin::migration {
namespace {

template <class Step>
bool has_step(const analysis::LocatorMethod& method) {
  for (const analysis::LocatorStep& step : method.steps) {
    if (std::holds_alternative<Step>(step)) return true;
  }
  return false;
}

json::Value runtime_find_outcome(const analysis::LocatorMethod& method) {
  json::Object outcome;
  outcome.set("complete", false);
  outcome.set("code", external_outcome::runtime_find_required);
  outcome.set("method", method.id);
  outcome.set("nextAction", external_outcome::runtime_find_next_action);
  return json::Value(std::move(outcome));
}

json::Value refused_outcome(std::string_view stage, bool target_attempted, const Error& error) {
  json::Object outcome;
  outcome.set("complete", false);
  outcome.set("stage", stage);
  outcome.set("targetAnalysisAttempted", target_attempted);
  outcome.set("error", error_to_json(error));
  return json::Value(std::move(outcome));
}

// The code of the first limit the resolution's search ran into: a search
// cut short by a budget or a bound shows no absence, whatever else its
// issues say.
std::optional<std::string> limit_issue_code(const analysis::LocatorResolution& resolution) {
  const std::string_view limits[] = {error_code::recipe_search_limit,
                                     analysis::step_error::method_search_limit,
                                     analysis::pattern_error::search_limit,
                                     analysis::step_error::analysis_limit};
  for (const analysis::LocatorIssue& issue : resolution.issues) {
    if (std::ranges::find(limits, issue.code) != std::end(limits)) return issue.code;
  }
  return std::nullopt;
}

// A method the recipe's migration reached after its comparison budget was
// spent: never searched, so nothing is known of its target.
json::Value not_searched_outcome(const analysis::SearchBudget& budget) {
  json::Value outcome = refused_outcome(
      "target", false,
      error_with_details(new_error(error_code::recipe_search_limit,
                                   std::string(error_code::recipe_not_searched_message)),
                         json::make_object({{"limit", json::Value(budget.limit)},
                                            {"nextAction", json::Value(error_code::recipe_search_limit_next_action)}})));
  outcome.as_object().set("code", error_code::recipe_search_limit);
  return outcome;
}

json::Value request_outcome(const std::string& request_id, std::string_view operation_id) {
  json::Object outcome;
  outcome.set("complete", false);
  outcome.set("requestId", request_id);
  outcome.set("code", external_outcome::analysis_required);
  outcome.set("nextAction", "read resolutions status " + request_id +
                                "; execute its query via official IDA MCP; import result and resume " +
                                std::string(operation_id));
  return json::Value(std::move(outcome));
}

json::Value stored_result_outcome(const store::StoredRecord& record) {
  const bool complete = external_result_complete(record.data);
  const json::Value* value = record.data.find("value");
  json::Object outcome;
  outcome.set("complete", complete);
  outcome.set("value", value != nullptr ? *value : json::Value());
  outcome.set("externalResult", record.id);
  outcome.set("provenance", record.data);
  outcome.set("code", complete ? external_outcome::resolved : external_outcome::competition_unresolved);
  return json::Value(std::move(outcome));
}

// The stored result of a published request, when its operation names one.
Result<std::optional<json::Value>> answer_from_stored_result(const store::Store& store,
                                                             const std::string& request_id) {
  auto stored = store::read_operation(store, request_id);
  if (!stored) return std::optional<json::Value>();  // absent or unreadable: not published
  const json::Value* record_id = stored->data.find(result_record_member);
  if (record_id == nullptr || !record_id->is_string()) return std::optional<json::Value>();
  KELBRIN_TRY(store::StoredRecord record,
              store::read_record(store, external_result_record_kind, record_id->as_string()));
  KELBRIN_CHECK(check_external_result(record.data, stored->data));
  return std::optional<json::Value>(stored_result_outcome(record));
}

bool same_build(const BuildIdentity& a, const BuildIdentity& b) {
  return a.product == b.product && a.buildKey == b.buildKey && a.executableSha256 == b.executableSha256;
}

}  // namespace

Result<json::Value> build_external_request(const store::Store& store, const store::RecipeManifest& manifest,
                                           const BuildIdentity& target, const json::Value& target_modules,
                                           const json::Value& method_json, const MigrationInputs& inputs,
                                           const ExternalRequestContext& context, ImageCache& cache,
                                           MigrationTimings& timings, analysis::InputFileSystem& files) {
  KELBRIN_TRY(analysis::LocatorMethod method, analysis::load_locator(method_json));
  // A heap location is never found on disk: this outranks every other answer.
  if (has_step<analysis::RuntimeFindStep>(method)) return runtime_find_outcome(method);
  json::Value source_modules = store::module_identities_to_value(manifest.modules);
  if (method.source && !same_build(method.source->identity, manifest.build)) {
    return fail(external_outcome::source_identity_mismatch, std::string(external_outcome::source_identity_message));
  }

  if (!has_step<analysis::ExternalStep>(method)) {
    if (cache.search.spent > cache.search.limit) return not_searched_outcome(cache.search);
    auto target_image = verify_method_module_hashes(cache, timings, files, store, target, target_modules, method,
                                                    inputs.target);
    if (!target_image) return refused_outcome("target", true, target_image.error());
    // The source build where its module is retained: a function with
    // look-alikes is told apart on the target through a text it shares
    // with the source's, and the answered function is measured against it.
    SharedImage source_image;
    if (method.source && method.source->rva) {
      if (auto loaded = verify_method_source_inputs(cache, timings, files, store, manifest, method, inputs.source)) {
        source_image = std::move(*loaded);
      }
    }
    KELBRIN_TRY(analysis::LocatorResolution resolution, time_stage(timings, stage::target_resolve, [&] {
                  analysis::LocatorResolver resolver(files, **target_image,
                                                     {.verified = cache.digests,
                                                     .whole_budget = &cache.search,
                                                     .lookalikes = &cache.lookalikes,
                                                     .source = source_image.get()});
                  return resolver.resolve(method);
                }));
    // Beside the window margin, the answer is checked against the source
    // build where that build's module is retained.
    if (source_image && analysis::checkable_against_source(method, resolution)) {
      KELBRIN_CHECK(analysis::check_against_source_build(files, *source_image, method, **target_image, resolution,
                                                         {.extents = &cache.extents,
                                                          .lookalikes = &cache.lookalikes,
                                                          .verified = cache.digests,
                                                          .whole_budget = &cache.search,
                                                         .matchings = &cache.matchings}));
    } else if (!source_image) {
      analysis::hold_back_without_source_build(method, resolution);
    }
    std::string code = resolution.complete ? std::string(external_outcome::target_located)
                                           : limit_issue_code(resolution).value_or(target_issue_code(resolution));
    KELBRIN_TRY(json::Value outcome, time_stage(timings, stage::serialization, [&] {
                  return analysis::locator_resolution_to_value(resolution);
                }));
    json::Object& members = outcome.as_object();
    members.set("stage", "target");
    members.set("code", std::move(code));
    members.set("sourceProvenance", analysis::locator_source_to_value(method.source));
    members.set("sourceReplayRequired", false);
    members.set("semanticProof", false);
    members.set("targetInputs", analysis::analysis_sources_to_value((*target_image)->sources));
    members.set("targetAnalysisAttempted", true);
    return outcome;
  }

  const std::string request_id = external_request_id(context.fingerprint);
  KELBRIN_TRY(std::optional<json::Value> answered, answer_from_stored_result(store, request_id));
  if (answered) return std::move(*answered);

  auto source_image =
      verify_method_source_inputs(cache, timings, files, store, manifest, method, inputs.source);
  if (!source_image) return refused_outcome("source", false, source_image.error());
  auto target_image =
      verify_method_module_hashes(cache, timings, files, store, target, target_modules, method, inputs.target);
  if (!target_image) return refused_outcome("target", true, target_image.error());
  const analysis::AnalysisImage& source = **source_image;
  const analysis::AnalysisImage& target_input = **target_image;

  KELBRIN_TRY(json::Value target_domain, external_competition_domain(target_input.sections, method.steps));
  KELBRIN_TRY(json::Value source_domain, external_competition_domain(source.sections, method.steps));

  ExternalRequestParts parts;
  parts.request_id = request_id;
  parts.fingerprint = context.fingerprint;
  parts.operation_id = context.operation_id;
  parts.step = context.step_key;
  parts.source = manifest.build;
  parts.target = target;
  parts.source_modules = std::move(source_modules);
  parts.modules = target_modules;
  parts.target_module = target_input.module_identity;
  parts.source_module = source.module_identity;
  parts.competition_domain = std::move(target_domain);
  parts.source_competition_domain = std::move(source_domain);
  parts.target_image = image_extent(target_input);
  parts.source_image = image_extent(source);
  parts.analysis_requirements = collect_external_step_methods(method);
  parts.query = method_json;
  parts.method = std::move(method);
  json::Value request = external_request_document(parts);
  KELBRIN_CHECK(schema::validate_document(request, external_request_document_kind));

  store::PersistentOperation operation =
      new_external_analysis_operation(request_id, context.fingerprint, std::move(request));
  // Proof inputs are hashed again on every call, also for a published
  // request: it must never point at evidence that changed since.
  KELBRIN_TRY(operation.assets,
              verify_proof_inputs(store, source.input_closure, target_input.input_closure, cache.digests));
  auto stored = store::read_operation(store, request_id);
  if (!stored) {
    KELBRIN_CHECK(store::put_operation(store, std::move(operation), nullptr, cache.digests));
  } else if (stored->fingerprint != context.fingerprint) {
    return fail(external_outcome::request_conflict, std::string(external_outcome::request_conflict_message));
  }
  return request_outcome(request_id, context.operation_id);
}

}  // namespace kelbrin::migration
