// Function-match documents ("kelbrin.function-matches.v2"): which functions,
// and optionally which instructions, of a source build correspond to which
// of a target build, each side as an RVA of its module, with the import
// request that produced them and the hash of the tool artifact they came
// from.
//
// The readers check structure only and skip foreign members; the catalog
// definition `function_matches` is the strict shape and
// `load_function_matches` the one door that adds the identity rules. The
// writer emits every member: absent values as null, empty lists as [].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "core/build_identity.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::analysis {

inline constexpr std::string_view function_matches_schema = "kelbrin.function-matches.v2";

/// Default and largest `maxRows`: matches (and instruction rows) one import takes.
inline constexpr std::uint64_t max_match_rows = 100'000;

inline constexpr std::string_view identity_export_declared = "export-declared";
inline constexpr std::string_view identity_caller_attested = "caller-attested";

namespace match_error {
inline constexpr std::string_view legacy_schema = "LEGACY_SCHEMA_REQUIRES_MIGRATION";
inline constexpr std::string_view legacy_message =
    "expected kelbrin.function-matches.v2; run assets migrate --kind function-matches";
inline constexpr std::string_view format_invalid = "MATCH_FORMAT_INVALID";
inline constexpr std::string_view document_message =
    "source artifact hash and consistent complete/truncated required";
}  // namespace match_error

/// The import request; kept unchanged as a document's `provenance`.
struct MatchImport {
  std::string tool;
  std::string tool_version;
  BuildIdentity source;
  BuildIdentity target;
  std::string source_image_base;
  std::string target_image_base;
  std::optional<ModuleIdentity> source_module;
  std::optional<ModuleIdentity> target_module;
  json::Value options;  // null when none
  std::uint64_t max_rows = max_match_rows;
  friend bool operator==(const MatchImport&, const MatchImport&) = default;
};

struct InstructionMatch {
  std::uint32_t source_rva = 0;
  std::uint32_t target_rva = 0;
  friend bool operator==(const InstructionMatch&, const InstructionMatch&) = default;
};

struct FunctionMatch {
  std::uint32_t source_rva = 0;
  std::uint32_t target_rva = 0;
  std::string algorithm;
  std::optional<double> score;
  std::optional<std::string> category;
  std::vector<InstructionMatch> instructions;
  friend bool operator==(const FunctionMatch&, const FunctionMatch&) = default;
};

struct FunctionMatches {
  std::string schema = std::string(function_matches_schema);
  MatchImport provenance;
  std::string file_sha256;
  std::string identity_assessment;
  std::vector<FunctionMatch> matches;
  bool truncated = false;
  bool complete = true;
  json::Value raw_result;  // null when none
  friend bool operator==(const FunctionMatches&, const FunctionMatches&) = default;
};

namespace json_records {
const json::Record<MatchImport>& match_import_record();
const json::Record<InstructionMatch>& instruction_match_record();
const json::Record<FunctionMatch>& function_match_record();
const json::Record<FunctionMatches>& function_matches_record();
}  // namespace json_records

// Readers: the value in, the record or the reader's one message out.
json::ReadResult<FunctionMatches> function_matches_from_value(json::Value value);
json::ReadResult<MatchImport> match_import_from_value(json::Value value);
/// The import request of `analyze matches import --config`: the same
/// tolerant reader; the importer applies the value rules afterwards.
json::ReadResult<MatchImport> cli_match_import_from_value(json::Value value);
json::ReadResult<std::vector<FunctionMatch>> function_match_list_from_value(json::Value value);
json::ReadResult<std::vector<InstructionMatch>> instruction_match_list_from_value(
    json::Value value);

/// The document, keys sorted; a score that is not finite is written as null.
json::Value function_matches_to_value(const FunctionMatches& matches);
json::Value match_import_to_value(const MatchImport& request);

/// The record of a current document, or the first rule it breaks: schema
/// gate, catalog check, reading, build identities, hash and completeness.
Result<FunctionMatches> load_function_matches(const json::Value& document);
/// The load, for callers that only need to know the document is sound.
Result<void> check_function_matches_document(const json::Value& document);

}  // namespace kelbrin::analysis
