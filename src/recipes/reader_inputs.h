// The reader of a recipe prepared for one run: cut down to the selected
// fields and what they derive from, its `$value` references replaced by
// the bound values, and the cross-build gate that refuses a profile reader
// whose selected inputs still hold source-build addresses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/value.h"
#include "store/recipe_document.h"

namespace kelbrin::recipes {

namespace error_code {
inline constexpr std::string_view reader_bindings_required = "READER_BINDINGS_REQUIRED";
}  // namespace error_code

namespace reader_message {
inline constexpr std::string_view bindings_required =
    "selected reader inputs still depend on unbound source addresses; migration does not rewrite fixed RVAs";
}  // namespace reader_message

/// An object whose `kind` is exactly "profile".
bool is_profile_reader(const json::Value& reader);

/// A copy of the reader; a profile reader keeps only the selected fields
/// (and the fields, types and layouts they use). FIELD_UNKNOWN and the
/// profile's other errors.
Result<json::Value> reader_with_field_subset(const json::Value& reader, const std::vector<std::string>& fields);

/// The field subset with every `$value` reference replaced by its bound
/// value: PARAMETER_UNRESOLVED, PARAMETER_INVALID, RECIPE_DEPTH.
Result<json::Value> bind_reader_parameters(const json::Value& reader, const json::Value& bound,
                                           const std::vector<std::string>& fields);

/// The readiness of the recipe with its field subset; on another build a
/// profile reader with blocked inputs is READER_BINDINGS_REQUIRED (details:
/// the readiness).
Result<json::Value> check_reader_bindings(const store::RecipeDocument& recipe, const BuildIdentity& source,
                                          const BuildIdentity& target, const std::vector<std::string>& fields);

}  // namespace kelbrin::recipes
