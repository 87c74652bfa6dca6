// The verification receipt of a recipe revision, "kelbrin.binary-recipe-
// verification.v2": one disk proof per native locator method, a summary
// derived from the proofs, and the fingerprint that binds a stored receipt
// to one policy, revision, build and module set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "store/recipe_manifest.h"

namespace kelbrin::recipes {

inline constexpr std::string_view receipt_schema = "kelbrin.binary-recipe-verification.v2";
inline constexpr std::string_view receipt_kind = "binary-recipe-verification";
inline constexpr std::string_view receipt_policy = "b-disk-finalization-v1";
inline constexpr std::string_view receipt_operation_prefix = "binary-proof-";
/// `nextAction` of a receipt that is not complete.
inline constexpr std::string_view receipt_next_action =
    "recipes finalize <recipe-id> --revision <revision> verifies the retained B disk originals";
/// `nextAction` of a complete receipt (finalized or not-applicable).
inline constexpr std::string_view receipt_done_next_action =
    "nothing remains to do: every native method of this revision has a complete disk proof";

namespace receipt_state {
inline constexpr std::string_view not_applicable = "not-applicable";
inline constexpr std::string_view draft = "draft";
inline constexpr std::string_view finalized = "finalized";
}  // namespace receipt_state

namespace error_code {
inline constexpr std::string_view binary_receipt_invalid = "BINARY_RECEIPT_INVALID";
inline constexpr std::string_view binary_recipe_not_finalized = "BINARY_RECIPE_NOT_FINALIZED";
inline constexpr std::string_view binary_methods_absent = "BINARY_METHODS_ABSENT";
}  // namespace error_code

namespace receipt_message {
inline constexpr std::string_view summary = "receipt summary contradicts its method proofs";
inline constexpr std::string_view duplicate = "duplicate native method proof";
inline constexpr std::string_view incomplete_proof =
    "completed disk proof lacks full scope or confirmed output agreement";
}  // namespace receipt_message

/// A method whose `steps` is an array with no step of kind "runtimeFind"
/// or "external" (exact comparison).
bool is_native_binary_method(const json::Value& method);
/// Whether any method of the recipe is native binary.
bool has_native_binary_method(const store::RecipeManifest& manifest);
/// {code, message}.
json::Value binary_receipt_issue(std::string_view code, std::string_view message);
/// SHA-256 text of the canonical JSON of a method document.
std::string method_sha256(const json::Value& method);
/// One incomplete proof per native method, each carrying `issue`.
json::Value draft_binary_receipt(const store::RecipeManifest& manifest, const json::Value& issue);
/// The catalog check, then the summary, duplicate and completed-proof rules.
Result<void> validate_binary_receipt(const json::Value& receipt);
/// SHA-256 text of {policy, revision, build, modules = moduleSetSha256}.
std::string binary_proof_fingerprint(const store::RecipeManifest& manifest);
/// "binary-proof-" followed by the revision.
std::string binary_proof_operation_id(std::string_view revision);
/// An exact signed integer from text ("-" then a parse_unsigned text).
std::optional<__int128> exact_signed_integer(const json::Value& value);

}  // namespace kelbrin::recipes
