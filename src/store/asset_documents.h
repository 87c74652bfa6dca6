// Checks of the asset store's document kinds beyond their catalog
// definitions, for `validate`: the catalog has already passed them.
#pragma once

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::store {

/// "kelbrin.binary-asset.v2": its reference is a valid module or
/// executable reference without dependencies.
Result<void> check_binary_asset_document(const json::Value& document);
/// "kelbrin.encoded-asset.v2": both hashes are asset ids.
Result<void> check_encoded_asset_document(const json::Value& document);
/// "kelbrin.bundle.v2": every manifest reference is valid, and `files` is
/// exactly the manifest's hashes and their dependencies.
Result<void> check_bundle_document(const json::Value& document);

}  // namespace kelbrin::store
