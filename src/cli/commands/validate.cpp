#include "cli/commands/validate.h"

#include <string_view>

#include "cli/cli_files.h"
#include "cli/commands/validate_inputs.h"
#include "cli/dispatch.h"
#include "analysis/analysis_input_document.h"
#include "bridge/script_recording.h"
#include "analysis/locator/locator_loader.h"
#include "runtime/explanation/explanation_validation.h"
#include "analysis/matches/function_matches.h"
#include "runtime/memory/memory_document_checks.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/recording_text.h"
#include "runtime/profile/profile_loader.h"
#include "runtime/scan/memory_snapshot.h"
#include "runtime/scan/value_scan.h"
#include "runtime/structured/diff_validation.h"
#include "runtime/structured/plan_reader.h"
#include "recipes/binary_receipt.h"
#include "recovery/recovery_validation.h"
#include "runtime/structured/snapshot_validation.h"
#include "schema/document_validation.h"
#include "schema/schema_catalog.h"
#include "schema/schema_errors.h"
#include "store/asset_documents.h"
#include "store/operations.h"
#include "store/recipe_document.h"
#include "store/recipe_manifest.h"
#include "store/records.h"
#include "recipes/location_history_document.h"
#include "regressions/regression_case.h"
#include "regressions/regression_documents.h"

namespace kelbrin::cli {
namespace {

const json::Value null_value;

const json::Value& member_or_null(const json::Value& object, std::string_view key) {
  const json::Value* m = object.find(key);
  return m == nullptr ? null_value : *m;
}

const std::string* schema_text(const json::Value& document) {
  const json::Value* schema = document.find("schema");
  return schema != nullptr && schema->is_string() ? &schema->as_string() : nullptr;
}

// A record reads as the store reads it, and embeds location-history and
// recipe-regression documents in `data`.
Result<void> check_record(const json::Value& document) {
  KELBRIN_CHECK(store::check_record_document(document));
  const json::Value& data = member_or_null(document, "data");
  const std::string* schema = schema_text(data);
  if (schema == nullptr) return {};
  if (*schema == "kelbrin.location-history.v2" ||
      schema->starts_with("kelbrin.recipe-regression-")) {
    return validate_document_semantics(data);
  }
  return {};
}

// A run recording embeds its runtime recording and, optionally, its source
// profile or the script recording of a `memory exec` run.
Result<void> check_run_context(const json::Value& document) {
  const json::Value* context = document.find("context");
  if (context != nullptr && context->is_object()) {
    if (const json::Value* script = context->find("script")) {
      KELBRIN_CHECK(validate_document_semantics(*script));
    }
    if (const json::Value* profile = context->find("sourceProfile")) {
      return validate_document_semantics(*profile);
    }
  }
  return {};
}

Result<void> check_run_recording(const json::Value& document) {
  KELBRIN_CHECK(validate_document_semantics(member_or_null(document, "memory")));
  return check_run_context(document);
}

// A profile is loaded and compiled as every command loads it; the compiled
// form only proves the document sound.
Result<void> check_profile(const json::Value& document) {
  KELBRIN_CHECK(runtime::profile::load_profile(document));
  return {};
}

// An analysis input manifest is checked without reading the files it names.
Result<void> check_analysis_input(const json::Value& document) {
  return analysis::check_analysis_input_document(document);
}

// A locator is loaded as every command loads it; the method only proves it sound.
Result<void> check_locator(const json::Value& document) {
  KELBRIN_CHECK(analysis::load_locator(document));
  return analysis::check_external_methods(document, "");
}

// A listed set holds whole records, each a valid location history.
Result<void> check_location_history_set(const json::Value& document) {
  const json::Value& entries = member_or_null(document, "entries");
  if (!entries.is_array()) return {};
  for (const json::Value& entry : entries.as_array()) {
    KELBRIN_CHECK(store::check_record_document(entry));
    KELBRIN_CHECK(recipes::validate_location_history_document(member_or_null(entry, "data")));
  }
  return {};
}

// --kind takes catalog kinds (`templates show` takes template names too):
// an unknown one lists them.
Error with_accepted_kinds(Error error) {
  if (error.code != schema::error_code::asset_kind_unknown || !error.details.is_null()) return error;
  json::Array kinds;
  for (const json::Member& kind : schema::catalog_kinds()) kinds.push_back(json::Value(kind.key));
  return error_with_details(std::move(error), json::make_object({{"acceptedKinds", json::Value(std::move(kinds))}}));
}

// The owner's rules of a kind that has them but whose owner has not built
// them here yet: no answer may call such a document valid.
Result<void> semantic_check_not_available(const json::Value& document) {
  const std::string* schema = schema_text(document);
  return fail(error_with_details(new_error(error_code::semantic_check_unavailable,
                                           std::string(semantic_check_unavailable_message)),
                                 json::make_object({{"schema", schema ? *schema : ""}})));
}

// A kind whose catalog definition is all its owner asks of it.
Result<void> catalog_only(const json::Value&) { return {}; }

struct SemanticStep {
  std::string_view schema_id;
  Result<void> (*check)(const json::Value&);
};

// What follows the catalog check, for every current kind. Building a kind's
// own check replaces `semantic_check_not_available` in its row. A schema id
// that is not listed is treated as not available.
constexpr SemanticStep semantic_steps[] = {
    {"kelbrin.record.v2", check_record},
    {"kelbrin.operation.v2", store::check_operation_document},
    {"kelbrin.recipe.v2", store::check_recipe_document},
    {"kelbrin.recipe-manifest.v2", store::check_recipe_manifest_document},
    {"kelbrin.run-recording.v2", check_run_recording},
    {"kelbrin.profile.v2", check_profile},
    {"kelbrin.analysis-input.v2", check_analysis_input},
    {"kelbrin.value-scan.v2", runtime::scan::check_value_scan_document},
    {"kelbrin.memory-snapshot.v2", runtime::scan::check_memory_snapshot_document},
    {"kelbrin.memory-fixture.v2", runtime::check_memory_fixture_document},
    {"kelbrin.runtime-recording.v2", runtime::check_runtime_recording_document},

    {"kelbrin.locator.v2", check_locator},
    {"kelbrin.recovery-report.v2", recovery::validate_recovery_report},
    {"kelbrin.location-history.v2", recipes::validate_location_history_document},
    {"kelbrin.location-history-set.v2", check_location_history_set},
    {"kelbrin.read-explanation.v2", runtime::explanation::validate_read_explanation},
    {"kelbrin.structured-snapshot.v2", runtime::structured::check_structured_snapshot_document},
    {"kelbrin.structured-snapshot-plan.v2", runtime::structured::read_structured_plan_ref},
    {"kelbrin.structured-snapshot-diff.v2", runtime::structured::check_structured_diff_document},
    {"kelbrin.recipe-regression-case.v2", regressions::validate_regression_case},
    {"kelbrin.recipe-regression-report.v2", regressions::validate_regression_report},
    {"kelbrin.recipe-regression-reader.v2", regressions::validate_regression_reader},
    {"kelbrin.binary-recipe-verification.v2", recipes::validate_binary_receipt},

    {"kelbrin.address-map.v2", catalog_only},
    {"kelbrin.analysis-index.v2", catalog_only},
    {"kelbrin.asset-migration-record.v2", catalog_only},
    {"kelbrin.binary-asset.v2", store::check_binary_asset_document},
    {"kelbrin.bundle.v2", store::check_bundle_document},
    {"kelbrin.corroboration.v2", catalog_only},
    {"kelbrin.encoded-asset.v2", store::check_encoded_asset_document},
    {"kelbrin.external-request.v2", catalog_only},
    {"kelbrin.external-result.v2", catalog_only},
    {"kelbrin.function-matches.v2", analysis::check_function_matches_document},
    {"kelbrin.locator-resolution.v2", catalog_only},
    {"kelbrin.runtime-find.v2", catalog_only},
    {"kelbrin.script-recording.v2", bridge::check_script_recording_document},
    {"kelbrin.types.v2", catalog_only},
    {"kelbrin.workspace.v2", catalog_only},
};

const SemanticStep* step_of(std::string_view schema_id) {
  for (const SemanticStep& step : semantic_steps) {
    if (step.schema_id == schema_id) return &step;
  }
  return nullptr;
}

}  // namespace

SemanticRule semantic_rule_of(std::string_view schema_id) {
  const SemanticStep* step = step_of(schema_id);
  if (step == nullptr || step->check == semantic_check_not_available) {
    return SemanticRule::not_available;
  }
  return step->check == catalog_only ? SemanticRule::catalog_only : SemanticRule::owner_check;
}

Result<void> validate_document_semantics(const json::Value& document) {
  KELBRIN_CHECK(schema::validate_current_asset(document));
  const std::string* schema = schema_text(document);
  if (schema == nullptr) return {};
  const SemanticStep* step = step_of(*schema);
  return step != nullptr ? step->check(document) : semantic_check_not_available(document);
}

namespace {

json::Value validate_answer(const std::string& input, json::Array checked, json::Value schema,
                            bool with_inputs) {
  json::Object answer;
  answer.set("input", input);
  answer.set("inputsChecked", json::Value(std::move(checked)));
  answer.set("schema", std::move(schema));
  answer.set("valid", true);
  answer.set("withInputs", with_inputs);
  return json::Value(std::move(answer));
}

// A current recording read an event at a time from its text, with the
// checks a whole one gets: the catalog's (the reading makes it), the
// replay opening's, and a run recording's context; its `schema` when it
// passes. Nothing when the text must be read whole (for its error, or a
// `--kind` other than its own).
std::optional<Result<json::Value>> validate_recording_text(const JsonInputText& input,
                                                           const std::optional<std::string>& kind) {
  auto read = runtime::read_recording_text(input.text(), [](runtime::RecordedEvent&&, std::string_view) {});
  if (!read || (kind && *kind != read->kind)) return std::nullopt;
  Result<void> checked =
      runtime::check_replay_opening(read->recording.schema, read->sequences_in_place);
  if (checked && read->kind != runtime::runtime_recording_kind) {
    checked = check_run_context(read->document);
  }
  if (!checked) return fail(std::move(checked).error());
  return member_or_null(read->document, "schema");
}

}  // namespace

Result<json::Value> run_validate_command(const CommandInvocation& invocation) {
  KELBRIN_TRY(std::string input, required_option(invocation.options, "input"));
  const bool with_inputs = has_flag(invocation.flags, "with-inputs");
  // The input's own folder anchors its references and the analysis reload
  // reads it again: standard input can be read only once.
  if (with_inputs && input == stdin_path) {
    return fail(error_code::argument_invalid, std::string(validate_inputs_message::stdin_input));
  }
  std::optional<std::string> kind = option_value(invocation.options, "kind");
  KELBRIN_TRY(const JsonInputText text, read_json_input_text(input));
  if (!with_inputs) {
    if (std::optional<Result<json::Value>> streamed = validate_recording_text(text, kind)) {
      KELBRIN_TRY(json::Value schema, std::move(*streamed));
      return validate_answer(input, {}, std::move(schema), false);
    }
  }
  KELBRIN_TRY(json::Value document, text.parse());
  if (kind) {
    Result<void> valid = schema::validate_document(document, *kind);
    if (!valid) return fail(with_accepted_kinds(std::move(valid).error()));
  }
  KELBRIN_CHECK(validate_document_semantics(document));
  json::Array checked;
  if (with_inputs) {
    KELBRIN_TRY(checked, check_document_inputs(invocation, input, document));
  }
  return validate_answer(input, std::move(checked), member_or_null(document, "schema"), with_inputs);
}

}  // namespace kelbrin::cli
