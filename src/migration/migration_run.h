// The migration run: admits a stored migration operation, resolves every
// recipe method on the target build (or hands it to outside analysis),
// journals one step per method with checkpoint saves, finishes each recipe
// (dependencies, conditions, reader readiness, location history, binding
// record) and saves the operation with its state and summary.
//
// Saves. The run reads the operation once and writes its in-memory copy
// whole at every checkpoint and at the end. Each save names the operation
// as the run last read or wrote it, so a resume, import or restart that
// wrote it in between makes the save fail with OPERATION_CONFLICT instead
// of being overwritten. One digest memo serves the whole run, so the
// retained assets of the operation are hashed once, not at every save.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/value.h"
#include "migration/step_diagnostics.h"

namespace kelbrin::analysis {
class VerifiedDigests;
class InputFileSystem;
}  // namespace kelbrin::analysis
namespace kelbrin::store {
class Store;
struct RecipeManifest;
struct PersistentOperation;
}  // namespace kelbrin::store

namespace kelbrin::migration {

struct ImageCache;
struct MigrationInputs;
struct MigrationTimings;
struct ExternalRequestContext;

/// Decides one method on the target build (the shape of `build_external_request`).
using MethodDecider = std::function<Result<json::Value>(
    const store::Store& store, const store::RecipeManifest& manifest, const BuildIdentity& target,
    const json::Value& target_modules, const json::Value& method, const MigrationInputs& inputs,
    const ExternalRequestContext& context, ImageCache& cache, MigrationTimings& timings,
    analysis::InputFileSystem& files)>;

/// Keeps the operation's historical source evidence retained (the shape of
/// `journal_source_evidence`).
using SourceEvidenceJournal = std::function<Result<void>(const store::Store& store,
                                                         store::PersistentOperation& operation,
                                                         bool check_publication_closure,
                                                         analysis::VerifiedDigests* digests)>;

/// What a run calls outside itself. `run_migration_operation` passes the
/// real functions; tests pass fakes. Every member but `files` is required.
struct MigrationRunServices {
  MethodDecider decide;
  SourceEvidenceJournal journal;
  SourceReferenceDescriber describe_sources;
  /// Monotonic nanoseconds; the checkpoint timer reads it.
  std::function<std::uint64_t()> clock;
  /// The files analysis inputs are read from.
  analysis::InputFileSystem* files = nullptr;
};

/// The run's answer after the final save (the stored operation as
/// `migration_answer` states it), or the first error that ends it.
Result<json::Value> run_migration_operation(const store::Store& store, const std::string& operation_id,
                                            analysis::VerifiedDigests* digests = nullptr);

/// The same run with the given services, answering the stored operation
/// whole; `digests` may be null (the run then keeps a memo of its own).
Result<json::Value> run_migration_operation_with(const store::Store& store, const std::string& operation_id,
                                                 const MigrationRunServices& services,
                                                 analysis::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::migration
