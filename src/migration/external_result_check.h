// Whether an external result ("kelbrin.external-result.v2") answers its
// request: the same identities, a named tool with its configuration and
// evidence, two proofs that each enumerate exactly the request's competition
// domain of one module, a source proof that reproduces the value captured
// when the recipe was made, and a value within the method's output
// contract. The same checks run when a result is imported and every time a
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
