/*
 * Maps function-match records to and from JSON and guards the loading of stored documents. Nested
 * record tables describe the shapes: a document holds its import request and a list of matches,
 * and a match holds a list of instruction pairs. Readers and writers go through the same tables,
 * so a change to one field entry affects both directions. Loading adds rules on top of the
 * structural read, in a fixed order that starts with the schema name and ends with the hash and
 * the completeness flags.
 */
#include "analysis/matches/function_matches.h"

#include <cmath>

#include "core/sha256.h"
#include "json/identity_records.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "schema/document_validation.h"

namespace kelbrin::analysis {

namespace json_records {

using namespace json;

// The table is built on the first call and shared afterwards. Tables that nest others fetch them
// through these functions, so an inner table is initialized before the outer one that uses it.
const Record<MatchImport>& match_import_record() {
  using M = MatchImport;
  constexpr auto absent = presence::defaulted_optional;
  // Static like the record built from it, so the codec lives as long as the two module fields that
  // use it.
  static const auto optional_module = codec::optional(module_name_sha_record());
  static const auto r =
      record<M>("MatchImport", unknown_keys::skip, field("tool", &M::tool, codec::text),
                field("toolVersion", &M::tool_version, codec::text),
                field("source", &M::source, build_identity_record()),
                field("target", &M::target, build_identity_record()),
                field("sourceImageBase", &M::source_image_base, codec::text),
                field("targetImageBase", &M::target_image_base, codec::text),
                field("sourceModule", &M::source_module, optional_module, absent),
                field("targetModule", &M::target_module, optional_module, absent),
                field("options", &M::options, codec::any_value, presence::defaulted),
                field("maxRows", &M::max_rows, codec::usize, defaulted_to(max_match_rows)));
  return r;
}

const Record<InstructionMatch>& instruction_match_record() {
  using I = InstructionMatch;
  static const auto r = record<I>("InstructionMatch", unknown_keys::skip,
                                  field("sourceRva", &I::source_rva, codec::u32),
                                  field("targetRva", &I::target_rva, codec::u32));
  return r;
}

const Record<FunctionMatch>& function_match_record() {
  using F = FunctionMatch;
  static const auto r =
      record<F>("FunctionMatch", unknown_keys::skip, field("sourceRva", &F::source_rva, codec::u32),
                field("targetRva", &F::target_rva, codec::u32),
                field("algorithm", &F::algorithm, codec::text),
                field("score", &F::score, codec::optional(codec::f64), presence::optional),
                field("category", &F::category, codec::optional(codec::text), presence::optional),
                field("instructions", &F::instructions, codec::list(instruction_match_record())));
  return r;
}

const Record<FunctionMatches>& function_matches_record() {
  using D = FunctionMatches;
  static const auto r =
      record<D>("FunctionMatches", unknown_keys::skip, field("schema", &D::schema, codec::text),
                field("provenance", &D::provenance, match_import_record()),
                field("fileSha256", &D::file_sha256, codec::text),
                field("identityAssessment", &D::identity_assessment, codec::text),
                field("matches", &D::matches, codec::list(function_match_record())),
                field("truncated", &D::truncated, codec::boolean),
                field("complete", &D::complete, codec::boolean),
                field("rawResult", &D::raw_result, codec::any_value));
  return r;
}

}  // namespace json_records

json::ReadResult<FunctionMatches> function_matches_from_value(json::Value value) {
  return json::read_value(json_records::function_matches_record(), std::move(value));
}

json::ReadResult<MatchImport> match_import_from_value(json::Value value) {
  return json::read_value(json_records::match_import_record(), std::move(value));
}

json::ReadResult<MatchImport> cli_match_import_from_value(json::Value value) {
  return match_import_from_value(std::move(value));
}

// Takes a bare array of matches with no document around it, so neither the schema gate nor the
// identity rules apply here.
json::ReadResult<std::vector<FunctionMatch>> function_match_list_from_value(json::Value value) {
  return json::read_value(json::codec::list(json_records::function_match_record()),
                          std::move(value));
}

json::ReadResult<std::vector<InstructionMatch>> instruction_match_list_from_value(
    json::Value value) {
  return json::read_value(json::codec::list(json_records::instruction_match_record()),
                          std::move(value));
}

// JSON has no NaN or infinity, so such scores must be dropped before writing. Scores of 0.5 and
// NaN come out as 0.5 and null.
json::Value function_matches_to_value(const FunctionMatches& matches) {
  bool all_finite = true;
  for (const FunctionMatch& match : matches.matches) {
    if (match.score && !std::isfinite(*match.score)) all_finite = false;
  }
  if (all_finite) return json::write(json_records::function_matches_record(), matches);
  // Only a document with a non-finite score pays for this copy, which takes in all matches and the
  // raw result. The caller's record keeps its scores.
  FunctionMatches copy = matches;
  for (FunctionMatch& match : copy.matches) {
    if (match.score && !std::isfinite(*match.score)) match.score.reset();
  }
  return json::write(json_records::function_matches_record(), copy);
}

json::Value match_import_to_value(const MatchImport& request) {
  return json::write(json_records::match_import_record(), request);
}

Result<FunctionMatches> load_function_matches(const json::Value& document) {
  // A document that is not an object leaves this null and so gets the same legacy-schema error as
  // one with a missing or different schema name.
  const json::Value* schema = document.is_object() ? document.find("schema") : nullptr;
  if (schema == nullptr || !schema->is_string() || schema->as_string() != function_matches_schema) {
    return fail(match_error::legacy_schema, std::string(match_error::legacy_message));
  }
  // Has to come before the read: the record tables skip unknown members, so a foreign member would
  // go unnoticed from there on.
  KELBRIN_CHECK(schema::validate_current_asset(document));
  auto read = function_matches_from_value(document);
  if (!read) return fail(json::error_from_json(read.error()));
  KELBRIN_CHECK(validate_build_identity(read->provenance.source));
  KELBRIN_CHECK(validate_build_identity(read->provenance.target));
  // Exactly one of the two flags must be true. With both false or both true they are equal and the
  // document is refused.
  if (!is_sha256_text(read->file_sha256) || read->truncated == read->complete) {
    return fail(match_error::format_invalid, std::string(match_error::document_message));
  }
  // The record is moved out because the read result and the returned result are different types,
  // and a plain return would copy it.
  return std::move(*read);
}

Result<void> check_function_matches_document(const json::Value& document) {
  // Runs the full load and drops the record, so the verdict cannot drift from that of the loader,
  // at the same cost.
  KELBRIN_CHECK(load_function_matches(document));
  return {};
}

}  // namespace kelbrin::analysis
