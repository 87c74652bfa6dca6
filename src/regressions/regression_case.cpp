#include "regressions/regression_case.h"

#include <set>

#include "json/record.h"
#include "json/record_codecs.h"
#include "regressions/expectation_pointer.h"
#include "regressions/regression_errors.h"
#include "regressions/typed_values.h"
#include "schema/document_validation.h"
#include "store/asset_refs.h"

namespace kelbrin::regressions {

const json::Record<Scenario>& scenario_record() {
  using namespace json;
  static const auto r = record<Scenario>(
      "Scenario", unknown_keys::refuse, field("label", &Scenario::label, codec::text),
      field("origin", &Scenario::origin, codec::text),
      field("description", &Scenario::description, codec::optional(codec::text), presence::defaulted_optional,
            write_rule::omit_if_absent));
  return r;
}

const json::Record<RecordingReference>& recording_reference_record() {
  using namespace json;
  static const auto r = record<RecordingReference>(
      "RecordingReference", unknown_keys::refuse,
      field("file", &RecordingReference::file, codec::optional(codec::text), presence::defaulted_optional,
            write_rule::omit_if_absent),
      field("asset", &RecordingReference::asset, codec::optional(asset_ref_record()),
            presence::defaulted_optional, write_rule::omit_if_absent));
  return r;
}

const json::Record<Expectation>& expectation_record() {
  using namespace json;
  static const auto r = record<Expectation>("Expectation", unknown_keys::refuse,
                                            field("pointer", &Expectation::pointer, codec::text),
                                            field("type", &Expectation::type, codec::text),
                                            field("value", &Expectation::value, codec::any_value));
  return r;
}

const json::Record<RegressionCase>& regression_case_record() {
  using namespace json;
  static const auto r = record<RegressionCase>(
      "RegressionCase", unknown_keys::refuse, field("schema", &RegressionCase::schema, codec::text),
      field("id", &RegressionCase::id, codec::text), field("recipeId", &RegressionCase::recipeId, codec::text),
      field("scenario", &RegressionCase::scenario, scenario_record()),
      field("recording", &RegressionCase::recording, recording_reference_record()),
      field("expectations", &RegressionCase::expectations, codec::list(expectation_record())),
      field("recipeRevision", &RegressionCase::recipeRevision, codec::optional(codec::text),
            presence::defaulted_optional),
      field("build", &RegressionCase::build, codec::optional(build_identity_record()), presence::defaulted_optional),
      field("modules", &RegressionCase::modules, codec::list(module_identity_record()), presence::defaulted),
      field("parameters", &RegressionCase::parameters, codec::map(codec::text), presence::defaulted),
      field("fields", &RegressionCase::fields, codec::list(codec::text), presence::defaulted),
      field("assets", &RegressionCase::assets, codec::list(asset_ref_record()), presence::defaulted),
      field("evidence", &RegressionCase::evidence, codec::any_value, presence::defaulted));
  return r;
}

Result<RegressionCase> regression_case_from_json(json::Value value) {
  return json::read(regression_case_record(), std::move(value));
}

json::Value regression_case_to_json(const RegressionCase& regression_case) {
  return json::write(regression_case_record(), regression_case);
}

json::Value scenario_to_json(const Scenario& scenario) { return json::write(scenario_record(), scenario); }

Result<void> validate_regression_case(const json::Value& document) {
  KELBRIN_CHECK(schema::validate_document(document, case_kind));
  KELBRIN_TRY(RegressionCase c, regression_case_from_json(document));
  std::set<std::string, std::less<>> pointers;
  for (std::size_t i = 0; i < c.expectations.size(); ++i) {
    const Expectation& e = c.expectations[i];
    KELBRIN_CHECK(parse_expectation_pointer(e.pointer));
    const std::string at = "/expectations/" + std::to_string(i);
    if (!pointers.insert(e.pointer).second) {
      return fail(error_with_instance_pointer(error_code::pointer_duplicate, at + "/pointer",
                                              message::pointer_duplicate));
    }
    auto typed = canonical_typed_value(e.value, e.type, TypingMode::expected);
    if (!typed) return fail(error_with_instance_pointer(typed.error().code, at + "/value", typed.error().message));
  }
  if (c.recording.asset) {
    KELBRIN_CHECK(store::validate_asset_ref(*c.recording.asset));
    bool listed = false;
    for (const AssetRef& ref : c.assets) listed = listed || ref.sha256 == c.recording.asset->sha256;
    if (!listed) {
      return fail(error_with_instance_pointer(error_code::closure_missing, "/recording/asset",
                                              message::closure_missing));
    }
  }
  for (const AssetRef& ref : c.assets) KELBRIN_CHECK(store::validate_asset_ref(ref));
  if (c.build) KELBRIN_CHECK(validate_build_identity(*c.build));
  return {};
}

}  // namespace kelbrin::regressions
