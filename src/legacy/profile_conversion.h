// Historical profiles and type bundles to "kelbrin.profile.v2" and
// "kelbrin.types.v2". Both work on one value in memory, change it in place
// and return it; neither reads nor writes files.
#pragma once

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::legacy {

/// Takes "readers" as "fields" when there are no "fields", drops "readers",
/// moves every top-level key a current profile does not have into
/// provenance.properties (with the SHA-256 of the input's canonical JSON as
/// provenance.inputSha256), renames a field's "chain" to "pointerChain" and
/// proves the result by loading it as a current profile.
/// LEGACY_RECORDING_INVALID without fields or readers; the loader's error.
Result<json::Value> convert_historical_profile(json::Value document);

/// Stamps the current schema on a document whose "types" is an object;
/// LEGACY_RECORDING_INVALID otherwise. The caller validates the result.
Result<json::Value> convert_historical_types(json::Value document);

}  // namespace kelbrin::legacy
