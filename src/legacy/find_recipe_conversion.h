// Historical find recipes ("kelbrin.find-recipe.v1") to runtime finds
// ("kelbrin.runtime-find.v2"). Both carry the same search; the conversion
// renames the schema, completes the source product from its build key,
// drops the historical `evidence` and `validation`, replaces `metadata` by
// the conversion record (with the whole original under `original`) and
// checks the result against the catalog. A current runtime find is only
// checked. Pure: the input is never changed.
#pragma once

#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::legacy {

inline constexpr std::string_view find_recipe_v1_schema = "kelbrin.find-recipe.v1";
inline constexpr std::string_view runtime_find_schema = "kelbrin.runtime-find.v2";

namespace error_code {
inline constexpr std::string_view legacy_find_schema_unsupported = "LEGACY_FIND_SCHEMA_UNSUPPORTED";
}  // namespace error_code
inline constexpr std::string_view legacy_find_schema_message = "expected find-recipe.v1";

/// The runtime find document, or LEGACY_FIND_SCHEMA_UNSUPPORTED for any
/// other schema, or the catalog's error for a result it refuses.
Result<json::Value> convert_legacy_find_recipe(const json::Value& document);

}  // namespace kelbrin::legacy
