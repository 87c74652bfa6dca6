// The one semantic check of read-explanation documents: the document is
// internally consistent and claims no more than its own evidence shows.
// Evidence items are unique and sealed by the SHA-256 of their payload's
// canonical JSON; steps come in dependency order and cite existing
// evidence; decoded bytes occur in the recorded reads they cite and decode
// again to the reported output; a claimed successful read is backed by the
// strict replay and a stable process identity; reported values agree with
// the retained result; a "success" document has nothing missing, failed or
// cut. The checks run in a fixed order and the first failure is the answer.
#pragma once

#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::explanation {

namespace error_code {
inline constexpr std::string_view explanation_unsafe_integer = "EXPLANATION_UNSAFE_INTEGER";
inline constexpr std::string_view explanation_evidence_invalid = "EXPLANATION_EVIDENCE_INVALID";
inline constexpr std::string_view explanation_read_unproven = "EXPLANATION_READ_UNPROVEN";
inline constexpr std::string_view explanation_result_unlinked = "EXPLANATION_RESULT_UNLINKED";
inline constexpr std::string_view explanation_identity_unproven = "EXPLANATION_IDENTITY_UNPROVEN";
inline constexpr std::string_view explanation_step_invalid = "EXPLANATION_STEP_INVALID";
inline constexpr std::string_view explanation_dependency_invalid = "EXPLANATION_DEPENDENCY_INVALID";
inline constexpr std::string_view explanation_decode_invalid = "EXPLANATION_DECODE_INVALID";
inline constexpr std::string_view explanation_decode_unbacked = "EXPLANATION_DECODE_UNBACKED";
inline constexpr std::string_view explanation_decode_changed = "EXPLANATION_DECODE_CHANGED";
inline constexpr std::string_view explanation_missing_step_undeclared =
    "EXPLANATION_MISSING_STEP_UNDECLARED";
inline constexpr std::string_view explanation_result_changed = "EXPLANATION_RESULT_CHANGED";
inline constexpr std::string_view explanation_false_complete = "EXPLANATION_FALSE_COMPLETE";
}  // namespace error_code

namespace validation_message {
inline constexpr std::string_view unsafe_integer = "64-bit integers must be strings";
inline constexpr std::string_view evidence_invalid = "duplicate evidence id or changed payload";
inline constexpr std::string_view read_unproven =
    "readSuccess requires retained result, strict replay and stable identity checks";
inline constexpr std::string_view replay_unreferenced =
    "strict replay check must reference the retained result";
inline constexpr std::string_view decoder_unlinked =
    "raw decoded field needs a causally linked decoder step";
inline constexpr std::string_view identity_refs_required = "identity evidence refs required";
inline constexpr std::string_view identity_unmatched =
    "identity stability requires matching recorded before/after facts";
inline constexpr std::string_view duplicate_step = "duplicate step id";
inline constexpr std::string_view dependency_invalid =
    "steps must be topologically ordered; cycles/forward/missing dependencies are rejected";
inline constexpr std::string_view step_evidence_absent = "step refers to absent evidence";
inline constexpr std::string_view check_evidence_absent = "check refers to unavailable evidence";
inline constexpr std::string_view decode_bytes_missing = "decode bytes missing";
inline constexpr std::string_view decode_hex_invalid = "invalid hex bytes";
inline constexpr std::string_view decode_unbacked =
    "decoded bytes are not present in referenced recorded reads";
inline constexpr std::string_view decode_changed = "decode contract/output differs from raw evidence";
inline constexpr std::string_view missing_step_undeclared =
    "missing entries must refer to explicit report steps";
inline constexpr std::string_view observed_changed =
    "reported observed value differs from retained result evidence";
inline constexpr std::string_view verified_changed =
    "verified result differs from observed/recomputed values";
inline constexpr std::string_view field_result_unlinked =
    "verified field value lacks a matching causal field-result step";
inline constexpr std::string_view false_complete =
    "missing/failed/truncated explanation cannot be complete";
}  // namespace validation_message

/// Nothing, or the first failure (catalog errors, JSON_INVALID, the
/// EXPLANATION_ codes above, INTEGER_INVALID and decoder errors). Reads the
/// document only.
Result<void> validate_read_explanation(const json::Value& document);

}  // namespace kelbrin::runtime::explanation
