// Conversion of the historical recipe family (first-generation recipes,
// profiles, anchors, find recipes, capabilities, recipe bundles and
// libraries, schema-less profile-like objects) into one current recipe.
// The converted recipe keeps the whole historical document under
// metadata.legacyOriginal and its schema id under metadata.legacySchema, so
// nothing of it is lost, and passes the recipe model check before it is
// returned. A current recipe is only read and checked.
//
// The inner formats of historical profiles and methods belong to their own
// converters, passed in as `LegacyConverters`.
#pragma once

#include <functional>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "store/recipe_document.h"

namespace kelbrin::store {

struct LegacyConverters {
  /// A historical or current profile value to a "kelbrin.profile.v2" value.
  std::function<Result<json::Value>(const json::Value&)> profile;
  /// One historical method to its "kelbrin.locator.v2" document.
  std::function<Result<json::Value>(const json::Value&)> method;
};

/// Converters that pass current profiles and locators (validated) and
/// refuse historical ones with ASSET_MIGRATION_UNSUPPORTED.
const LegacyConverters& current_document_converters();

/// The recipe converted from `document`, read from the file `path` (whose
/// stem is the last-resort id, whose folder resolves a referenced profile
/// file, and whose text names the file in a refusal).
/// ASSET_MIGRATION_UNSUPPORTED "historical schema is not registered for
/// recipe conversion" {instancePointer: "/schema", schema, originalFile};
/// JSON_INVALID, ASSET_PATH_ESCAPE, the bounded read's errors, the
/// converters' errors, validation errors, the recipe model check's errors.
Result<RecipeDocument> convert_historical_recipe(const json::Value& document, std::string_view path,
                                                 const LegacyConverters& converters = current_document_converters());

namespace error_code {
inline constexpr std::string_view asset_migration_unsupported = "ASSET_MIGRATION_UNSUPPORTED";
}  // namespace error_code

}  // namespace kelbrin::store
