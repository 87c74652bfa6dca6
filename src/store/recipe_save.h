// Saving a recipe: a checked save request becomes a "recipe-save" operation
// under a stable id, recorded durably before anything is published, then
// published. Resuming finishes a stored save, optionally pointing declared
// inputs at new places on disk.
//
// Order of a new save, under the mutation lock: the recovery marker, then
// the pending operation, then the publication. A stop anywhere after the
// marker leaves it, so the next opening of the store reindexes and finishes
// the save; a stop before the operation leaves only the marker, which that
// reindex clears.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/save_request.h"
#include "store/store_values.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}  // namespace kelbrin::analysis

namespace kelbrin::store {

class Store;
class StagedSources;
using VerifiedDigests = analysis::VerifiedDigests;

/// Checks the request, records it and publishes it. Takes the lock. Every
/// file is hashed through `digests`, the command's memo of verified
/// digests, when given (the publication keeps its own otherwise); an input
/// the command staged in `staged` is published from that copy.
Result<SaveOutcome> save_recipe(const Store& store, SaveRequest request, VerifiedDigests* digests = nullptr,
                                StagedSources* staged = nullptr);

/// Publishes the stored save `operation_id` again, with replacement input
/// locations that must match what the request declares. Takes the lock.
Result<SaveOutcome> resume_recipe_save(const Store& store, std::string_view operation_id,
                                       std::optional<std::filesystem::path> executable,
                                       const std::vector<AssetInput>& files,
                                       const std::vector<ModuleInput>& modules);

/// The save fingerprint: SHA-256 text of {recipe, build, modules}.
std::string save_fingerprint(const SaveRequest& request);

namespace error_code {
inline constexpr std::string_view operation_kind_invalid = "OPERATION_KIND_INVALID";
}  // namespace error_code

}  // namespace kelbrin::store
