// State shared by the parts of one migration run: the run-wide counters
// and lists, the per-recipe state, and the guarded saves of the operation.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "migration/method_source_verification.h"
#include "migration/migration_timings.h"
#include "recipes/location_history_recording.h"
#include "store/operations.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}

namespace kelbrin::migration {

/// Writes the run's operation where it is held, each time naming the
/// operation as last read or written, so that a write by anyone else in
/// between is OPERATION_CONFLICT rather than lost. Saves are timed as
/// "storeIO". The operation is never copied: the bytes of the run's last
/// save stand for what the store holds.
class OperationSaver {
 public:
  OperationSaver(const store::Store& store, store::PersistentOperation as_read, analysis::VerifiedDigests* digests)
      : store_(store), as_read_(std::move(as_read)), digests_(digests) {}
  /// Saves `operation`, which then holds what the store holds.
  Result<void> save(store::PersistentOperation& operation, MigrationTimings& timings);

 private:
  const store::Store& store_;
  store::PersistentOperation as_read_;  // until the first save
  analysis::VerifiedDigests* digests_;
  store::OperationFileWitness written_;  // this run's last save
};

/// What one run keeps in memory across its recipes.
struct MigrationRunState {
  std::uint64_t start_nanos = 0;
  MigrationTimings timings;
  /// Monotonic instant of the last checkpoint save (or of the loop start).
  std::uint64_t checkpoint_nanos = 0;
  /// Method fingerprint to a complete result obtained earlier in this run.
  std::map<std::string, json::Value, std::less<>> result_cache;
  ImageCache images;
  std::uint64_t completed = 0;
  /// {recipe, method, details} or a condition or reader entry, in order.
  json::Array remaining;
  /// The `requestId` values of this run's results, in order.
  json::Array requests;
};

/// What one recipe keeps while its methods are processed.
struct RecipeRunState {
  /// Method id to the located output of each completed method.
  json::Value parameters = json::Value(json::Object());
  json::Value bound;
  /// Method id to its result.
  json::Object methods;
  /// (method id, method) pairs the dependency passes left unprocessed.
  std::vector<std::pair<std::string, json::Value>> pending;
  /// Target-resolution location-history inputs with their assets.
  std::vector<recipes::LocationHistoryItem> inputs;
};

}  // namespace kelbrin::migration
