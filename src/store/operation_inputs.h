// A persistent operation that depends on files from outside the store:
// every input is identified by its SHA-256, imported into the asset store
// and referenced from the operation's assets.
//
// Order: an identification pass measures what it can (the stored file when
// the hash is known and stored, else the source) and writes the operation
// "assets-pending" with a reference for each measured input; a retention
// pass then imports every input not stored yet, writing the operation after
// each import. The end state is "assets-ready" once every input is retained
// and the whole closure verifies, else "missing-input" with data.missingFiles
// naming the sources that were absent. A later call with the same id, kind
// and fingerprint continues the job: stored inputs are recognised by hash
// and not copied again, and missing ones are tried again.
#pragma once

#include <span>

#include "core/error.h"
#include "json/identity_records.h"
#include "analysis/input_integrity.h"
#include "store/operations.h"

namespace kelbrin::store {

class Store;

inline constexpr std::string_view state_assets_pending = "assets-pending";
inline constexpr std::string_view state_assets_ready = "assets-ready";
inline constexpr std::string_view state_missing_input = "missing-input";

class StagedSources;

/// What a read-modify-write of an operation passes along: the operation as
/// it was read (the write is refused when the stored one differs from it,
/// checked under the lock that the write holds), the command's memo of
/// verified file digests, and the copies the command staged while it learnt
/// them (published instead of copying those sources again).
struct OperationWriteGuard {
  const PersistentOperation* as_read = nullptr;
  analysis::VerifiedDigests* digests = nullptr;
  StagedSources* staged = nullptr;
};

/// Records `operation` with its input files (see above) and returns it as
/// last written. Takes the lock. RESERVED_OPERATION_KIND, OPERATION_CONFLICT
/// "operation id belongs to different inputs" or "operation changed since
/// it was read", ASSET_SOURCE_CHANGED "operation file differs from declared
/// identity", ASSET_ID_INVALID, and the failures of hashing, import, the
/// closure check and the operation write.
Result<PersistentOperation> put_operation_with_inputs(const Store& store, PersistentOperation operation,
                                                      std::span<const AssetInput> inputs,
                                                      const OperationWriteGuard& guard = {});
/// The same for a caller that holds the lock across its own read and write.
Result<PersistentOperation> put_operation_with_inputs(const Store& store, const LockToken& lock,
                                                      PersistentOperation operation,
                                                      std::span<const AssetInput> inputs,
                                                      const OperationWriteGuard& guard = {});

/// The typed closure check of `refs`, with no change running meanwhile
/// (a share of the mutation lock: a read-only store is checked too).
Result<void> check_asset_closure_locked(const Store& store, std::span<const AssetRef> refs,
                                       analysis::VerifiedDigests* memo = nullptr);

}  // namespace kelbrin::store
