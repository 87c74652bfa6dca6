// Type bundles: named layouts made for one build, merged into a profile.
//
// A bundle ("kelbrin.types.v2") carries `buildKey`, `executableSha256` and
// `types`. Binding requires each bundle to name the profile's build and
// executable exactly, merges its types without letting a name change its
// meaning, and proves the merged profile by loading it.
#pragma once

#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::profile {

/// The profile with every bundle's types merged into its `types`, bundles
/// taken in the order given. LAYOUT_IDENTITY_MISMATCH for a bundle of
/// another build or executable, LAYOUT_CONFLICT "conflicting type <name>"
/// for a name defined differently; catalog and load errors pass through.
Result<json::Value> bind_type_bundles(json::Value profile, const std::vector<json::Value>& bundles);

}  // namespace kelbrin::runtime::profile
