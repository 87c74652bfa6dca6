// The recipe manifest, "kelbrin.recipe-manifest.v2": the immutable record of
// one published recipe revision (the whole recipe, the exact build, the
// identities of its executable and DLLs, the retained files it depends on,
// the operation that published it and when).
//
// File: v2/revisions/<SHA-256 text of the recipe id>-<revision>.json, text
// indented by two blanks, the manifest's, recipe's and fixed records' members
// in declaration order, keys inside free JSON values and the metadata map
// sorted, an asset reference's `path` left out when absent, no line feed
// after the closing brace. Written once through the immutable write: the
// writer yields the same bytes for the same manifest every time, so writing
// it again is a no-op and other bytes are IMMUTABLE_CONFLICT.
//
// Hashes (never over the file text): the revision is the SHA-256 text of the
// canonical JSON of {recipe, build, assets, modules} in their value forms;
// moduleSetSha256 that of the modules value alone. Schema, operation id and
// creation time are outside the revision, so the same recipe saved twice
// against the same build, assets and modules has one revision.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/record_fwd.h"
#include "store/asset_errors.h"
#include "store/recipe_document.h"

namespace kelbrin::store {

inline constexpr std::string_view recipe_manifest_schema = "kelbrin.recipe-manifest.v2";

struct RecipeManifest {
  std::string schema;
  std::string revision;
  std::string operationId;
  std::uint64_t createdAt = 0;
  RecipeDocument recipe;
  BuildIdentity build;
  std::vector<AssetRef> assets;
  std::vector<ModuleIdentity> modules;
  std::string moduleSetSha256;
  friend bool operator==(const RecipeManifest&, const RecipeManifest&) = default;
};

/// Refuses unknown keys; `modules` defaulted, the rest required.
const json::Record<RecipeManifest>& recipe_manifest_record();
json::Value recipe_manifest_to_value(const RecipeManifest& manifest);
/// The file text.
std::string recipe_manifest_file_text(const RecipeManifest& manifest);

/// Immutable write of the file text.
Result<void> write_recipe_manifest_file(std::string_view path, const RecipeManifest& manifest);
/// Bounded read, catalog check by its `schema`, then the fields. No lock;
/// the hashes are not checked (see verify_manifest_revision).
Result<RecipeManifest> read_recipe_manifest(std::string_view path);

/// The revision of {recipe, build, assets, modules}.
std::string compute_manifest_revision(const RecipeDocument& recipe, const BuildIdentity& build,
                                      const std::vector<AssetRef>& assets,
                                      const std::vector<ModuleIdentity>& modules);
std::string compute_module_set_sha256(const std::vector<ModuleIdentity>& modules);

/// Every rule of a committed manifest, first failure only.
Result<void> validate_recipe_manifest(const RecipeManifest& manifest);
/// validate_recipe_manifest, then both hashes recomputed:
/// MANIFEST_HASH_MISMATCH.
Result<void> verify_manifest_revision(const RecipeManifest& manifest);

/// The `validate` step of a manifest document: read, then the rules.
Result<void> check_recipe_manifest_document(const json::Value& document);

namespace error_code {
inline constexpr std::string_view manifest_hash_mismatch = "MANIFEST_HASH_MISMATCH";
inline constexpr std::string_view module_reference_missing = "MODULE_REFERENCE_MISSING";
}  // namespace error_code

}  // namespace kelbrin::store
