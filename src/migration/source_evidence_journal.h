// The source-evidence journal of a migration operation: splits the
// operation's asset references into the publication closure (kept as the
// operation's assets) and historical source evidence, which is verified and
// retained by a separate operation of kind "migration-source-evidence".
// Writes `data.sourceRetention`; never stores the migration operation.
//
// The publication closure starts with the target modules' hashes and the
// retained target inputs with their closure files, and grows by the
// dependencies of every candidate reference inside it. Every other
// reference is expected source evidence: its stored bytes are verified,
// and only the references that verify become the journal's assets (as
// "file-closure" references); missing and corrupt ones are listed in the
// journal's and the summary's data, never retained.
//
// Journal id: "migration-source-" and 32 characters of the digest of
// {operationId, fingerprint} of the migration. After any warning (a
// corrupt asset, an unreadable or foreign journal, unreadable recorded
// references) the journal moves to "migration-source-recovered-" and 32
// characters of the digest of {operation, fingerprint, verified}; when that
// id is taken, "-1" and then "-2" are appended. Without any stored journal
// the verified references stay in the operation's own assets. The summary
// records the journal id and every reference ever expected, so a later call
// finds the journal and keeps the expected set; the journal is put on every
// call and the store rewrites it only when its content changed.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/error.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}
namespace kelbrin::store {
class Store;
struct PersistentOperation;
}  // namespace kelbrin::store

namespace kelbrin::migration {

inline constexpr std::string_view source_evidence_kind = "migration-source-evidence";
/// Ids a journal store is tried under (the first id and two numbered
/// replacements): a foreign operation at one id must not lose the journal,
/// yet the search must end.
inline constexpr std::size_t journal_save_attempts = 3;

/// Changes `operation` (its `data.sourceRetention` and `assets`) only on
/// success; the journal operation is the only store write. Each stored
/// asset is hashed through `digests` when given, so a file already
/// verified in this command is not read again. Errors: JSON_INVALID
/// (`data.recipes`, `data.analysisInputs`), MODULES_INVALID,
/// MODULE_IDENTITY_INVALID, and with `check_publication_closure`
/// ASSET_CLOSURE_INVALID {sha256, operationId} for the smallest closure
/// hash no candidate reference names. Everything else is a diagnostic.
Result<void> journal_source_evidence(const store::Store& store,
                                     store::PersistentOperation& operation,
                                     bool check_publication_closure,
                                     analysis::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::migration
