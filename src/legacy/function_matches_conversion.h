// Version-1 function-match documents ("kelbrin.function-matches.v1") to the
// current form ("kelbrin.function-matches.v2"). The document is rebuilt
// field by field, keeps the whole historical document as `rawResult`, and
// is then loaded by the same loader that reads current documents, so a
// converted document is accepted exactly when a current one with the same
// content would be. Pure: the input is never changed.
#pragma once

#include <string_view>

#include "analysis/matches/function_matches.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::legacy {

inline constexpr std::string_view function_matches_v1_schema = "kelbrin.function-matches.v1";

namespace error_code {
inline constexpr std::string_view legacy_match_schema_unsupported =
    "LEGACY_MATCH_SCHEMA_UNSUPPORTED";
inline constexpr std::string_view legacy_match_invalid = "LEGACY_MATCH_INVALID";
}  // namespace error_code

namespace legacy_match_message {
inline constexpr std::string_view schema = "expected function-matches.v1";
inline constexpr std::string_view matches = "matches required";
inline constexpr std::string_view algorithm = "algorithm required";
inline constexpr std::string_view artifact_hash = "tool artifact hash required";
inline constexpr std::string_view provenance = "provenance must be an object";
inline constexpr std::string_view provenance_side =
    "provenance source and target must be objects";
}  // namespace legacy_match_message

/// The loaded current document, or the first failure.
Result<analysis::FunctionMatches> convert_legacy_matches(const json::Value& document);

}  // namespace kelbrin::legacy
