// Error codes and fixed messages of the asset store.
#pragma once

#include <string_view>

namespace kelbrin::store {

namespace error_code {
// Used for a binary asset that lists dependencies and for a bundle whose files do not match its
// manifest.
inline constexpr std::string_view asset_closure_invalid = "ASSET_CLOSURE_INVALID";
// Comes with the used, additional and budget byte counts in its details.
inline constexpr std::string_view asset_budget_exceeded = "ASSET_BUDGET_EXCEEDED";
// Covers an unusable budgetBytes setting and also a byte count that would overflow; the message
// tells them apart.
inline constexpr std::string_view budget_invalid = "BUDGET_INVALID";
inline constexpr std::string_view encoding_invalid = "ENCODING_INVALID";
inline constexpr std::string_view encoding_hash_mismatch = "ENCODING_HASH_MISMATCH";
inline constexpr std::string_view materialize_conflict = "MATERIALIZE_CONFLICT";
}  // namespace error_code

namespace message {
// The binary document check uses the same code with its own text, so callers should tell errors
// apart by code, not message.
inline constexpr std::string_view asset_kind_unknown = "asset kind is not registered";
// Shares its code with the next message. This one means the content does not have the hash the
// input declared.
inline constexpr std::string_view source_differs_from_expected = "source hash differs from expected content";
// Reported when the source no longer matches its opened identity, or the copied bytes miss a
// digest already known.
inline constexpr std::string_view input_changed_while_copying =
    "input changed while copying; no asset was published";
inline constexpr std::string_view dependency_needs_entry = "every dependency needs a typed closure entry";
inline constexpr std::string_view omitted_dependencies =
    "immutable root has dependencies omitted from its typed closure";
inline constexpr std::string_view encoded_lacks_stored = "encoded descriptor lacks stored content identity";
inline constexpr std::string_view disk_input_lacks_sha256 = "disk input lacks SHA256";
inline constexpr std::string_view runtime_input_lacks_sections = "runtime input lacks sections";
inline constexpr std::string_view runtime_section_lacks_fragments = "runtime section lacks fragments";
inline constexpr std::string_view runtime_fragment_lacks_sha256 = "runtime fragment lacks SHA256";
// Handed by the budget check to the settings reader, which lets its caller choose the wording.
inline constexpr std::string_view budget_invalid = "invalid asset budget";
inline constexpr std::string_view budget_settings_invalid = "invalid asset budget settings";
// Reported under the BUDGET_INVALID code.
inline constexpr std::string_view storage_overflow = "storage accounting overflow";
inline constexpr std::string_view budget_exceeded =
    "asset import exceeds budget; increase it or explicitly delete obsolete roots";
}  // namespace message

}  // namespace kelbrin::store
