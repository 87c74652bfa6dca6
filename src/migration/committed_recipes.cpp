#include "migration/committed_recipes.h"

#include "migration/migration_errors.h"
#include "store/revisions.h"

namespace kelbrin::migration {

Result<store::RecipeManifest> committed_recipe_manifest(const store::Store& store,
                                                        const store::RecipeManifest& supplied) {
  KELBRIN_TRY(store::RecipeManifest committed,
              store::resolve_recipe_manifest(store, supplied.recipe.id, supplied.revision));
  if (committed.recipe.id != supplied.recipe.id || !(committed == supplied)) {
    return fail(error_with_details(
        new_error(error_code::operation_conflict, std::string(manifest_not_committed_message)),
        json::make_object({{"recipe", json::Value(supplied.recipe.id)}, {"revision", json::Value(supplied.revision)}})));
  }
  return committed;
}

}  // namespace kelbrin::migration
