#include "migration/external_result_check.h"

#include <string>
#include <utility>
#include <vector>

#include "analysis/coverage.h"
#include "analysis/locator/locator_loader.h"
#include "core/unsigned_integer.h"
#include "json/identity_records.h"
#include "json/reader.h"
#include "schema/document_validation.h"
#include "migration/external_domains.h"
#include "migration/external_request_document.h"

namespace kelbrin::migration {
namespace {

namespace err = external_result_error;

const json::Value& null_value() {
  static const json::Value none;
  return none;
}

// A member of an object; null for a missing member or a non-object.
const json::Value& member(const json::Value& value, std::string_view key) {
  const json::Value* found = value.is_object() ? value.find(key) : nullptr;
  return found != nullptr ? *found : null_value();
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

bool is_nonblank_text(const json::Value& value) { return value.is_string() && !is_blank(value.as_string()); }
bool is_nonempty_object(const json::Value& value) { return value.is_object() && !value.as_object().empty(); }
bool is_nonempty_list(const json::Value& value) { return value.is_array() && !value.as_array().empty(); }
bool is_true(const json::Value& value) { return value.is_bool() && value.as_bool(); }

Error fixed(std::string_view code, std::string_view message) { return new_error(code, std::string(message)); }

Result<std::vector<RvaRange>> read_ranges(const json::Value& value) {
  auto ranges = json::cli_rva_range_list_from_value(value);
  if (!ranges) return fail(json::error_from_json(ranges.error()));
  return std::move(*ranges);
}

bool inside_one(const RvaRange& range, const std::vector<RvaRange>& domain) {
  for (const RvaRange& d : domain) {
    if (range.start >= d.start && range.end <= d.end) return true;
  }
  return false;
}

Result<void> check_identities(const json::Value& result, const json::Value& request) {
  for (std::string_view key : {"requestId", "fingerprint", "source", "target", "sourceModules", "modules"}) {
    const json::Value* given = result.find(key);
    if (given == nullptr || !(*given == member(request, key))) {
      return fail(err::identity_mismatch, std::string(err::identity_prefix) + std::string(key) +
                                              std::string(err::identity_suffix));
    }
  }
  return {};
}

Result<void> check_provenance(const json::Value& result) {
  for (std::string_view key : {"tool", "toolVersion"}) {
    if (!is_nonblank_text(member(result, key))) return fail(err::provenance_missing, std::string(key));
  }
  const json::Value& evidence = member(result, "evidence");
  if (!is_nonempty_object(member(result, "analysisConfig")) || !member(result, "databaseChanges").is_array() ||
      !(is_nonblank_text(evidence) || is_nonempty_list(evidence) || is_nonempty_object(evidence))) {
    return fail(fixed(err::provenance_missing, err::provenance_message));
  }
  return {};
}

Result<void> check_requirements(const json::Value& result, const json::Value& request) {
  const json::Value& requirements = member(request, "analysisRequirements");
  if (!requirements.is_array()) return {};
  for (const json::Value& requirement : requirements.as_array()) {
    for (std::string_view key : {"tool", "toolVersion", "analysisConfig"}) {
      const json::Value& required = member(requirement, key);
      if (required.is_null()) continue;
      const json::Value* given = result.find(key);
      if (given == nullptr || !(*given == required)) {
        return fail(error_with_details(
            new_error(err::analysis_config_mismatch, std::string(key)),
            json::make_object({{"member", json::Value(std::string(key))},
                               {"expected", required},
                               {"actual", given != nullptr ? *given : json::Value()},
                               {"nextAction", json::Value(err::config_mismatch_next_action)}})));
      }
    }
  }
  return {};
}

Result<void> check_captured_source_value(const json::Value& result, const json::Value& request) {
  const json::Value& source_proof = member(result, "sourceProof");
  if (!is_true(member(source_proof, "complete"))) return {};
  const json::Value& captured = member(member(member(request, "method"), "source"), "value");
  if (!captured.is_string()) return {};
  const json::Value& found = member(member(source_proof, "value"), "value");
  if (found.is_string() && found.as_string() == captured.as_string()) return {};
  auto a = parse_signed_exact(found);
  auto b = parse_signed_exact(captured);
  if (a && b && *a == *b) return {};
  return fail(fixed(err::source_method_changed, err::source_changed_message));
}

std::string canonical_kind(const json::Value& kind) {
  return analysis::canonical_output_kind(kind.is_string() ? std::string_view(kind.as_string()) : std::string_view());
}

Result<void> check_output_contract(const json::Value& contract, const json::Value& value) {
  const std::string contract_kind = canonical_kind(member(contract, "kind"));
  if (canonical_kind(member(value, "kind")) != contract_kind ||
      !(member(value, "width") == member(contract, "width")) ||
      !(member(value, "signed") == member(contract, "signed"))) {
    return fail(fixed(err::output_mismatch, err::output_mismatch_message));
  }
  const json::Value& width_value = member(contract, "width");
  if (!width_value.is_u64()) return fail(fixed(err::output_width_invalid, err::width_missing_message));
  const std::uint64_t width = width_value.as_u64();
  if (!analysis::is_output_width(width)) return fail(fixed(err::output_width_invalid, err::width_range_message));
  const json::Value& text = member(value, "value");
  if (is_true(member(contract, "signed"))) {
    if (!text.is_string()) return fail(fixed(err::output_value_invalid, err::signed_text_message));
    KELBRIN_TRY(SignedExact number, parse_signed_exact(text));
    const SignedExact top = SignedExact{1} << (width - 1);
    if (number < -top || number > top - 1) return fail(fixed(err::output_overflow, err::signed_overflow_message));
    return {};
  }
  KELBRIN_TRY(std::uint64_t number, parse_unsigned(text));
  if (width < 64 && number >= (std::uint64_t{1} << width)) {
    return fail(fixed(err::output_overflow, err::unsigned_overflow_message));
  }
  if ((contract_kind == analysis::output_kind_module_rva || contract_kind == analysis::output_kind_pointer_slot) &&
      number > UINT32_MAX) {
    return fail(fixed(err::rva_overflow, err::rva_overflow_message));
  }
  return {};
}

// A refusal naming the member, the value and the bound it broke.
Error refused_value(std::string_view code, std::string_view message, std::string member, const json::Value& value,
                    json::Object bound, std::string_view next_action) {
  json::Object details;
  details.set("member", std::move(member));
  details.set("value", value);
  for (json::Member& m : bound) details.set(m.key, std::move(m.value));
  details.set("nextAction", next_action);
  return error_with_details(new_error(code, std::string(message)), json::Value(std::move(details)));
}

// Every typed value a proof states: its `value` and each of its `matches`,
// with the member naming it.
std::vector<std::pair<std::string, const json::Value*>> proof_values(const json::Value& proof, std::string_view name) {
  std::vector<std::pair<std::string, const json::Value*>> values;
  const std::string at = "/" + std::string(name);
  if (const json::Value* value = proof.is_object() ? proof.find("value") : nullptr) values.emplace_back(at + "/value", value);
  const json::Value& matches = member(proof, "matches");
  for (std::size_t i = 0; matches.is_array() && i < matches.as_array().size(); ++i) {
    values.emplace_back(at + "/matches/" + std::to_string(i), &matches.as_array()[i]);
  }
  return values;
}

Result<void> check_proof_kinds(const json::Value& result, const json::Value& contract) {
  const std::string kind = canonical_kind(member(contract, "kind"));
  for (std::string_view name : {"proof", "sourceProof"}) {
    for (const auto& [at, value] : proof_values(member(result, name), name)) {
      if (canonical_kind(member(*value, "kind")) == kind && member(*value, "width") == member(contract, "width") &&
          member(*value, "signed") == member(contract, "signed")) {
        continue;
      }
      json::Object expected;
      expected.set("expected", contract);
      return fail(refused_value(err::output_mismatch, err::proof_kind_message, at, *value, std::move(expected),
                                err::proof_kind_next_action));
    }
  }
  return {};
}

// Whether the external steps of the requested method search data (a
// "readonly" or named "section" domain), where the answer is one of the
// places examined; a code domain is searched for what refers to it.
bool searches_data(const json::Value& request) {
  const json::Value& steps = member(member(request, "method"), "steps");
  if (!steps.is_array()) return false;
  bool any = false;
  for (const json::Value& step : steps.as_array()) {
    if (!(member(step, "kind") == json::Value("external"))) continue;
    if (!declares_data_domain(member(step, "method"))) return false;
    any = true;
  }
  return any;
}

// One module RVA against the image it is about and the ranges its proof
// examined.
Result<void> check_rva_place(const std::string& at, const json::Value& value, const json::Value& extent,
                             const json::Value& proof, bool in_examined) {
  Result<std::uint64_t> rva = parse_unsigned(member(value, "value"));
  if (!rva) return {};  // the contract check refuses what is no number
  const json::Value& image = member(extent, "sizeOfImage");
  const json::Value& headers = member(extent, "sizeOfHeaders");
  if (headers.is_u64() && *rva < headers.as_u64()) {
    json::Object bound;
    bound.set("sizeOfHeaders", headers);
    return fail(refused_value(err::rva_outside_image, err::rva_in_headers_message, at, member(value, "value"),
                              std::move(bound), err::rva_next_action));
  }
  if (image.is_u64() && *rva >= image.as_u64()) {
    json::Object bound;
    bound.set("sizeOfImage", image);
    return fail(refused_value(err::rva_outside_image, err::rva_beyond_image_message, at, member(value, "value"),
                              std::move(bound), err::rva_next_action));
  }
  if (!in_examined) return {};
  KELBRIN_TRY(std::vector<RvaRange> examined, read_ranges(member(proof, "examined")));
  for (const RvaRange& range : examined) {
    if (*rva >= range.start && *rva < range.end) return {};
  }
  json::Object bound;
  bound.set("examined", member(proof, "examined"));
  return fail(refused_value(err::rva_outside_domain, err::rva_outside_domain_message, at, member(value, "value"),
                            std::move(bound), err::rva_next_action));
}

// The result's module RVA and every one its proofs state, each against its
// own image: the target's for the result and its proof, the source's for
// the source proof.
Result<void> check_rva_places(const json::Value& result, const json::Value& request) {
  const std::string kind = canonical_kind(member(member(request, "output"), "kind"));
  if (kind != analysis::output_kind_module_rva && kind != analysis::output_kind_pointer_slot) return {};
  const bool in_examined = searches_data(request);
  const json::Value& proof = member(result, "proof");
  KELBRIN_CHECK(check_rva_place("/value", member(result, "value"), member(request, "targetImage"), proof, in_examined));
  for (std::string_view name : {"proof", "sourceProof"}) {
    const json::Value& stated = member(result, name);
    const json::Value& extent = member(request, name == "proof" ? "targetImage" : "sourceImage");
    for (const auto& [at, value] : proof_values(stated, name)) {
      KELBRIN_CHECK(check_rva_place(at, *value, extent, stated, in_examined));
    }
  }
  return {};
}

}  // namespace

Result<SignedExact> parse_signed_exact(const json::Value& value) {
  if (value.is_string() && value.as_string().starts_with('-')) {
    KELBRIN_TRY(std::uint64_t magnitude, parse_unsigned(json::Value(std::string_view(value.as_string()).substr(1))));
    return -static_cast<SignedExact>(magnitude);
  }
  KELBRIN_TRY(std::uint64_t number, parse_unsigned(value));
  return static_cast<SignedExact>(number);
}

bool external_result_complete(const json::Value& result) {
  return is_true(member(member(result, "proof"), "complete")) &&
         is_true(member(member(result, "sourceProof"), "complete"));
}

Result<void> check_external_proof(const json::Value& proof, const json::Value& domain, const json::Value& module,
                                  const json::Value& expected) {
  if (!(member(proof, "moduleIdentity") == module) || !(member(proof, "requestedDomain") == domain)) {
    return fail(fixed(err::domain_mismatch, err::domain_message));
  }
  KELBRIN_TRY(std::vector<RvaRange> declared, read_ranges(domain));
  KELBRIN_TRY(std::vector<RvaRange> examined, read_ranges(member(proof, "examined")));
  const json::Value& gaps = member(proof, "gaps");
  const json::Value& matches = member(proof, "matches");
  const json::Value& truncated = member(proof, "truncated");
  if (!gaps.is_array() || !matches.is_array() || !truncated.is_bool()) {
    return fail(fixed(err::proof_invalid, err::observations_message));
  }
  for (const RvaRange& range : examined) {
    if (range.start >= range.end || !inside_one(range, declared)) {
      return fail(fixed(err::proof_invalid, err::examined_message));
    }
  }
  if (!is_true(member(proof, "complete"))) return {};
  const analysis::CoverageReport coverage = analysis::intersect_ranges(declared, examined);
  if (truncated.as_bool() || !gaps.as_array().empty() || !coverage.gaps.empty() || matches.as_array().size() != 1 ||
      !(matches.as_array().front() == expected)) {
    return fail(fixed(err::proof_false_complete, err::false_complete_message));
  }
  return {};
}

Result<void> check_external_result(const json::Value& result, const json::Value& request) {
  KELBRIN_CHECK(schema::validate_document(result, external_result_document_kind));
  KELBRIN_CHECK(check_identities(result, request));
  KELBRIN_CHECK(check_provenance(result));
  KELBRIN_CHECK(check_requirements(result, request));
  KELBRIN_CHECK(check_external_proof(member(result, "proof"), member(request, "competitionDomain"),
                                     member(request, "targetModule"), member(result, "value")));
  const json::Value& source_proof = member(result, "sourceProof");
  KELBRIN_CHECK(check_external_proof(source_proof, member(request, "sourceCompetitionDomain"),
                                     member(request, "sourceModule"), member(source_proof, "value")));
  KELBRIN_CHECK(check_captured_source_value(result, request));
  KELBRIN_CHECK(check_output_contract(member(request, "output"), member(result, "value")));
  KELBRIN_CHECK(check_proof_kinds(result, member(request, "output")));
  return check_rva_places(result, request);
}

}  // namespace kelbrin::migration
