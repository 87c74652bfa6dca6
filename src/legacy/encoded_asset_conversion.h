// First-version encoded-asset descriptors to "kelbrin.encoded-asset.v2":
// the schema is rewritten and "owner" and "role" are dropped; nothing is
// recomputed. A current descriptor passes after validation.
#pragma once

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::legacy {

/// ASSET_MIGRATION_UNSUPPORTED (null details) for anything but a v1 or v2
/// descriptor; the catalog validation's error for a result that does not
/// match the current definition. The input is only read.
Result<json::Value> convert_encoded_asset_descriptor(const json::Value& document);

}  // namespace kelbrin::legacy
