// The per-method decision of a migration run: resolve the method's locator
// on the target build, report a runtime search as required, or publish an
// external analysis request ("kelbrin.external-request.v2", stored as an
// operation of kind "external-analysis") and use its imported result.
#pragma once

#include <string>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::analysis {
class InputFileSystem;
}
namespace kelbrin::store {
class Store;
struct RecipeManifest;
}  // namespace kelbrin::store

namespace kelbrin::migration {

struct ImageCache;
struct MigrationInputs;
struct MigrationTimings;

/// Where the decision stands in its migration operation.
struct ExternalRequestContext {
  std::string fingerprint;   // the method fingerprint (64 hex)
  std::string operation_id;  // the migration operation
  std::string step_key;      // recipe id ":" method id
};

/// The outcome object of one method (journaled by the run as its step
/// result), or an error the run records as the method's failure.
Result<json::Value> build_external_request(const store::Store& store, const store::RecipeManifest& manifest,
                                           const BuildIdentity& target, const json::Value& target_modules,
                                           const json::Value& method, const MigrationInputs& inputs,
                                           const ExternalRequestContext& context, ImageCache& cache,
                                           MigrationTimings& timings, analysis::InputFileSystem& files);

}  // namespace kelbrin::migration
