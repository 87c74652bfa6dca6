#include "legacy/observation_conversion.h"

#include <string>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/analysis_input_document.h"
#include "analysis/locator/locator_method.h"
#include "json/writer.h"
#include "legacy/legacy_provenance.h"
#include "legacy/method_conversion.h"

namespace kelbrin::legacy {
namespace {

const json::Value null_value;

const json::Value& at(const json::Value& object, std::string_view key) {
  const json::Value* found = member(object, key);
  return found != nullptr ? *found : null_value;
}

Error invalid_observation(std::string message) {
  return new_error(error_code::legacy_location_invalid, std::move(message));
}

Result<void> require_bounded_text(const json::Value& value, std::string_view name) {
  if (value.is_string() && !value.as_string().empty() &&
      value.as_string().size() <= max_observation_text_bytes) {
    return {};
  }
  return fail(invalid_observation(std::string(name) + " must be a bounded nonempty string"));
}

bool is_hex_digest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Result<void> require_sha256_text(const json::Value& value, std::string_view name) {
  KELBRIN_CHECK(require_bounded_text(value, name));
  if (!is_hex_digest(value.as_string())) {
    return fail(invalid_observation(std::string(name) + " must be SHA-256 hex"));
  }
  return {};
}

Result<void> require_bounded_array(const json::Value& value, std::string_view name,
                                   std::size_t limit) {
  if (value.is_array() && value.as_array().size() <= limit) return {};
  return fail(invalid_observation(std::string(name) + " must be an array of at most " +
                      std::to_string(limit) + " items"));
}

Result<void> require_bounded_count(const json::Value& observation, std::string_view key) {
  const json::Value& value = at(observation, key);
  if (value.is_u64() && value.as_u64() <= max_observation_count) return {};
  return fail(invalid_observation("observation." + std::string(key) + " must be a bounded count"));
}

// Every array at any depth within the item bound; an explicit work list, no recursion.
Result<void> check_array_sizes(const json::Value& document) {
  std::vector<const json::Value*> pending{&document};
  while (!pending.empty()) {
    const json::Value* value = pending.back();
    pending.pop_back();
    if (value->is_array()) {
      if (value->as_array().size() > max_observation_array_items) {
        return fail(invalid_observation(std::string(legacy_location_message::array_too_long)));
      }
      for (const json::Value& element : value->as_array()) pending.push_back(&element);
    } else if (value->is_object()) {
      for (const json::Member& m : value->as_object()) pending.push_back(&m.value);
    }
  }
  return {};
}

Result<void> check_inputs(const json::Value& inputs) {
  const json::Value& manifests = at(inputs, "manifests");
  const json::Value& files = at(inputs, "files");
  KELBRIN_CHECK(require_bounded_array(manifests, "inputs.manifests", max_side_manifests));
  KELBRIN_CHECK(require_bounded_array(files, "inputs.files", max_side_files));
  if (!at(inputs, "staticComposition").is_bool()) {
    return fail(invalid_observation(std::string(legacy_location_message::static_composition)));
  }
  for (const json::Value& file : files.as_array()) {
    KELBRIN_CHECK(require_bounded_text(at(file, "file"), "inputs.files.file"));
    KELBRIN_CHECK(require_sha256_text(at(file, "sha256"), "inputs.files.sha256"));
  }
  for (const json::Value& manifest : manifests.as_array()) {
    KELBRIN_CHECK(require_bounded_text(manifest, "inputs.manifests item"));
    bool closed = false;
    for (const json::Value& file : files.as_array()) {
      if (at(file, "file") == manifest) closed = true;
    }
    if (!closed) return fail(invalid_observation(std::string(legacy_location_message::manifest_closure)));
  }
  if (const json::Value* provenance = member(inputs, "provenance")) {
    KELBRIN_CHECK(require_bounded_array(*provenance, "inputs.provenance", max_side_manifests));
    for (const json::Value& entry : provenance->as_array()) {
      KELBRIN_CHECK(require_bounded_text(at(entry, "manifest"), "provenance.manifest"));
      KELBRIN_CHECK(require_sha256_text(at(entry, "sha256"), "provenance.sha256"));
    }
  }
  return {};
}

Result<void> check_scope(const json::Value& observation) {
  const json::Value* scope = member(observation, "scope");
  if (scope == nullptr || !scope->is_object()) {
    return fail(invalid_observation(std::string(legacy_location_message::scope)));
  }
  for (std::string_view key :
       {"domainVerified", "scopeComplete", "candidateValidationComplete", "truncated"}) {
    if (!at(*scope, key).is_bool()) {
      return fail(invalid_observation("observation.scope." + std::string(key) + " must be boolean"));
    }
  }
  for (std::string_view key : {"requestedDomain", "examined", "gaps"}) {
    KELBRIN_CHECK(require_bounded_array(at(*scope, key), key, max_observation_array_items));
  }
  return {};
}

Result<void> check_observation(const json::Value& observation) {
  const json::Value& identity = at(observation, "identity");
  KELBRIN_CHECK(require_bounded_text(at(identity, "buildKey"), "observation.identity.buildKey"));
  KELBRIN_CHECK(require_sha256_text(at(identity, "executableSha256"),
                                    "observation.identity.executableSha256"));
  KELBRIN_CHECK(require_bounded_text(at(observation, "section"), "observation.section"));
  if (!absent_or_null(observation, "sectionSha256")) {
    KELBRIN_CHECK(require_sha256_text(at(observation, "sectionSha256"), "observation.sectionSha256"));
  }
  KELBRIN_CHECK(require_bounded_text(at(observation, "status"), "observation.status"));
  KELBRIN_CHECK(
      require_bounded_text(at(observation, "selectionReason"), "observation.selectionReason"));
  KELBRIN_CHECK(require_bounded_count(observation, "matchCount"));
  KELBRIN_CHECK(require_bounded_count(observation, "selectedMatchCount"));
  if (!at(observation, "verified").is_bool()) {
    return fail(invalid_observation(std::string(legacy_location_message::verified)));
  }
  KELBRIN_CHECK(check_scope(observation));
  const json::Value& unresolved = at(observation, "unresolved");
  KELBRIN_CHECK(
      require_bounded_array(unresolved, "observation.unresolved", max_observation_array_items));
  for (const json::Value& item : unresolved.as_array()) {
    KELBRIN_CHECK(require_bounded_text(item, "observation.unresolved item"));
  }
  const json::Value* match_rva = member(observation, "matchRva");
  if (match_rva == nullptr) {
    return fail(invalid_observation(std::string(legacy_location_message::match_rva_required)));
  }
  if (!match_rva->is_null()) {
    KELBRIN_CHECK(require_bounded_text(*match_rva, "matchRva"));
    if (!analysis::rva_from_value(*match_rva)) {
      return fail(invalid_observation(std::string(legacy_location_message::match_rva)));
    }
  }
  const json::Value* value = member(observation, "value");
  if (value == nullptr) return fail(invalid_observation(std::string(legacy_location_message::value_required)));
  if (!value->is_null()) KELBRIN_CHECK(require_bounded_text(*value, "value"));
  return {};
}

Result<void> check_side(const json::Value& side, std::string_view name) {
  const json::Value* inputs = member(side, "inputs");
  const json::Value* observation = member(side, "observation");
  if (inputs == nullptr || !inputs->is_object() || observation == nullptr ||
      !observation->is_object()) {
    return fail(invalid_observation(std::string(name) + " inputs and observation required"));
  }
  KELBRIN_CHECK(check_inputs(*inputs));
  KELBRIN_CHECK(check_observation(*observation));
  if (const json::Value* expected = member(side, "expectedValue")) {
    KELBRIN_CHECK(require_bounded_text(*expected, "expectedValue"));
  }
  return {};
}

Result<void> check_document(const json::Value& document, std::string_view file_sha256) {
  const std::string* schema = text_member(document, "schema");
  if (schema == nullptr || *schema != location_observation_v1_schema) {
    return fail(error_code::legacy_location_schema_unsupported,
                std::string(legacy_location_message::schema));
  }
  KELBRIN_CHECK(require_sha256_text(json::Value(file_sha256), "originalFileSha256"));
  if (json::canonical_json(document).size() > max_observation_bytes) {
    return fail(invalid_observation(std::string(legacy_location_message::too_large)));
  }
  KELBRIN_CHECK(check_array_sizes(document));
  for (std::string_view key : {"id", "recipeId", "recordedAt"}) {
    KELBRIN_CHECK(require_bounded_text(at(document, key), key));
  }
  for (std::string_view key : {"recipeSha256", "methodFingerprint"}) {
    KELBRIN_CHECK(require_sha256_text(at(document, key), key));
  }
  const json::Value& method = at(document, "method");
  if (!method.is_object() || !at(method, "resolve").is_object()) {
    return fail(invalid_observation(std::string(legacy_location_message::method)));
  }
  KELBRIN_CHECK(check_side(at(document, "source"), "source"));
  const json::Value* target = member(document, "target");
  if (target == nullptr) return fail(invalid_observation(std::string(legacy_location_message::target)));
  if (!target->is_null()) KELBRIN_CHECK(check_side(*target, "target"));
  return {};
}

// The recorded method, given the recipe's id and the source the observation saw.
json::Value method_to_convert(const json::Value& document) {
  json::Value method = at(document, "method");
  const json::Value& observation = at(at(document, "source"), "observation");
  json::Value source = at(observation, "identity");
  json::Object& fields = source.as_object();
  const json::Value* own_section = method.find("section");
  fields.set("section", own_section != nullptr ? *own_section : at(observation, "section"));
  fields.set("sectionSha256", at(observation, "sectionSha256"));
  fields.set("rva", at(observation, "matchRva"));
  fields.set("value", at(observation, "value"));
  json::Object& out = method.as_object();
  out.set("id", at(document, "recipeId"));
  out.set("source", std::move(source));
  const std::string* schema = text_member(method, "schema");
  if (schema != nullptr && *schema == "kelbrin.content-anchor.v1" &&
      absent_or_null(method, "content")) {
    json::Value pattern = at(method, "pattern");
    out.set("content", std::move(pattern));
  }
  return method;
}

}  // namespace

Result<json::Value> convert_legacy_observation(const json::Value& document,
                                               std::string_view original_file_sha256) {
  KELBRIN_CHECK(check_document(document, original_file_sha256));
  const json::Value& recorded = at(document, "method");
  KELBRIN_TRY(analysis::LocatorMethod locator, convert_legacy_method(method_to_convert(document)));
  locator.legacy = recorded;
  if (!locator.metadata.is_object()) locator.metadata = json::Value::object();
  json::Value* conversion = locator.metadata.find("conversion");
  if (conversion == nullptr || !conversion->is_object()) {
    conversion = &locator.metadata.as_object().set("conversion", json::Value::object());
  }
  conversion->as_object().set("trust", historical_trust);
  conversion->as_object().set("sourceContext", recorded_source_context);
  conversion->as_object().set("originalDocumentSha256", document_sha256(recorded));
  json::Value method = analysis::locator_method_to_value(locator);

  json::Value build = nullptr;
  json::Value module = nullptr;
  if (locator.source) {
    build = analysis::build_identity_to_value(locator.source->identity);
    module = analysis::module_identity_to_value(locator.source->module_identity);
  }
  json::Value legacy = json::make_object(
      {{"original", document},
       {"originalFileSha256", original_file_sha256},
       {"originalDocumentSha256", document_sha256(document)},
       {"recipeSha256", at(document, "recipeSha256")},
       {"methodFingerprint", at(document, "methodFingerprint")},
       {"recordedAt", at(document, "recordedAt")},
       {"trust", historical_trust},
       {"sourceContext", recorded_source_context}});
  return json::make_object(
      {{"stage", legacy_observation_stage},
       {"evaluatedMethod", method},
       {"method", method},
       {"result", json::make_object({{"source", at(document, "source")},
                                     {"target", at(document, "target")}})},
       {"context", json::make_object({{"build", std::move(build)},
                                      {"module", std::move(module)},
                                      {"legacy", std::move(legacy)}})}});
}

}  // namespace kelbrin::legacy
