// One binding declaration of a recipe's `structure.bindings` turned into a
// formal reader binding: proved from retained data only (the declared
// locator method's recorded output on the source build, plus the declared
// addend, equals the profile field's literal root), then applied to the
// working recipe: a named parameter bound to the method, the root replaced
// by a reference to it and, for a nonzero addend, a derived method whose
// final Extract step carries the combined addend.
//
// Every rule that fails is an error with a BINDING_* code and no details;
// the working recipe changes only after every rule has passed. Sums are
// formed in 128-bit arithmetic and checked against their target range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "store/recipe_manifest.h"

namespace kelbrin::workflow {

namespace binding_code {
inline constexpr std::string_view name_required = "BINDING_NAME_REQUIRED";
inline constexpr std::string_view profile_required = "BINDING_PROFILE_REQUIRED";
inline constexpr std::string_view field_missing = "BINDING_FIELD_MISSING";
inline constexpr std::string_view root_unsupported = "BINDING_ROOT_UNSUPPORTED";
inline constexpr std::string_view method_required = "BINDING_METHOD_REQUIRED";
inline constexpr std::string_view ambiguous = "BINDING_AMBIGUOUS";
inline constexpr std::string_view method_missing = "BINDING_METHOD_MISSING";
inline constexpr std::string_view output_mismatch = "BINDING_OUTPUT_MISMATCH";
inline constexpr std::string_view source_required = "BINDING_SOURCE_REQUIRED";
inline constexpr std::string_view source_identity_mismatch = "BINDING_SOURCE_IDENTITY_MISMATCH";
inline constexpr std::string_view module_mismatch = "BINDING_MODULE_MISMATCH";
inline constexpr std::string_view source_value_required = "BINDING_SOURCE_VALUE_REQUIRED";
inline constexpr std::string_view addend_invalid = "BINDING_ADDEND_INVALID";
inline constexpr std::string_view output_overflow = "BINDING_OUTPUT_OVERFLOW";
inline constexpr std::string_view root_value_required = "BINDING_ROOT_VALUE_REQUIRED";
inline constexpr std::string_view value_mismatch = "BINDING_VALUE_MISMATCH";
inline constexpr std::string_view parameter_exists = "BINDING_PARAMETER_EXISTS";
inline constexpr std::string_view addend_unsupported = "BINDING_ADDEND_UNSUPPORTED";
inline constexpr std::string_view addend_overflow = "BINDING_ADDEND_OVERFLOW";
inline constexpr std::string_view derived_id_conflict = "BINDING_DERIVED_ID_CONFLICT";
}  // namespace binding_code

namespace binding_message {
inline constexpr std::string_view name_required = "binding requires a nonempty field name";
inline constexpr std::string_view profile_required = "formal field bindings require a profile reader";
inline constexpr std::string_view field_missing = "binding name does not identify a profile field";
inline constexpr std::string_view root_unsupported = "field requires a single explicit root.rva or root.address";
inline constexpr std::string_view method_count = "locatorRecipes must declare exactly one method";
inline constexpr std::string_view ambiguous =
    "locatorRecipes must contain exactly one candidate; no candidate was selected";
inline constexpr std::string_view method_id_required = "locatorRecipes candidate requires methodId";
inline constexpr std::string_view method_missing = "declared locator method is absent from the recipe";
inline constexpr std::string_view output_mismatch =
    "locator output is incompatible with the field's RVA/absolute-address root";
inline constexpr std::string_view source_required = "locator requires its recorded source identity and value";
inline constexpr std::string_view source_identity_mismatch =
    "binding and locator must belong to the retained source build and EXE";
inline constexpr std::string_view module_mismatch =
    "field, locator and retained module identity must select the same module";
inline constexpr std::string_view source_value_required = "locator requires its recorded source output value";
inline constexpr std::string_view addend_invalid = "addend must be an exact signed 64-bit integer";
inline constexpr std::string_view output_overflow =
    "source output plus addend exceeds the locator's unsigned output width";
inline constexpr std::string_view root_value_required =
    "root must contain an exact unsigned integer or hexadecimal string";
inline constexpr std::string_view value_mismatch =
    "recorded source value plus addend must equal the declared and actual field root";
inline constexpr std::string_view parameter_exists =
    "an existing named parameter is preserved; review its declaration explicitly";
inline constexpr std::string_view addend_unsupported =
    "nonzero addend requires a final Extract step; parameter metadata cannot perform arithmetic";
inline constexpr std::string_view addend_overflow = "derived Extract addend exceeds signed 64-bit range";
inline constexpr std::string_view derived_id_conflict =
    "derived locator id is already present; original method is preserved";
}  // namespace binding_message

/// Hexadecimal characters of the field-name digest in a derived method id.
inline constexpr std::size_t derived_id_digest_chars = 12;

/// The recorded source value plus `addend`, as "0x" and lower-case hex;
/// BINDING_OUTPUT_OVERFLOW below 0 or at 2^width and above.
Result<std::string> bound_source_value(std::string_view source_value, std::int64_t addend, std::uint16_t width);

/// A root's `rva` or `address` value: a non-negative integer or an exact
/// integer text; BINDING_ROOT_VALUE_REQUIRED for another JSON type.
Result<std::uint64_t> field_root_value(const json::Value& value);

/// Checks one declaration and, when every rule holds, applies it to
/// `recipe` and returns the mapping {name, path, sourceMethod, method,
/// derived, addend, sourceValue, boundSourceValue, output, moduleIdentity,
/// reviewed}.
Result<json::Value> draft_field_binding(const store::RecipeManifest& manifest, store::RecipeDocument& recipe,
                                        const json::Value& declaration);

}  // namespace kelbrin::workflow
