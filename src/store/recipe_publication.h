// Publication of a recipe-save operation: from a recorded save request to
// an immutable revision manifest and its index row, in recorded states.
//
// States, each written after the effect it names: "pending" (by the save),
// "missing-input", "assets-ready" (data.revision set), "manifest-published",
// "complete" or "index-pending". The path is chosen by data.revision and the
// existence of the manifest file alone, never by the state, so running the
// publication again on any stored operation finishes what is left and
// redoes nothing differently.
//
// Markers: v2/index-dirty brackets every index write that may fail; the
// recovery marker v2/recovery-required is written by the save before its
// operation. The publication removes a marker only when this run wrote it:
// a marker found already present belongs to another interrupted save and
// is left for the reindex that the next opening runs.
#pragma once

#include "core/error.h"
#include "store/index_database.h"
#include "store/operations.h"
#include "store/store_values.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}  // namespace kelbrin::analysis

namespace kelbrin::store {

class Store;
class LockToken;
class StagedSources;
using VerifiedDigests = analysis::VerifiedDigests;

inline constexpr std::string_view recipe_save_kind = "recipe-save";

namespace save_state {
inline constexpr std::string_view pending = "pending";
inline constexpr std::string_view missing_input = "missing-input";
inline constexpr std::string_view assets_ready = "assets-ready";
inline constexpr std::string_view manifest_published = "manifest-published";
inline constexpr std::string_view complete = "complete";
inline constexpr std::string_view index_pending = "index-pending";
}  // namespace save_state

namespace outcome_code {
inline constexpr std::string_view archived = "ARCHIVED";
inline constexpr std::string_view index_recovery_required = "INDEX_RECOVERY_REQUIRED";
inline constexpr std::string_view archive_input_missing = "ARCHIVE_INPUT_MISSING";
}  // namespace outcome_code

/// How one publication run treats what lies around it.
struct PublicationContext {
  /// An index connection to write rows on (a reindex's transaction); the
  /// publication opens its own when null.
  IndexConnection* index = nullptr;
  /// Leave the recovery marker in place at the end (it predates this run).
  bool keep_recovery_marker = false;
  /// Leave the index-dirty marker in place at the end (it predates this run).
  bool keep_index_dirty_marker = false;
  /// The operation's memo of verified digests, through which every input
  /// and retained file is hashed, finalization included; the publication
  /// keeps its own for the run when null.
  VerifiedDigests* digests = nullptr;
  /// Copies of inputs the command staged while it learnt their digests,
  /// published instead of copying those inputs again.
  StagedSources* staged = nullptr;
};

/// Publishes a recipe-save operation (modified in place as it is written).
/// The caller holds the lock.
Result<SaveOutcome> publish_recipe_save(const Store& store, const LockToken& lock,
                                        PersistentOperation& operation,
                                        const PublicationContext& context = {});

/// Replacing writes and removals of the two markers (removal failures ignored).
Result<void> write_store_marker(const Store& store, std::string_view marker, std::string_view text);
void remove_store_marker(const Store& store, std::string_view marker);
Result<bool> store_marker_present(const Store& store, std::string_view marker);

}  // namespace kelbrin::store
