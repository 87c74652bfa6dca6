// Records: small immutable JSON documents kept under a (kind, id) pair,
// "kelbrin.record.v2" {schema, id, kind, data, assets, createdAt}.
//
// File: v2/records/<H>.json, H the SHA-256 text of the kind's bytes, one
// zero byte and the id's bytes (the zero byte keeps kind "ab" + id "c" apart
// from kind "a" + id "bc"). Text indented by two blanks, members in the
// order above, keys inside `data` sorted, each asset reference as sha256,
// bytes, kind, path (left out when absent), dependencies; no line feed after
// the closing brace. Written once (immutable): the same content again is a
// no-op that returns the stored record, other content is RECORD_CONFLICT.
// One row of the index's `records` table mirrors each file; the row is
// best effort and a reindex restores a missing one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/identity_records.h"
#include "json/record_fwd.h"
#include "json/value.h"
#include "store/verified_digests_fwd.h"

namespace kelbrin::store {

class Store;
class LockToken;

inline constexpr std::string_view record_schema = "kelbrin.record.v2";
/// Records of one recipe revision's location history; their `data` names
/// the revision by `recipeId` and `recipeRevision`.
inline constexpr std::string_view location_history_record_kind = "location-history";

struct StoredRecord {
  std::string schema;
  std::string id;
  std::string kind;
  json::Value data;  // an object in every stored record
  std::vector<AssetRef> assets;
  std::uint64_t createdAt = 0;
  friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

/// Refuses unknown keys; every member required.
const json::Record<StoredRecord>& stored_record_record();

/// The file of the record (kind, id).
std::string record_path(const Store& store, std::string_view kind, std::string_view id);

/// Stores a record: RECORD_INVALID for an empty kind or id; then, under the
/// mutation lock, verifies the assets and stores it as
/// `store_record_document` does. Returns the record as stored (the earlier
/// one, `createdAt` included, when the same content was there).
Result<StoredRecord> put_record(const Store& store, std::string_view kind, std::string_view id,
                                json::Value data, std::vector<AssetRef> assets);
/// The same, verifying the assets through the command's memo of verified
/// digests: a file already verified unchanged there is not hashed again.
Result<StoredRecord> put_record(const Store& store, std::string_view kind, std::string_view id,
                                json::Value data, std::vector<AssetRef> assets, VerifiedDigests* memo);

/// `put_record` for a caller that holds the lock and has checked the assets.
Result<StoredRecord> store_record_document(const Store& store, const LockToken& lock,
                                           std::string_view kind, std::string_view id,
                                           json::Value data, std::vector<AssetRef> assets);

/// One record of a batch for `store_record_documents`.
struct RecordDocument {
  std::string id;
  json::Value data;
  std::vector<AssetRef> assets;
};

/// `store_record_document` for each record of a batch, in order, under one
/// index-dirty marker and one index connection: a batch of many records
/// writes the marker and opens the index once, not once per record. Stops
/// at the first failure, the records before it stored.
Result<std::vector<StoredRecord>> store_record_documents(const Store& store, const LockToken& lock,
                                                         std::string_view kind,
                                                         std::vector<RecordDocument> documents);

/// Reads the record (kind, id); IO_ERROR when it does not exist. No lock.
Result<StoredRecord> read_record(const Store& store, std::string_view kind, std::string_view id);

/// Reads the record (kind, id) a user named: RECORD_NOT_FOUND "record not
/// found: <id>" with details {id, kind, path, nextAction} when there is no
/// such record, else as read_record.
Result<StoredRecord> read_named_record(const Store& store, std::string_view kind, std::string_view id,
                                       std::string_view next_action);

/// Reads a record file: bounded JSON, validated against the catalog by its
/// `schema`, then read member by member (JSON_INVALID). No lock.
Result<StoredRecord> read_stored_record(std::string_view path);

/// The file text of a record.
std::string record_file_text(const StoredRecord& record);
/// Writes the record's file text in immutable mode.
Result<void> write_record_file(std::string_view path, const StoredRecord& record);

/// Checks a record document beyond the catalog: it reads as a StoredRecord.
Result<void> check_record_document(const json::Value& document);

}  // namespace kelbrin::store
