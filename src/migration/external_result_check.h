// Whether an external result ("kelbrin.external-result.v2") answers its
// request: the same identities, a named tool with its configuration and
// evidence, two proofs that each enumerate exactly the request's competition
// domain of one module, a source proof that reproduces the value captured
// when the recipe was made, a value within the method's output contract,
// every proof value of that same kind, and a module RVA (the result's and
// each proof's) that its image can hold: at or above the image's
// `SizeOfHeaders` and below its `SizeOfImage` (the request's `targetImage`
// and `sourceImage`, where the request carries them), and inside the ranges
// its proof examined where the external steps search data (a "readonly" or
// "section" domain) rather than code. The same checks run when a result is imported and every time a
// migration answers the method from the stored result.
#pragma once

#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::migration {

namespace external_result_error {
inline constexpr std::string_view identity_mismatch = "EXTERNAL_IDENTITY_MISMATCH";
inline constexpr std::string_view provenance_missing = "EXTERNAL_PROVENANCE_MISSING";
inline constexpr std::string_view analysis_config_mismatch = "EXTERNAL_ANALYSIS_CONFIG_MISMATCH";
inline constexpr std::string_view domain_mismatch = "EXTERNAL_COMPETITION_DOMAIN_MISMATCH";
inline constexpr std::string_view proof_invalid = "EXTERNAL_PROOF_INVALID";
inline constexpr std::string_view proof_false_complete = "EXTERNAL_PROOF_FALSE_COMPLETE";
inline constexpr std::string_view source_method_changed = "SOURCE_METHOD_CHANGED";
inline constexpr std::string_view output_mismatch = "EXTERNAL_OUTPUT_MISMATCH";
inline constexpr std::string_view output_width_invalid = "OUTPUT_WIDTH_INVALID";
inline constexpr std::string_view output_value_invalid = "OUTPUT_VALUE_INVALID";
inline constexpr std::string_view output_overflow = "OUTPUT_OVERFLOW";
inline constexpr std::string_view rva_overflow = "RVA_OVERFLOW";
inline constexpr std::string_view rva_outside_image = "EXTERNAL_RVA_OUTSIDE_IMAGE";
inline constexpr std::string_view rva_outside_domain = "EXTERNAL_RVA_OUTSIDE_DOMAIN";

inline constexpr std::string_view identity_prefix = "external result ";
inline constexpr std::string_view identity_suffix = " differs from request";
inline constexpr std::string_view provenance_message =
    "nonempty analysisConfig/evidence and explicit databaseChanges array required";
inline constexpr std::string_view domain_message = "proof must enumerate the exact retained module competition domain";
inline constexpr std::string_view observations_message = "examined/gaps/matches/truncated observations required";
inline constexpr std::string_view examined_message = "examined ranges exceed declared competition domain";
inline constexpr std::string_view false_complete_message =
    "complete proof requires all competition bytes, no gaps/truncation and exactly one typed output";
inline constexpr std::string_view source_changed_message =
    "external source proof does not reproduce full captured method value";
inline constexpr std::string_view output_mismatch_message = "result type differs from method contract";
inline constexpr std::string_view width_missing_message = "width missing";
inline constexpr std::string_view width_range_message = "width must be 1..64";
inline constexpr std::string_view signed_text_message = "signed exact string required";
inline constexpr std::string_view signed_overflow_message = "signed output outside contract";
inline constexpr std::string_view unsigned_overflow_message = "unsigned output outside contract";
inline constexpr std::string_view rva_overflow_message = "module RVA exceeds u32";
inline constexpr std::string_view rva_in_headers_message = "module RVA lies in the image's headers";
inline constexpr std::string_view rva_beyond_image_message = "module RVA lies beyond the image (SizeOfImage)";
inline constexpr std::string_view rva_outside_domain_message = "module RVA lies outside the domain its proof examined";
inline constexpr std::string_view proof_kind_message = "proof value type differs from method contract";
/// What to do when a value cannot be one of the image it is about.
inline constexpr std::string_view rva_next_action =
    "check the analysis was made on the module the proof names (its SHA-256) and that the value is an RVA, "
    "not a virtual address or a file offset, then import a corrected result";
inline constexpr std::string_view proof_kind_next_action =
    "write every proof `value` and `matches` entry with the request's output kind, width and signed, then "
    "import a corrected result";
/// What to do when a result was made with another tool, version or
/// configuration than the request requires.
inline constexpr std::string_view config_mismatch_next_action =
    "run the analysis again with the required tool, toolVersion and analysisConfig, then import its result";
}  // namespace external_result_error

/// An exact integer from -(2^64 - 1) to 2^64 - 1.
using SignedExact = __int128;

/// Nothing when `result` answers `request` (the data of its stored
/// operation); otherwise the first failing check's error (null details,
/// but for EXTERNAL_ANALYSIS_CONFIG_MISMATCH: the key in `member`, the
/// requirement in `expected`, the result's value in `actual`, null when it
/// has none, and `nextAction`).
Result<void> check_external_result(const json::Value& result, const json::Value& request);

/// Nothing when `proof` enumerates exactly `domain` of `module` and, when
/// it claims completeness, backs the claim with `expected` as its one match.
/// A missing argument is JSON null.
Result<void> check_external_proof(const json::Value& proof, const json::Value& domain, const json::Value& module,
                                  const json::Value& expected);

/// Both `proof` and `sourceProof` are objects whose `complete` is true.
bool external_result_complete(const json::Value& result);

/// A text "-" plus an unsigned text is its negation; anything else reads
/// as `parse_unsigned`. INTEGER_INVALID passes through.
Result<SignedExact> parse_signed_exact(const json::Value& value);

}  // namespace kelbrin::migration
