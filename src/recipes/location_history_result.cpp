#include "recipes/location_history_result.h"

#include "analysis/locator/locator_loader.h"
#include "analysis/locator/locator_resolution.h"
#include "core/text.h"
#include "json/record.h"
#include "recipes/location_history_errors.h"
#include "schema/document_validation.h"

namespace kelbrin::recipes {
namespace {

// A missing member, or a path through a non-object, reads as null.
const json::Value& at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* current = &value;
  for (std::string_view key : path) {
    const json::Value* next = current->is_object() ? current->find(key) : nullptr;
    if (next == nullptr) return json::Value::null_value();
    current = next;
  }
  return *current;
}

bool is_true_value(const json::Value& value) { return value.is_bool() && value.as_bool(); }

bool text_is(const json::Value& value, std::string_view text) {
  return value.is_string() && value.as_string() == text;
}

bool names_match(const json::Value& a, const json::Value& b) {
  return a.is_string() && b.is_string() && names_eq_ignore_case(a.as_string(), b.as_string());
}

Result<void> check_external_observation(const json::Value& document) {
  const json::Value& result = at(document, {"result"});
  const json::Value& provenance = at(result, {"provenance"});
  KELBRIN_CHECK(schema::validate_document(provenance, "external-result"));
  bool proof_complete = is_true_value(at(provenance, {"proof", "complete"})) &&
                        is_true_value(at(provenance, {"sourceProof", "complete"}));
  const json::Value& complete = at(result, {"complete"});
  bool holds = at(provenance, {"target"}) == at(document, {"build"}) &&
               at(provenance, {"proof", "moduleIdentity", "sha256"}) == at(document, {"module", "sha256"}) &&
               names_match(at(provenance, {"proof", "moduleIdentity", "name"}), at(document, {"module", "name"})) &&
               at(result, {"value"}) == at(provenance, {"value"}) && complete.is_bool() &&
               complete.as_bool() == proof_complete;
  if (!holds) return fail(location_history_invalid_error(location_message::external_contradicts));
  return check_output_contract(at(provenance, {"value"}), at(document, {"evaluatedMethod", "output"}));
}

Result<void> check_locator_resolution(const json::Value& document) {
  const json::Value& result = at(document, {"result"});
  // An absent `value` means none; every other member is required.
  json::Value readable = result;
  if (readable.find("value") == nullptr) readable.as_object().set("value", json::Value());
  KELBRIN_TRY(analysis::LocatorResolution typed,
              json::read(analysis::json_records::locator_resolution_record(), std::move(readable)));
  KELBRIN_TRY(json::Value written, analysis::locator_resolution_to_value(typed));
  KELBRIN_CHECK(schema::validate_document(written, "locator-resolution"));
  const json::Value& version = at(document, {"evaluatedMethod", "version"});
  std::uint64_t expected_version = version.is_u64() ? version.as_u64() : 1;
  const json::Value& method_version = at(result, {"methodVersion"});
  bool holds = at(result, {"identity"}) == at(document, {"build"}) &&
               at(result, {"moduleIdentity", "sha256"}) == at(document, {"module", "sha256"}) &&
               names_match(at(result, {"moduleIdentity", "name"}), at(document, {"module", "name"})) &&
               at(result, {"methodId"}) == at(document, {"methodId"}) && method_version.is_u64() &&
               method_version.as_u64() == expected_version;
  if (!holds) return fail(location_history_invalid_error(location_message::result_identity));
  const json::Value& contract = at(document, {"evaluatedMethod", "output"});
  const json::Value& values = at(result, {"values"});
  if (values.is_array()) {
    for (const json::Value& value : values.as_array()) KELBRIN_CHECK(check_output_contract(value, contract));
  }
  const json::Value& value = at(result, {"value"});
  if (!value.is_null()) KELBRIN_CHECK(check_output_contract(value, contract));
  return {};
}

bool says_why(const json::Value& result) {
  return result.find("error") != nullptr || at(result, {"issues"}).is_array() ||
         at(result, {"code"}).is_string() || at(result, {"requestId"}).is_string();
}

}  // namespace

bool names_eq_ignore_case(std::string_view a, std::string_view b) { return ascii_equal_ignore_case(a, b); }

Result<void> check_output_contract(const json::Value& value, const json::Value& contract) {
  auto kind_of = [](const json::Value& v) {
    const json::Value& kind = at(v, {"kind"});
    return analysis::canonical_output_kind(kind.is_string() ? std::string_view(kind.as_string()) : "");
  };
  if (kind_of(value) != kind_of(contract) || !(at(value, {"width"}) == at(contract, {"width"})) ||
      !(at(value, {"signed"}) == at(contract, {"signed"}))) {
    return fail(location_history_invalid_error(location_message::output_contract));
  }
  return {};
}

Result<void> check_location_result(const json::Value& document) {
  if (text_is(at(document, {"stage"}), "legacy-observation")) return {};
  const json::Value& result = at(document, {"result"});
  if (text_is(at(result, {"provenance", "schema"}), "kelbrin.external-result.v2")) {
    return check_external_observation(document);
  }
  if (text_is(at(result, {"schema"}), "kelbrin.locator-resolution.v2")) return check_locator_resolution(document);
  const json::Value& complete = at(result, {"complete"});
  if (complete.is_bool() && !complete.as_bool() && says_why(result)) return {};
  return fail(location_history_invalid_error(location_message::successful_result));
}

}  // namespace kelbrin::recipes
