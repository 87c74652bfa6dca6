// The recipe document, "kelbrin.recipe.v2": a recipe's identity, its locator
// methods (whole locator documents), its reader, its free output, structure,
// checks and parameters descriptions, registered metadata and the retained
// files it refers to.
//
// Inside the store a recipe is always embedded: whole in every recipe
// manifest, in a save request and in the recipe-save operation that carries
// the request. The reader checks shape only; `validate_recipe_document` is
// the one model check a recipe passes before anything is stored or run from
// it. Hashes over a recipe (save fingerprints, revisions) are taken over its
// value form, never over the text a user supplied.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::store {

inline constexpr std::string_view recipe_schema = "kelbrin.recipe.v2";
/// Longest recipe id or name, UTF-8 bytes: a store id.
inline constexpr std::size_t recipe_id_max_bytes = 1024;

struct RecipeDocument {
  std::string schema;
  std::string id;
  std::optional<std::string> name;
  json::Value output;
  json::Value structure;
  std::vector<json::Value> methods;
  json::Value reader;
  json::Value checks;
  json::Value parameters;
  std::vector<AssetRef> assets;
  json::TextMap<json::Value> metadata;
  friend bool operator==(const RecipeDocument&, const RecipeDocument&) = default;
};

/// Refuses unknown keys; `schema` and `id` required, the rest defaulted.
const json::Record<RecipeDocument>& recipe_document_record();

/// Reads a parsed value (object or positional array).
json::ReadResult<RecipeDocument> recipe_document_from_value_in_store(json::Value value);
/// All eleven members: absent name as null, empty lists and map as [] / {}.
json::Value recipe_document_to_value(const RecipeDocument& recipe);

/// The model check, first broken rule only: schema, id, name, free shapes,
/// parameters, method ids, reader, metadata extensions, asset references,
/// profile and locator versions, then the catalog kind "recipe".
Result<void> validate_recipe_document(const RecipeDocument& recipe);

/// Rules for a recipe being written (validated or saved), never applied to
/// a stored revision, which is read as it was saved: every external
/// method's `analysisConfig` is one a result can match (LOCATOR_INVALID at
/// "/methods/<i>/steps/<j>/method/analysisConfig"), and a profile reader's
/// bounded programs are ones its run accepts (the program check's error,
/// its `path` below "/reader/profile").
Result<void> check_new_recipe_methods(const RecipeDocument& recipe);

/// The `validate` step of a recipe document: read, then the model check and
/// the rules for a recipe being written.
Result<void> check_recipe_document(const json::Value& document);

namespace error_code {
inline constexpr std::string_view asset_migration_required = "ASSET_MIGRATION_REQUIRED";
inline constexpr std::string_view recipe_invalid = "RECIPE_INVALID";
inline constexpr std::string_view recipe_field_invalid = "RECIPE_FIELD_INVALID";
inline constexpr std::string_view recipe_method_invalid = "RECIPE_METHOD_INVALID";
inline constexpr std::string_view reader_invalid = "READER_INVALID";
inline constexpr std::string_view recipe_metadata_unknown = "RECIPE_METADATA_UNKNOWN";
inline constexpr std::string_view recipe_metadata_invalid = "RECIPE_METADATA_INVALID";
}  // namespace error_code

}  // namespace kelbrin::store
