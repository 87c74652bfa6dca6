// The source-evidence journal of a migration operation: splits the
// operation's asset references into the publication closure (kept as the
// operation's assets) and historical source evidence, which is verified and
// retained by a separate operation of kind "migration-source-evidence".
// Writes `data.sourceRetention`; never stores the migration operation.
#pragma once

#include "core/error.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}
namespace kelbrin::store {
class Store;
struct PersistentOperation;
}  // namespace kelbrin::store

namespace kelbrin::migration {

/// Changes `operation` (its `data.sourceRetention` and `assets`) only on
/// success; the journal operation is the only store write.
Result<void> journal_source_evidence(const store::Store& store, store::PersistentOperation& operation,
                                     bool check_publication_closure,
                                     analysis::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::migration
