// What the asset store reads of a recipe revision file: the identity that
// labels it and the asset references it retains.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"

namespace kelbrin::store {

struct ManifestAssets {
  std::string recipe_id;
  std::string revision;
  std::string build_key;
  std::string executable_sha256;
  std::vector<AssetRef> assets;
};

/// Reads a revision file (bounded, validated against the catalog by its
/// schema) and its asset references. JSON_INVALID, MANIFEST_INVALID,
/// the catalog's errors.
Result<ManifestAssets> read_manifest_assets(std::string_view path);

}  // namespace kelbrin::store
