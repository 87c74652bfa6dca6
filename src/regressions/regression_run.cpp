/*
 * Replays the retained cases of one recipe and turns the comparisons into a stored report.
 * run_regressions resolves the recipe and the reader under test, then for each case execute_case
 * produces an envelope or an error, and field_result judges each expectation against it. An error
 * inside execute_case becomes a status in the report, whereas a failure in the surrounding steps
 * ends the run without one. The finished report is validated, hashed for its record id and stored,
 * in that order.
 */
#include "regressions/regression_run.h"

#include "core/sha256.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "regressions/case_addition.h"
#include "regressions/expectation_pointer.h"
#include "regressions/regression_case.h"
#include "regressions/regression_documents.h"
#include "regressions/regression_errors.h"
#include "regressions/regression_helpers.h"
#include "regressions/regression_records.h"
#include "regressions/typed_values.h"
#include "store/asset_store.h"
#include "store/operation_inputs.h"
#include "store/records.h"
#include "store/revisions.h"
#include "store/store_identity.h"

namespace kelbrin::regressions {
namespace {

// These command options are dropped before a case is replayed, so they cannot compete with the
// case's own recording and field selection. "param" is not listed because case_replay_options
// overwrites it in any case.
constexpr std::string_view removed_replay_options[] = {"record", "fixture", "pid", "script", "input", "field", "fields"};
// With one of these codes from put_record the caller still gets the report, marked as not
// retained. Any other storage error replaces the report.
constexpr std::string_view storage_refusals[] = {"ASSET_MISSING", "ASSET_HASH_MISMATCH", "ASSET_CLOSURE_INVALID"};

// An option that is absent and one with an empty value list both give nothing. Values {"a", "b"}
// give "b".
std::optional<std::string> last_value(const RegressionOptions& options, std::string_view id) {
  auto it = options.find(id);
  if (it == options.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

json::Value asset_list_value(const std::vector<AssetRef>& refs) {
  json::Array out;
  for (const AssetRef& ref : refs) out.push_back(json::write(json::asset_ref_record(), ref));
  return json::Value(std::move(out));
}

// The policy is a constant part of the report: it is the same whatever the cases did and is not
// measured from the run.
json::Value policy_value() {
  return json::make_object({{"recordedResultUsed", json::Value(false)},
                            {"scope", json::Value(message::policy_scope)},
                            {"strictMemoryRequests", json::Value(true)},
                            {"strictExternalInputs", json::Value(true)},
                            {"strictEventOrder", json::Value(true)},
                            {"emitValueChangeAllowed", json::Value(true)}});
}

// `reexecuted` tells whether the replay callback was reached, `outcome` whether it succeeded. A
// replay that starts and then fails has `reexecuted` true and an error; a case stopped by an
// earlier check has false and an error.
struct Execution {
  bool reexecuted = false;
  Result<json::Value> outcome = json::Value();
};

// The checks run before the replay and each one returns with its own error, so the callback sees a
// recording that was found, read and parsed. Errors are kept in the result instead of being
// returned, which lets the remaining cases run.
Execution execute_case(const store::Store& store, const RunRequest& request, const store::RecipeManifest& recipe,
                       const RegressionCase& c, const ReplayRecordedRun& replay, store::VerifiedDigests& memo) {
  Execution e;
  const json::Value* verified = c.evidence.is_object() ? c.evidence.find("identityVerified") : nullptr;
  // Absent, non-boolean and false are treated alike: only a literal true lets the case go on. The
  // case's evidence is attached to the error as its details.
  if (verified == nullptr || !verified->is_bool() || !verified->as_bool()) {
    e.outcome = fail(error_with_details(new_error(error_code::identity_missing, std::string(message::identity_missing)),
                                        c.evidence));
    return e;
  }
  {
    // The closure of the case's assets is checked before any of them is read, and `memo` carries
    // digests already verified over to the following cases.
    if (auto closure = store::check_asset_closure_locked(store, c.assets, &memo); !closure) {
      e.outcome = fail(closure.error());
      return e;
    }
  }
  if (!c.recording.asset) {
    e.outcome = fail(error_code::recording_required, std::string(message::no_retained_recording));
    return e;
  }
  auto bytes = store::read_asset_bytes(store, c.recording.asset->sha256, recording_limit_bytes);
  if (!bytes) {
    e.outcome = fail(bytes.error());
    return e;
  }
  auto recording = json::parse_json(*bytes);
  if (!recording) {
    e.outcome = fail(recording.error());
    return e;
  }
  // The raw text is dropped once parsed, so the parsed value must not hold views into it.
  bytes->clear();
  const RegressionOptions options = case_replay_options(request.options, c.fields, c.parameters);
  // Set before the call so that a replay ending in an error still counts as executed.
  e.reexecuted = true;
  e.outcome = replay(options, store, recipe, *recording);
  return e;
}

// Writes one of "pass", "fail" or "insufficient-evidence" to `*status` on each path; the caller's
// counters depend on these exact words. The views refer to string literals, so they stay valid
// after the return.
json::Value field_result(const Expectation& x, const Execution& e, std::string_view* status) {
  json::Object f;
  f.set("pointer", json::Value(x.pointer));
  f.set("type", json::Value(x.type));
  f.set("expected", x.value);
  // One execution error is repeated for each expectation of the case. With three expectations and
  // TIME_BUDGET, the insufficient counter rises by three.
  if (!e.outcome) {
    *status = execution_error_status(e.outcome.error().code);
    f.set("status", json::Value(*status));
    f.set("error", error_to_json(e.outcome.error()));
    return json::Value(std::move(f));
  }
  const json::Value& envelope = *e.outcome;
  // The case passed its check, so every pointer parses.
  const std::vector<std::string> tokens = parse_expectation_pointer(x.pointer).value_or(std::vector<std::string>{});
  // Tested before the lookup, so a value marked indeterminate is not compared even if one is
  // present at the pointer.
  if (field_marked_indeterminate(envelope, tokens)) {
    *status = "insufficient-evidence";
    f.set("status", json::Value(*status));
    f.set("reason", json::Value(message::indeterminate_reason));
    return json::Value(std::move(f));
  }
  const json::Value* actual = lookup_json_pointer(envelope, tokens);
  // A pointer that leads nowhere is missing evidence, not a mismatch. A JSON null found there is a
  // value and goes on to the comparison.
  if (actual == nullptr) {
    *status = "insufficient-evidence";
    f.set("status", json::Value(*status));
    f.set("reason", json::Value(message::absent_reason));
    return json::Value(std::move(f));
  }
  // Both sides are brought to one canonical form first, so notation does not matter: for i64 an
  // expected "-0x5" and an actual number -5 both become "-5". The modes differ because an expected
  // 64-bit integer has to be written as a string, while an actual one may be a number.
  auto expected_form = canonical_typed_value(x.value, x.type, TypingMode::expected);
  auto actual_form = canonical_typed_value(*actual, x.type, TypingMode::actual);
  *status = expected_form && actual_form && *expected_form == *actual_form ? "pass" : "fail";
  f.set("actual", *actual);
  f.set("status", json::Value(*status));
  // The reason is filled when the actual value does not fit the type. It stays null for a pass and
  // for a plain difference between two well-typed values.
  f.set("reason", actual_form ? json::Value() : json::Value(actual_form.error().message));
  return json::Value(std::move(f));
}

// A failed execution gives null as a whole. After a successful one, absent result members become
// null and a missing "emitted" becomes an empty list, so the keys are the same for each envelope.
json::Value current_scope(const Execution& e) {
  if (!e.outcome) return json::Value();
  const json::Value* r = e.outcome->is_object() ? e.outcome->find("result") : nullptr;
  auto result_member = [&](std::string_view key) -> json::Value {
    const json::Value* m = r != nullptr && r->is_object() ? r->find(key) : nullptr;
    return m != nullptr ? *m : json::Value();
  };
  return json::make_object({{"readerScope", result_member("scope")},
                            {"emittedScopes", json::Value(first_scope_values(result_member("emitted")))},
                            {"candidateExecution", result_member("regressionEvidence")}});
}

}  // namespace

RegressionOptions case_replay_options(const RegressionOptions& options, const std::vector<std::string>& fields,
                                      const std::map<std::string, std::string, std::less<>>& parameters) {
  RegressionOptions out = options;
  for (std::string_view id : removed_replay_options) {
    if (auto it = out.find(id); it != out.end()) out.erase(it);
  }
  // Assignment replaces whatever the command supplied, even when the case has no fields or
  // parameters and the list is empty.
  out["field"] = fields;
  out["param"] = collect_map_name_value_strings(parameters);
  return out;
}

Result<json::Value> run_regressions(const store::Store& store, const RunRequest& request,
                                    const ReplayRecordedRun& replay) {
  KELBRIN_TRY(std::string recipe, require_regression_recipe(last_value(request.options, "recipe"), request.items));
  const std::optional<std::string> revision = last_value(request.options, "revision");
  KELBRIN_TRY(store::RecipeManifest manifest, store::resolve_recipe_manifest(store, recipe, revision));
  KELBRIN_TRY(ReaderUnderTest under_test, prepare_regression_reader(request.candidate, store, manifest));
  // A reference into `under_test`, which therefore has to live until the report is built. With a
  // candidate this manifest may differ from `manifest`, whose revision the report names.
  const store::RecipeManifest& tested = under_test.manifest;
  const std::string digest = reader_digest(tested.recipe.reader, tested.recipe.checks, tested.assets);

  KELBRIN_TRY(std::vector<store::StoredRecord> records, list_regression_cases(store, recipe));
  // The filter accepts the store's record id or the case's own "id", the same two forms that
  // deletion accepts.
  if (const std::optional<std::string> id = last_value(request.options, "id")) {
    std::erase_if(records, [&](const store::StoredRecord& r) {
      const json::Value* case_id = r.data.is_object() ? r.data.find("id") : nullptr;
      return r.id != *id && !(case_id != nullptr && case_id->is_string() && case_id->as_string() == *id);
    });
  }
  if (records.empty()) return fail(error_code::cases_missing, std::string(message::no_cases));

  // The list starts with the tested reader's assets and gains those of each case. It goes both
  // into the report and to put_record, so the stored record refers to what the run relied on.
  std::vector<AssetRef> assets = tested.assets;
  std::uint64_t pass = 0, failed = 0, insufficient = 0;
  json::Array case_results;
  store::VerifiedDigests memo;  // each retained file is hashed once per run
  for (const store::StoredRecord& record : records) {
    KELBRIN_TRY(RegressionCase c, regression_case_from_json(record.data));
    // A stored case that does not convert or validate ends the whole run. field_result relies on
    // this check when it parses pointers without handling an error.
    KELBRIN_CHECK(validate_regression_case(record.data));
    // Added before execution, so a case that cannot be replayed still has its assets listed.
    assets.insert(assets.end(), c.assets.begin(), c.assets.end());
    const Execution e = execute_case(store, request, tested, c, replay, memo);

    json::Array fields;
    bool any_fail = false, any_insufficient = false;
    for (const Expectation& x : c.expectations) {
      std::string_view status;
      fields.push_back(field_result(x, e, &status));
      if (status == "pass") {
        ++pass;
      } else if (status == "fail") {
        ++failed;
        any_fail = true;
      } else {
        ++insufficient;
        any_insufficient = true;
      }
    }
    json::Array recorded_code;
    for (const AssetRef* ref : collect_script_source_assets(c.assets)) {
      recorded_code.push_back(json::make_object(
          {{"path", ref->path ? json::Value(*ref->path) : json::Value()}, {"sha256", json::Value(ref->sha256)}}));
    }
    json::Array selected_fields;
    for (const std::string& f : c.fields) selected_fields.emplace_back(f);
    json::Object parameters;
    for (const auto& [name, value] : c.parameters) parameters.set(name, json::Value(value));
    // The case takes its worst field status: pass, insufficient and fail together give "fail",
    // while pass and insufficient give "insufficient-evidence". `complete` is about the execution
    // alone, so a case can be complete and still fail.
    case_results.push_back(json::make_object({
        {"caseRef", json::Value(record.id)},
        {"id", json::Value(c.id)},
        {"scenario", scenario_to_json(c.scenario)},
        {"build", c.build ? json::build_identity_to_json(*c.build) : json::Value()},
        {"sourceRecipeRevision", c.recipeRevision ? json::Value(*c.recipeRevision) : json::Value()},
        {"recordingSha256", c.recording.asset ? json::Value(c.recording.asset->sha256) : json::Value()},
        {"status", json::Value(any_fail ? "fail" : any_insufficient ? "insufficient-evidence" : "pass")},
        {"fields", json::Value(std::move(fields))},
        {"execution", json::make_object({{"reexecuted", json::Value(e.reexecuted)},
                                         {"complete", json::Value(e.outcome.has_value())},
                                         {"error", e.outcome ? json::Value() : error_to_json(e.outcome.error())}})},
        {"recordedCode", json::Value(std::move(recorded_code))},
        {"candidateReaderSha256", json::Value(digest)},
        {"evidence", c.evidence},
        {"recordedSelection", json::make_object({{"fields", json::Value(std::move(selected_fields))},
                                                 {"parameters", json::Value(std::move(parameters))}})},
        {"currentScope", current_scope(e)},
    }));
  }
  sort_and_dedup_asset_refs(assets);
  // Read before the report is built, because `case_results` is moved into it ahead of the summary.
  // The other three summary numbers count fields, not cases: two cases with three expectations
  // each give a total of six and a caseCount of two.
  const std::uint64_t case_count = case_results.size();
  json::Value report = json::make_object({
      {"schema", json::Value(report_schema)},
      {"recipeId", json::Value(recipe)},
      {"recipeRevision", json::Value(manifest.revision)},
      {"readerSha256", json::Value(digest)},
      {"readerRef", under_test.reader_ref ? json::Value(*under_test.reader_ref) : json::Value()},
      {"assets", asset_list_value(assets)},
      {"policy", policy_value()},
      {"cases", json::Value(std::move(case_results))},
      {"summary", json::make_object({{"pass", json::Value(pass)},
                                     {"fail", json::Value(failed)},
                                     {"insufficientEvidence", json::Value(insufficient)},
                                     {"caseCount", json::Value(case_count)}})},
  });
  KELBRIN_CHECK(validate_regression_report(report));
  // The id is the digest of the canonical report text, so equal reports get the same id. It has to
  // be taken before `runRef` or `storage` is added, since either would change the text.
  const std::string run_id = sha256_hex(json::canonical_json(report));
  auto stored = store::put_record(store, run_record_kind, run_id, report, assets);
  if (stored) {
    // Added to the returned copy after storing; the stored document does not contain its own id.
    report.as_object().set("runRef", json::Value(run_id));
  } else if (std::find(std::begin(storage_refusals), std::end(storage_refusals), stored.error().code) !=
             std::end(storage_refusals)) {
    report.as_object().set("storage", json::make_object({{"retained", json::Value(false)},
                                                         {"error", error_to_json(stored.error())}}));
  } else {
    return fail(stored.error());
  }
  return report;
}

}  // namespace kelbrin::regressions
