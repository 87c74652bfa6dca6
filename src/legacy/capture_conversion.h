// Historical captures of one module to current analysis inputs
// ("kelbrin.analysis-input.v2").
//
// Two historical forms are read: the runtime dump "kelbrin.runtime-dump.v4"
// (sections read from a running client, with their read gaps) and the
// version-1 analysis input, which already has the current shape. The
// converted input covers exactly the ranges the capture knew, records the
// missing ones as gaps, makes relative file references absolute and carries
// a conversion record binding it to the historical document and file. A
// current analysis input is only checked. Nothing is read or written: the
// caller hands over the digest of the file bytes it parsed.
#pragma once

#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::legacy {

inline constexpr std::string_view runtime_dump_v4_schema = "kelbrin.runtime-dump.v4";
inline constexpr std::string_view analysis_input_v1_schema = "kelbrin.analysis-input.v1";

namespace error_code {
inline constexpr std::string_view legacy_analysis_schema_unsupported =
    "LEGACY_ANALYSIS_SCHEMA_UNSUPPORTED";
inline constexpr std::string_view input_identity_invalid = "INPUT_IDENTITY_INVALID";
inline constexpr std::string_view analysis_input_invalid = "ANALYSIS_INPUT_INVALID";
inline constexpr std::string_view input_unsealed = "INPUT_UNSEALED";
inline constexpr std::string_view rva_invalid = "RVA_INVALID";
inline constexpr std::string_view input_range_invalid = "INPUT_RANGE_INVALID";
}  // namespace error_code

namespace legacy_capture_message {
inline constexpr std::string_view identity = "legacy runtime capture has invalid identity";
inline constexpr std::string_view sections = "legacy sections required";
inline constexpr std::string_view unsealed = "legacy capture is unsealed";
inline constexpr std::string_view rva_range = "integer exceeds PE RVA range";
inline constexpr std::string_view section_overflow = "section overflow";
inline constexpr std::string_view gaps_required = "partial legacy section requires explicit gaps";
inline constexpr std::string_view gap_exceeds = "legacy gap exceeds section";
inline constexpr std::string_view empty_gap = "empty legacy gap";
inline constexpr std::string_view overlapping_gaps = "overlapping legacy gaps";
inline constexpr std::string_view read_inconsistent = "legacy readSize/complete/gaps inconsistent";
inline constexpr std::string_view identity_shape = "legacy identity must be an object";
}  // namespace legacy_capture_message

/// The current analysis input of `document`, read from the file whose
/// canonical path is `input_path` and whose bytes have the SHA-256 text
/// `input_sha256`; or the first failure.
Result<json::Value> convert_legacy_capture(const json::Value& document, std::string_view input_path,
                                           std::string_view input_sha256);

}  // namespace kelbrin::legacy
