// The modules a profile reads from, taken from the document alone.
//
// Names compare without regard to ASCII letter case; the spelling met
// first is kept, and the list is ordered by the lower-cased names. Read are
// the profile's own `module` and, for every field without `derive`, its
// root's `module`, else the field's `module`. Nested roots of lookups name
// no module (the loader refuses one there), and nothing is compiled.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::profile {

/// Validates a current profile against the catalog, then collects its
/// modules. ASSET_MIGRATION_REQUIRED "module discovery requires a current
/// profile" for anything that is not a "kelbrin.profile.v2" object.
Result<std::vector<std::string>> discover_profile_modules(const json::Value& profile);

/// The collection step alone, on a document already validated.
std::vector<std::string> collect_profile_module_names(const json::Value& profile);

}  // namespace kelbrin::runtime::profile
