// The asset store: every retained file kept once under the SHA-256 of its
// bytes at assets/sha256/<sha256>, imported through v2/staging, verified
// before use and kept within the storage budget of v2/settings.json.
//
// Import. A source is hashed (or its digest taken from the caller's memo of
// digests verified in this operation), then, when the store lacks those
// bytes, copied into a fresh staging file by one read that also hashes them,
// flushed, and linked into place under the digest of the bytes written,
// only when that is the digest expected; the link never replaces a file. A copy the command staged already for that
// version of the source (staged_sources.h) is linked instead; the memo then
// knows the stored file. The source's identity (device, file index, length,
// last-write time) is compared before hashing and after copying, so a source
// that changed meanwhile never becomes an asset. A module or executable also
// gets a `binary` record, which keeps it retained whatever recipe uses it.
//
// Verification. `verify_stored_asset` proves one file; a typed closure
// check proves a whole list of references: each file present with its
// hash and length, each dependency listed, each typed document (encoded
// asset, analysis input, disk or runtime manifest) valid and every content
// it names listed too. Each distinct file is read once per check.
//
// Locks. Functions taking a `LockToken` run under the caller's mutation
// lock; those ending in `_locked` take it themselves; checks take none.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/input_integrity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"
#include "store/asset_errors.h"
#include "store/asset_refs.h"
#include "store/store_files.h"

namespace kelbrin::store {

class Store;
class LockToken;
class StagedSources;

/// Largest asset read as a typed document during a closure check, bytes
/// (64 MiB): larger files are hashed, never held in memory.
inline constexpr std::uint64_t typed_document_limit_bytes = 67108864;
/// Budget when v2/settings.json is absent, bytes (2 GiB).
inline constexpr std::uint64_t default_budget_bytes = 2147483648;

/// Digests verified within one operation, keyed by path and file identity
/// (device, file index, length, last-write time): a file is hashed once
/// however often the operation asks. Lives for one operation only.
using VerifiedDigests = analysis::VerifiedDigests;

// ---- ids, kinds and small helpers ----

/// ASSET_ID_INVALID unless 64 lower-case hexadecimal characters.
Result<void> check_asset_id(std::string_view id);
/// ASSET_KIND_UNKNOWN {kind, path: "/kind", registeredKinds} unless one of
/// the registered kinds (exact bytes).
Result<void> check_asset_kind(std::string_view kind);
/// Error {code, message, details {path: pointer}}.
Error error_with_path_detail(std::string_view code, std::string_view pointer, std::string_view message);
/// The role of a module input without one.
std::string_view default_module_role();
/// Name order with ASCII letters folded; strict, so a stable sort keeps
/// names differing only in case in input order.
bool module_name_less(const ModuleIdentity& a, const ModuleIdentity& b);
/// `error` with details {instancePointer: "/reader/entry"}.
Error error_at_reader_entry(Error error);
/// False only for an object whose string `methodId` equals `method_id`.
bool method_id_differs(const json::Value& value, std::string_view method_id);
/// The path's text, invalid characters replaced by U+FFFD.
std::string path_to_display_string(const std::filesystem::path& path);
/// RECIPE_NOT_FOUND "recipe not found: <reference>".
Error recipe_not_found_error(std::string_view reference);

// ---- hashing ----

/// `hash_regular_file`, answered from `memo` when the file's identity is
/// unchanged since it was verified there, and remembered in it otherwise.
/// Refuses folders, links, pipes, devices and sockets (ASSET_SOURCE_INVALID).
Result<FileDigest> hash_file_verified(std::string_view path, VerifiedDigests* memo);
/// `hash_file_verified` of a file expected to hold `sha256`: when `memo`
/// holds bytes of that digest, or knows a file of it this command read, a
/// file equal to them byte for byte is proven by the comparison, without a
/// hash; any other file is hashed.
/// A kept copy found equal to bytes whose digest is still being taken.
struct EqualKeptCopy {
  std::string sha256;  // the name it is kept under
  std::filesystem::path path;
  analysis::FileStamp stamp;  // the version compared
};
/// The kept copies of `bytes.size()` bytes whose bytes are exactly `bytes`,
/// compared while the caller hashes them elsewhere. Only a copy whose name
/// turns out to be that digest is proven: the caller tells its memo so
/// (`learn_equal_kept_copies`). Nothing found on any error.
std::vector<EqualKeptCopy> kept_copies_equal_to(const Store& store, std::span<const std::uint8_t> bytes);
/// Lets `memo` know the copies of `found` kept under `sha256`, the digest of
/// the bytes they were compared with.
void learn_equal_kept_copies(const std::vector<EqualKeptCopy>& found, std::string_view sha256, VerifiedDigests& memo);
Result<FileDigest> hash_file_expecting(std::string_view path, std::string_view sha256,
                                       VerifiedDigests* memo);

// ---- import ----

/// Imports one file (see the header comment); returns its reference with
/// `kind`, `path` and `dependencies` copied from the input.
/// ASSET_KIND_UNKNOWN, ASSET_PATH_ESCAPE, ASSET_ID_INVALID, ASSET_SOURCE_INVALID,
/// ASSET_SOURCE_CHANGED ("source hash differs from expected content" with
/// {actualSha256, expectedSha256, file}; "input changed while copying; no
/// asset was published"), a stored file's verification error,
/// ASSET_BUDGET_EXCEEDED, IO_ERROR, and the binary record's errors.
/// A copy of the source that `staged` holds for its current version (the
/// one whose digest `memo` knows) is published instead of a new copy.
Result<AssetRef> import_asset_file(const Store& store, const LockToken& lock, const AssetInput& input,
                                   VerifiedDigests* memo = nullptr, StagedSources* staged = nullptr);
/// How an import takes a copy the home keeps already.
enum class KeptCopy : std::uint8_t {
  /// Its bytes proven equal to the input's: a command that goes on to
  /// read the copy.
  proven,
  /// A regular file of the input's length under the input's digest, its
  /// bytes not read: a command that answers from the input's own bytes
  /// and only keeps them (a later command that reads the copy proves it).
  named,
};

/// `import_asset_file` under the mutation lock, taken and released here;
/// an input with `expectedSha256` that the home keeps already (verified as
/// `kept` says, its binary record in place) changes nothing and takes no
/// lock.
Result<AssetRef> import_asset_locked(const Store& store, const AssetInput& input,
                                     VerifiedDigests* memo = nullptr, KeptCopy kept = KeptCopy::proven);

/// Stores the `binary` record of a module or executable asset (content
/// depends only on hash and length); other kinds are left alone.
Result<void> record_binary_asset(const Store& store, const LockToken& lock, const AssetRef& ref);
/// For each module or executable reference in order: verifies the stored
/// file (through `memo` when given), then records it.
Result<void> record_binary_module_assets(const Store& store, const LockToken& lock,
                                         std::span<const AssetRef> refs, VerifiedDigests* memo = nullptr);

// ---- verification ----

/// ASSET_HASH_MISMATCH {actualSha256, bytes, sha256}: a file of `bytes`
/// hashing to `actual` where `sha256` (and a declared length) was expected.
Error asset_mismatch_error(std::string_view actual, std::uint64_t bytes, std::string_view sha256);
/// The same for the kept file at `file`: the message and the details name
/// it ({..., file, nextAction}).
Error asset_mismatch_error(std::string_view actual, std::uint64_t bytes, std::string_view sha256,
                           std::string_view file);

/// The asset file is a regular file whose SHA-256 is `sha256` and, when
/// given, whose length is `bytes`. ASSET_MISSING {file, sha256},
/// ASSET_HASH_MISMATCH {actualSha256, bytes, sha256}, ASSET_SOURCE_INVALID.
Result<void> verify_stored_asset(const Store& store, std::string_view sha256,
                                 std::optional<std::uint64_t> bytes);
/// The same through a memo: a file already verified unchanged there is not
/// read again.
Result<void> verify_stored_asset(const Store& store, std::string_view sha256,
                                 std::optional<std::uint64_t> bytes, VerifiedDigests* memo);
/// The typed closure check of the header comment; an empty list passes.
/// ASSET_CLOSURE_INVALID for a dependency or declared content not listed,
/// or a typed document lacking the member that names its content.
Result<void> verify_typed_asset_closure(const Store& store, std::span<const AssetRef> refs);
/// The same, hashing every file too large to be read as a typed document
/// through `memo`: an unchanged file verified there is not read again.
Result<void> verify_typed_asset_closure(const Store& store, std::span<const AssetRef> refs,
                                        VerifiedDigests* memo);
/// A reference whose file may be read as a typed document: at most 64 MiB
/// and not of a legacy or file-closure kind.
bool typed_closure_candidate(const AssetRef& ref);

// ---- budget ----

/// The budget of v2/settings.json (default when the file is absent);
/// BUDGET_INVALID with `invalid_message` for a bad `budgetBytes`.
Result<std::uint64_t> read_asset_budget(const Store& store, std::string_view invalid_message);
/// Asset files plus v2/cache plus `additional_bytes` must not pass the
/// budget: ASSET_BUDGET_EXCEEDED {usedBytes, additionalBytes, budgetBytes}.
/// Called only for content not stored yet, under the mutation lock.
Result<void> check_asset_budget(const Store& store, std::uint64_t additional_bytes);
/// Total length of the regular files below `folder`, links refused; a FIFO,
/// socket or device counts as no bytes.
Result<std::uint64_t> measure_tree_bytes(std::string_view folder);

}  // namespace kelbrin::store
