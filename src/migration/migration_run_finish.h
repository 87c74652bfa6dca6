// The closing steps of a migration run. At the end of each recipe: the
// methods whose references never became bound, the reader's declared
// applicability conditions that no longer hold, the reader's readiness on
// the target build, the recipe's location-history records and its binding
// record (kind "binding"). After the last recipe: the operation's state
// ("complete" when nothing remains, else "needs-input"), the result
// members of its data, the final save and the run result.
#pragma once

#include "core/build_identity.h"
#include "core/error.h"
#include "json/value.h"
#include "migration/external_result_import.h"
#include "migration/migration_run_internal.h"

namespace kelbrin::store {
class Store;
struct PersistentOperation;
struct RecipeManifest;
}  // namespace kelbrin::store

namespace kelbrin::migration {

inline constexpr std::string_view binding_record_kind = "binding";

namespace remaining_code {
inline constexpr std::string_view dependency_missing = "DEPENDENCY_MISSING";
inline constexpr std::string_view condition_changed = "ALGORITHM_CONDITION_CHANGED";
inline constexpr std::string_view reader_bindings_required = "READER_BINDINGS_REQUIRED";
}  // namespace remaining_code

/// The binding record of one recipe as the run now stands.
json::Value build_binding_record(const store::PersistentOperation& operation, const store::RecipeManifest& manifest,
                                 const BuildIdentity& target, const RecipeRunState& recipe,
                                 const json::Value& applicability, const json::Value& readiness);

/// The id of a stored binding record: the digest of the record with the
/// operation's asset references.
std::string binding_record_id(const json::Value& record, const std::vector<AssetRef>& assets);

/// Appends the recipe's dependency, condition and reader entries to the
/// run's remaining list, records its location histories and its binding
/// record, and sets `data.bindings[recipe id]` in memory. Retained files
/// are verified through `digests`, the operation's memo.
Result<void> finish_recipe_migration(const store::Store& store, store::PersistentOperation& operation,
                                     const store::RecipeManifest& manifest, const BuildIdentity& target,
                                     RecipeRunState& recipe, MigrationRunState& run,
                                     analysis::VerifiedDigests* digests);

/// Sets the state and the result members, saves, and returns the stored
/// operation as a document.
Result<json::Value> finish_migration_run(store::PersistentOperation& operation, MigrationRunState& run,
                                         OperationSaver& saver);

}  // namespace kelbrin::migration
