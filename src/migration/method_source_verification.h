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
#include "analysis/input_file_system.h"
#include "analysis/input_integrity.h"
#include "analysis/locator/locator_method.h"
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

/// The loaded images of one migration invocation; only grows. `digests`
/// is the invocation's memo of verified file digests (optional).
struct ImageCache {
  std::map<std::string, SharedImage, std::less<>> images;
  analysis::VerifiedDigests* digests = nullptr;
};

/// The module entry of `module_set` (an array): by name, ASCII case folded,
/// else the first "executable". MODULES_INVALID, MODULE_INPUT_REQUIRED.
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
