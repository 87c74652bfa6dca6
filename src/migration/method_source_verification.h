// Loading the two exact analysis images a migrated method reads: the
// source image (the recipe build's module with the method's selected or
// declared source inputs) and the target image (the target build's module
// with the retained target inputs). Every byte loaded is proved against
// its recorded SHA-256, and each loaded image is kept, immutable and
// shared, in the invocation's ImageCache under the SHA-256 of a key
// document naming everything that decides the load, so methods resting on
// the same inputs cost one load and one recheck per invocation.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/function_lookalikes.h"
#include "analysis/function_match/build_matching.h"
#include "analysis/input_file_system.h"
#include "analysis/input_integrity.h"
#include "analysis/locator/function_extent.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/step_context.h"
#include "core/error.h"
#include "json/value.h"
#include "migration/migration_inputs.h"
#include "migration/migration_timings.h"

namespace kelbrin::store {
class Store;
struct RecipeManifest;
}  // namespace kelbrin::store

namespace kelbrin::migration {

using SharedImage = std::shared_ptr<const analysis::AnalysisImage>;

/// Pattern entries the methods of one recipe's migration may compare in
/// all: each method is bounded by `max_method_comparisons`, and a recipe of
/// many methods by this, so a migration never searches for more than about
/// half a minute whatever its locators hold.
inline constexpr std::uint64_t max_recipe_comparisons = std::uint64_t{1} << 34;
static_assert(max_recipe_comparisons >= analysis::max_method_comparisons);
static_assert(analysis::max_command_analysis >= max_recipe_comparisons);

namespace error_code {
inline constexpr std::string_view recipe_search_limit = "MIGRATION_SEARCH_LIMIT";
inline constexpr std::string_view recipe_search_limit_message =
    "recipe migration exceeded its comparison bound";
/// The message of a method reached after the budget was spent.
inline constexpr std::string_view recipe_not_searched_message =
    "not searched: the recipe's migration had spent its comparison bound before this method";
inline constexpr std::string_view recipe_search_limit_next_action =
    "migrate the recipe's methods in smaller recipes, or give their patterns concrete bytes that "
    "are rare in the build";
}  // namespace error_code

inline constexpr analysis::BudgetKind recipe_budget_kind{error_code::recipe_search_limit,
                                                         error_code::recipe_search_limit_message,
                                                         error_code::recipe_search_limit_next_action};

/// The loaded images of one migration invocation; only grows. `digests`
/// is the invocation's memo of verified file digests (optional). `search`
/// is the comparisons the current recipe's methods draw from; `extents`
/// the functions of the images measured so far.
struct ImageCache {
  std::map<std::string, SharedImage, std::less<>> images;
  analysis::VerifiedDigests* digests = nullptr;
  /// The command's analysis, over every recipe it migrates.
  analysis::SearchBudget command{.limit = analysis::max_command_analysis, .kind = &analysis::analysis_budget_kind};
  analysis::SearchBudget search{.limit = max_recipe_comparisons, .kind = &recipe_budget_kind, .whole = &command};
  analysis::FunctionExtentMemo extents{};
  analysis::LookalikeTables lookalikes{};
  /// The whole-build matchings: one per pair of builds however many methods ask.
  analysis::BuildMatchings matchings{};
};

/// The module entry of `module_set` (an array): by name, ASCII case folded,
/// else the first "executable". MODULES_INVALID; MODULE_INPUT_REQUIRED
/// with the name, the set's names and the next action in `details`.
Result<const json::Value*> find_method_module_input(const json::Value& module_set,
                                                    const std::optional<std::string>& module_name);

/// The exact module file of the method's module, from the asset store,
/// streamed through SHA-256 before it is read for parsing.
Result<analysis::AnalysisImage> method_module_identity(analysis::InputFileSystem& files, const store::Store& store,
                                                       const BuildIdentity& build, const json::Value& module_set,
                                                       const std::optional<std::string>& module_name,
                                                       analysis::VerifiedDigests* digests = nullptr);

Result<SharedImage> verify_method_source_inputs(ImageCache& cache, MigrationTimings& timings,
                                                analysis::InputFileSystem& files, const store::Store& store,
                                                const store::RecipeManifest& manifest,
                                                const analysis::LocatorMethod& method,
                                                const std::vector<SourceInput>& sources);

Result<SharedImage> verify_method_module_hashes(ImageCache& cache, MigrationTimings& timings,
                                                analysis::InputFileSystem& files, const store::Store& store,
                                                const BuildIdentity& target, const json::Value& module_set,
                                                const analysis::LocatorMethod& method,
                                                const std::vector<RetainedInput>& target_inputs);

}  // namespace kelbrin::migration
