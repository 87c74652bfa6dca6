#include "legacy/function_matches_conversion.h"

#include <limits>

#include "analysis/locator/locator_loader.h"
#include "json/reader.h"
#include "legacy/legacy_provenance.h"

namespace kelbrin::legacy {
namespace {

Error invalid_match(std::string_view message) {
  return new_error(error_code::legacy_match_invalid, std::string(message));
}

// An exact unsigned integer that fits a 32-bit RVA.
Result<std::uint32_t> legacy_rva(const json::Value* value) {
  static const json::Value null_value;
  KELBRIN_TRY(std::uint64_t parsed,
              analysis::parse_unsigned_value(value != nullptr ? *value : null_value));
  if (parsed > std::numeric_limits<std::uint32_t>::max()) {
    return fail(analysis::locator_error::rva_invalid,
                std::string(analysis::locator_error::rva_message));
  }
  return static_cast<std::uint32_t>(parsed);
}

// Fills the product of `source` or `target` from its build key when it has none.
Result<void> complete_side(json::Object& provenance, std::string_view key) {
  json::Value* side = provenance.find(key);
  if (side == nullptr || side->is_null()) {
    provenance.set(std::string(key),
                   json::make_object({{"product", product_from_build_key(nullptr)}}));
    return {};
  }
  if (!side->is_object()) return fail(invalid_match(legacy_match_message::provenance_side));
  if (!absent_or_null(*side, "product")) return {};
  side->as_object().set("product", product_from_build_key(side->find("buildKey")));
  return {};
}

Result<analysis::MatchImport> completed_provenance(const json::Value& document) {
  const json::Value* given = member(document, "provenance");
  json::Value provenance = json::Value::object();
  if (given != nullptr && !given->is_null()) {
    if (!given->is_object()) return fail(invalid_match(legacy_match_message::provenance));
    provenance = *given;
  }
  KELBRIN_CHECK(complete_side(provenance.as_object(), "source"));
  KELBRIN_CHECK(complete_side(provenance.as_object(), "target"));
  auto read = analysis::match_import_from_value(std::move(provenance));
  if (!read) return fail(json::error_from_json(read.error()));
  return std::move(*read);
}

Result<analysis::FunctionMatch> convert_match(const json::Value& match) {
  analysis::FunctionMatch out;
  const json::Value* pairs = member(match, "instructions");
  if (pairs != nullptr && pairs->is_array()) {
    for (const json::Value& pair : pairs->as_array()) {
      analysis::InstructionMatch converted;
      KELBRIN_TRY(converted.source_rva, legacy_rva(member(pair, "sourceRva")));
      KELBRIN_TRY(converted.target_rva, legacy_rva(member(pair, "targetRva")));
      out.instructions.push_back(converted);
    }
  }
  KELBRIN_TRY(out.source_rva, legacy_rva(member(match, "sourceRva")));
  KELBRIN_TRY(out.target_rva, legacy_rva(member(match, "targetRva")));
  const std::string* algorithm = text_member(match, "algorithm");
  if (algorithm == nullptr) return fail(invalid_match(legacy_match_message::algorithm));
  out.algorithm = *algorithm;
  if (const json::Value* score = member(match, "score")) {
    if (score->is_u64()) out.score = static_cast<double>(score->as_u64());
    if (score->is_i64()) out.score = static_cast<double>(score->as_i64());
    if (score->is_double()) out.score = score->as_double();
  }
  if (const std::string* category = text_member(match, "category")) out.category = *category;
  return out;
}

bool boolean_member(const json::Value& document, std::string_view key) {
  const json::Value* value = member(document, key);
  return value != nullptr && value->is_bool() && value->as_bool();
}

}  // namespace

Result<analysis::FunctionMatches> convert_legacy_matches(const json::Value& document) {
  const std::string* schema = text_member(document, "schema");
  if (schema == nullptr || *schema != function_matches_v1_schema) {
    return fail(error_code::legacy_match_schema_unsupported,
                std::string(legacy_match_message::schema));
  }
  analysis::FunctionMatches converted;
  KELBRIN_TRY(converted.provenance, completed_provenance(document));
  const json::Value* matches = member(document, "matches");
  if (matches == nullptr || !matches->is_array()) {
    return fail(invalid_match(legacy_match_message::matches));
  }
  for (const json::Value& match : matches->as_array()) {
    KELBRIN_TRY(analysis::FunctionMatch m, convert_match(match));
    converted.matches.push_back(std::move(m));
  }
  const json::Value* provenance = member(document, "provenance");
  const std::string* file_sha256 =
      provenance != nullptr ? text_member(*provenance, "fileSha256") : nullptr;
  if (file_sha256 == nullptr) file_sha256 = text_member(document, "fileSha256");
  if (file_sha256 == nullptr) return fail(invalid_match(legacy_match_message::artifact_hash));
  converted.file_sha256 = *file_sha256;
  converted.identity_assessment = std::string(analysis::identity_caller_attested);
  converted.truncated = boolean_member(document, "truncated");
  converted.complete = boolean_member(document, "complete");
  converted.raw_result = document;
  return analysis::load_function_matches(analysis::function_matches_to_value(converted));
}

}  // namespace kelbrin::legacy
