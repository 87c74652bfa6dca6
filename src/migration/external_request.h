// The per-method decision of a migration run: resolve the method's locator
// on the target build, report a runtime search as required, or publish an
// external analysis request ("kelbrin.external-request.v2", stored as an
// operation of kind "external-analysis") and use its imported result.
#pragma once

#include <string>
#include <string_view>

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

namespace external_outcome {
inline constexpr std::string_view runtime_find_required = "RUNTIME_FIND_REQUIRED";
inline constexpr std::string_view runtime_find_next_action =
    "Rerun this method against the exact target process with the runtime search, because heap locations "
    "cannot be determined from disk or IDA alone.";
inline constexpr std::string_view resolved = "EXTERNAL_RESOLVED";
inline constexpr std::string_view competition_unresolved = "EXTERNAL_COMPETITION_UNRESOLVED";
inline constexpr std::string_view analysis_required = "EXTERNAL_ANALYSIS_REQUIRED";
inline constexpr std::string_view target_located = "TARGET_LOCATED";
inline constexpr std::string_view source_identity_mismatch = "SOURCE_IDENTITY_MISMATCH";
inline constexpr std::string_view source_identity_message = "method source belongs to another archived build";
inline constexpr std::string_view request_conflict = "EXTERNAL_REQUEST_CONFLICT";
inline constexpr std::string_view request_conflict_message = "stable request belongs to different inputs";
}  // namespace external_outcome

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
/// result), or an error the run records as the method's failure. In order:
/// a runtimeFind step asks for the runtime search; a declared source of
/// another build is SOURCE_IDENTITY_MISMATCH; a method with external steps
/// is answered from its request's imported result, else its request is
/// published once per fingerprint (EXTERNAL_REQUEST_CONFLICT when the id is
/// held by other inputs); any other method is resolved on the target
/// input. Refused source or target inputs are outcomes, not errors.
Result<json::Value> build_external_request(const store::Store& store, const store::RecipeManifest& manifest,
                                           const BuildIdentity& target, const json::Value& target_modules,
                                           const json::Value& method, const MigrationInputs& inputs,
                                           const ExternalRequestContext& context, ImageCache& cache,
                                           MigrationTimings& timings, analysis::InputFileSystem& files);

}  // namespace kelbrin::migration
