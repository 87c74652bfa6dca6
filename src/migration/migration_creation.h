// Creating a migration operation: archived recipe revisions carried to one
// exact target build. Creation is deterministic in its inputs: the same
// recipe revisions, target executable, build key, product and modules give
// the same fingerprint and, without an explicit id, the same operation id,
// so creating again continues the stored operation and an id bound to
// other inputs is refused. A new operation is checked in memory, its source
// evidence journaled, recorded with its input files, given the command's
// replacement inputs and run at once.
//
// The operation ("kelbrin.operation.v2", kind "migration") starts with
// data {target, modules, moduleSetSha256, recipes, steps {}, bindings {},
// requests [], engine}; `modules` holds one store-form module entry
// {name, sha256, bytes, role} for the executable and one per module file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/input_file_system.h"
#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "migration/apply_migration_inputs.h"
#include "migration/migration_resume.h"
#include "store/recipe_manifest.h"

namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

namespace error_code {
inline constexpr std::string_view target_exe_required = "TARGET_EXE_REQUIRED";
inline constexpr std::string_view build_required = "BUILD_REQUIRED";
}  // namespace error_code

namespace creation_message {
inline constexpr std::string_view target_exe_required = "migration requires --target-exe";
inline constexpr std::string_view build_required = "target build required";
inline constexpr std::string_view exe_hash_differs = "EXE hash differs from identity";
inline constexpr std::string_view recipe_required = "provide recipe ids, --recipe, --recipe-file or --all";
inline constexpr std::string_view operation_bound = "operation belongs to different inputs";
}  // namespace creation_message

/// Product of the target build when none is named.
inline constexpr std::string_view default_target_product = "wow";

/// What a creation command names, already taken from its options.
struct MigrationCreation {
  /// `--target-exe`, else `--exe`.
  std::optional<std::string> executable;
  /// `--target-build`, else `--build`.
  std::optional<std::string> build_key;
  std::optional<std::string> product;
  /// Positional items, then `--recipe`: ids or names resolved in the store.
  std::vector<std::string> recipe_selectors;
  /// Exact revision of every recipe in `recipe_selectors`.
  std::optional<std::string> revision;
  /// Recipe manifest documents, each used only as a committed revision.
  std::vector<std::string> recipe_files;
  /// Every archived recipe at its newest revision.
  bool all = false;
  std::optional<std::string> operation_id;
  MigrationInputOptions inputs;
  /// Reads one recipe manifest document ("-" is standard input).
  std::function<Result<json::Value>(const std::string& path)> read_document;
  /// The module files, each named and hashed.
  std::function<Result<std::vector<ModuleInput>>()> module_inputs;
};

/// The SHA-256 text of the canonical JSON of `value`.
std::string canonical_json_sha256(const json::Value& value);

/// Ascending by recipe id, then revision (bytes); a manifest repeating the
/// recipe id and revision of the one kept before it is dropped.
void sort_recipe_manifests(std::vector<store::RecipeManifest>& manifests);

/// Ascending by ASCII-lower-cased name, equal names in given order.
void sort_module_entries(std::vector<ModuleIdentity>& modules);

/// {recipes: [{id, revision}], target, modules, engine}: what the
/// migration fingerprint covers.
json::Value migration_fingerprint_object(const std::vector<store::RecipeManifest>& manifests,
                                         const BuildIdentity& target, const json::Value& modules);

/// The run's result for a new operation, or the resumption's for a stored
/// one of equal inputs; the first error otherwise.
Result<json::Value> create_migration_operation(const MigrationCreation& request, const store::Store& store,
                                               const MigrationServices& services, analysis::InputFileSystem& files);

}  // namespace kelbrin::migration
