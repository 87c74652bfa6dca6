// The historical recipe family (first-generation recipes, profiles,
// anchors, find recipes, capabilities, recipe bundles and libraries,
// schema-less profile-like objects) to one current recipe, with historical
// profiles converted by the profile converter. The recipe conversion itself
// is the store's; this names the converters it runs with.
#pragma once

#include <filesystem>

#include "core/error.h"
#include "json/value.h"
#include "store/legacy_recipe_conversion.h"

namespace kelbrin::legacy {

/// The converters a historical recipe is converted with: historical and
/// current profiles through `convert_historical_profile`; methods through
/// the locator method converter.
const store::LegacyConverters& historical_recipe_converters();

/// The current recipe's JSON form converted from `document`, read from the
/// file `canonical_input`; the errors of `store::convert_historical_recipe`.
Result<json::Value> convert_historical_recipe_family(const json::Value& document,
                                                     const std::filesystem::path& canonical_input);

/// The same with the given converters.
Result<json::Value> convert_historical_recipe_family(const json::Value& document,
                                                     const std::filesystem::path& canonical_input,
                                                     const store::LegacyConverters& converters);

}  // namespace kelbrin::legacy
