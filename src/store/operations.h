// Persistent operations: the store's record of one restartable job,
// "kelbrin.operation.v2" {schema, id, kind, fingerprint, state, data,
// assets, updatedAt}.
//
// File: v2/operations/<SHA-256 text of the id>.json, compact JSON with the
// members in the order above (keys inside `data` sorted, each asset as
// sha256, bytes, kind, path when present, dependencies), no line feed;
// replaced whole on every write. The caller picks a stable id; its first
// write binds it to a kind and a fingerprint, and a later put with another
// kind or fingerprint is OPERATION_CONFLICT and changes nothing. Bounds: the
// compact text within the store's compact limit on every write and read;
// the file within the raw limit when read. Operations have no index rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}

namespace kelbrin::store {

class Store;
class LockToken;
class ByteLimitedWriter;

inline constexpr std::string_view operation_schema = "kelbrin.operation.v2";
/// Kind reserved for binary verification receipts.
inline constexpr std::string_view binary_receipt_kind = "binary-recipe-validation";
inline constexpr std::string_view state_complete = "complete";
inline constexpr std::string_view state_pending = "pending";

struct PersistentOperation {
  std::string schema;
  std::string id;
  std::string kind;
  std::string fingerprint;
  std::string state;
  json::Value data;
  std::vector<AssetRef> assets;
  std::uint64_t updatedAt = 0;
  friend bool operator==(const PersistentOperation&, const PersistentOperation&) = default;
};

/// Refuses unknown keys; `assets` defaults to empty, the rest is required.
const json::Record<PersistentOperation>& persistent_operation_record();

/// The member `key` of the operation's data; null where there is none
/// (data that is no object included).
const json::Value* operation_data_member(const PersistentOperation& operation, std::string_view key);

/// Reads a parsed value (object or array form); a refusal is JSON_INVALID.
Result<PersistentOperation> persistent_operation_from_value(json::Value value);
/// The operation as a JSON value (members sorted, as every value).
json::Value operation_to_json(const PersistentOperation& operation);

/// Appends the compact file text of `operation` to `writer`; false when the
/// writer refused a piece.
bool write_operation_compact(const PersistentOperation& operation, ByteLimitedWriter& writer);

/// The file of the operation `id`.
std::string operation_path(const Store& store, std::string_view id);

/// Reads one operation file under the two bounds (no lock).
Result<PersistentOperation> read_operation_file(std::uint64_t compact_limit, std::uint64_t raw_limit,
                                                std::string_view path);
/// `read_operation_file` on the operation `id`; IO_ERROR when it was never stored.
Result<PersistentOperation> read_operation(const Store& store, std::string_view id);
/// `read_operation` of an id the user named: one that was never stored is
/// OPERATION_NOT_FOUND "operation not found: <id>" with details {id, path,
/// nextAction}; every other failure as `read_operation`.
Result<PersistentOperation> read_named_operation(const Store& store, std::string_view id);

/// OPERATION_DEPTH_LIMIT when the document nests deeper than the JSON
/// reader reads back (a document that could be written but never read).
Result<void> check_operation_depth(const json::Value& document);

/// Stamps `updatedAt` (kept in the caller's value even on failure), encodes
/// within the compact limit, validates against the catalog and replaces the
/// file. The caller holds the lock.
Result<void> write_operation_file(const Store& store, const LockToken& lock,
                                  PersistentOperation& operation);
/// The same, keeping the bytes written in `written`.
Result<void> write_operation_file(const Store& store, const LockToken& lock,
                                  PersistentOperation& operation, std::string& written);

/// The bytes of an operation file as one writer last wrote it: a writer
/// that saves the same operation again and again (the checkpoints of a
/// migration run) finds the file unchanged by comparing bytes, instead of
/// reading the whole document back.
struct OperationFileWitness {
  std::string bytes;          // empty until the first write
  std::size_t body_size = 0;  // bytes before the value of `updatedAt`
  std::string kind;
  std::string fingerprint;
  std::uint64_t updated_at = 0;
};

/// The checked entry: refuses the reserved kind and a missing identity,
/// then under the lock applies the conflict rule, writes nothing when
/// nothing changed, checks the assets and writes. Returns what is stored.
/// With `as_read` (the operation as the caller read it), a stored operation
/// that differs from it, or one that is gone, is OPERATION_CONFLICT
/// "operation changed since it was read": a concurrent writer is never
/// silently overwritten.
Result<PersistentOperation> put_operation(const Store& store, PersistentOperation operation,
                                          const PersistentOperation* as_read = nullptr);
/// The same, verifying the assets through `memo`: a retained file already
/// verified unchanged in this operation is not hashed again (the repeated
/// checkpoint saves of one migration run).
Result<PersistentOperation> put_operation(const Store& store, PersistentOperation operation,
                                          const PersistentOperation* as_read, analysis::VerifiedDigests* memo);
/// The same with the bytes of the writer's own last save, which stand for
/// the operation as read once there are any: a file that still holds them
/// is not read back; `witness` then holds the bytes of this save.
Result<PersistentOperation> put_operation(const Store& store, PersistentOperation operation,
                                          const PersistentOperation* as_read, analysis::VerifiedDigests* memo,
                                          OperationFileWitness& witness);
/// The same for a caller that holds the lock across its own read and write.
Result<PersistentOperation> put_operation(const Store& store, const LockToken& lock,
                                          PersistentOperation operation,
                                          const PersistentOperation* as_read = nullptr);

/// The witness entry for a writer that keeps the operation it saves again
/// and again: `operation` is saved where it is, never copied, and then holds
/// what is stored. `as_read` counts only while `witness` is empty; after the
/// first save the witness stands for the operation as read, and its text is
/// compared with the operation's own, encoded once for both.
Result<void> put_operation_in_place(const Store& store, PersistentOperation& operation,
                                    const PersistentOperation* as_read, analysis::VerifiedDigests* memo,
                                    OperationFileWitness& witness);

/// OPERATION_CONFLICT "operation changed since it was read" when `as_read`
/// is given and differs from `stored`.
Result<void> check_unchanged_since_read(const PersistentOperation& stored, const PersistentOperation* as_read);
/// OPERATION_CONFLICT "operation changed since it was read": another
/// command wrote operation `id` meanwhile; details {operationId}.
Error operation_changed_error(std::string_view id);

/// Every operation (of `kind` when given, compared byte for byte), in file
/// name order. One unreadable file fails the whole listing. No lock.
Result<std::vector<PersistentOperation>> list_operations(const Store& store,
                                                         std::optional<std::string_view> kind);

/// A new, unsaved operation in state "pending" with no assets.
PersistentOperation pending_operation_for_save(std::string id, std::string kind,
                                               std::string fingerprint, json::Value data);

/// Checks an operation document beyond the catalog: its compact size and
/// that it reads as a PersistentOperation.
Result<void> check_operation_document(const json::Value& document);

}  // namespace kelbrin::store
