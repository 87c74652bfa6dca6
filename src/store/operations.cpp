/*
 * Reads, checks and saves operation documents, encoding them piece by piece under a byte limit.
 * The put entries all end in `save_checked`, which compares the stored file with what the caller
 * last saw, verifies the assets and lets `write_operation_text` stamp, validate and replace the
 * file. The text is split into a body and a tail, so that the time stamp stays out of comparisons.
 * Saves need the mutation lock, taken by the entry or by its caller, while reads take none. A
 * witness carries the bytes of one save to the next, so that a file still in place need not be
 * parsed.
 */
#include "store/operations.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "core/sha256.h"
#include "core/text.h"
#include "json/nesting_depth.h"
#include "json/reader.h"
#include "json/record.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "schema/document_validation.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/byte_limited_writer.h"
#include "store/mutation_lock.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

// The largest 64-bit value has 20 digits, so 24 characters hold any value and the conversion
// cannot run out of room.
bool write_u64(ByteLimitedWriter& w, std::uint64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  return w.write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// The comma goes before every member but the first: "id" gives `"id":` when first and `,"id":`
// otherwise. The chain stops at the first piece the writer refuses.
bool write_key(ByteLimitedWriter& w, bool first, std::string_view key) {
  return (first || w.write(",")) && write_json_string_limited(w, key) && w.write(":");
}

bool write_text_entry(ByteLimitedWriter& w, bool first, std::string_view key, std::string_view text) {
  return write_key(w, first, key) && write_json_string_limited(w, text);
}

// The member order is part of the format, because a save compares encoded bytes: another order
// here would make unchanged assets look changed.
bool write_asset(ByteLimitedWriter& w, const AssetRef& asset) {
  if (!w.write("{") || !write_text_entry(w, true, "sha256", asset.sha256) || !write_key(w, false, "bytes") ||
      !write_u64(w, asset.bytes) || !write_text_entry(w, false, "kind", asset.kind)) {
    return false;
  }
  // An absent path leaves the member out altogether; it is not written as null.
  if (asset.path && !write_text_entry(w, false, "path", *asset.path)) return false;
  if (!write_key(w, false, "dependencies") || !w.write("[")) return false;
  bool first = true;
  for (const std::string& dependency : asset.dependencies) {
    if (!first && !w.write(",")) return false;
    first = false;
    if (!write_json_string_limited(w, dependency)) return false;
  }
  return w.write("]") && w.write("}");
}

// A metadata query's failure is an error; only "not found" is absence.
Result<bool> file_exists(std::string_view path) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  return attributes.has_value();
}

// A complete operation must have its whole typed closure in place. In any other state a reference
// has to be well formed, but its file may still be absent; a file that is present must match its
// digest and size. This lets a job be saved while its inputs are still arriving.
Result<void> check_operation_assets(const Store& store, const PersistentOperation& operation,
                                    VerifiedDigests* memo) {
  if (operation.state == state_complete) return verify_typed_asset_closure(store, operation.assets, memo);
  for (const AssetRef& asset : operation.assets) {
    KELBRIN_CHECK(validate_asset_ref(asset));
    KELBRIN_TRY(std::string path, asset_path(store, asset.sha256));
    KELBRIN_TRY(bool present, file_exists(path));
    if (present) KELBRIN_CHECK(verify_stored_asset(store, asset.sha256, asset.bytes, memo));
  }
  return {};
}

}  // namespace

const json::Record<PersistentOperation>& persistent_operation_record() {
  using namespace json;
  using Op = PersistentOperation;
  // Built once, on the first call, and shared by reading and writing, so both directions agree on
  // the member names.
  static const auto r = record<Op>(
      "PersistentOperation", unknown_keys::refuse, field("schema", &Op::schema, codec::text),
      field("id", &Op::id, codec::text), field("kind", &Op::kind, codec::text),
      field("fingerprint", &Op::fingerprint, codec::text), field("state", &Op::state, codec::text),
      field("data", &Op::data, codec::any_value),
      field("assets", &Op::assets, codec::list(asset_ref_record()), presence::defaulted),
      field("updatedAt", &Op::updatedAt, codec::u64));
  return r;
}

// The result points into `operation.data`, so it lasts only as long as that data is neither
// changed nor destroyed.
const json::Value* operation_data_member(const PersistentOperation& operation, std::string_view key) {
  return operation.data.is_object() ? operation.data.as_object().find(key) : nullptr;
}

Result<PersistentOperation> persistent_operation_from_value(json::Value value) {
  return json::read(persistent_operation_record(), std::move(value));
}

json::Value operation_to_json(const PersistentOperation& operation) {
  return json::write(persistent_operation_record(), operation);
}

namespace {

// The file text up to the value of `updatedAt`: everything a save compares.
// False also for data that nests deeper than the reader reads back in the
// document (one level below its top), which is then left unwritten.
bool write_operation_body(const PersistentOperation& op, ByteLimitedWriter& w) {
  // `data` sits one level below the top of the document and so gets one level less. If the reader
  // took 100 levels, `data` could use 99.
  constexpr std::size_t data_depth = static_cast<std::size_t>(json::max_nesting_depth) - 1;
  if (!w.write("{") || !write_text_entry(w, true, "schema", op.schema) ||
      !write_text_entry(w, false, "id", op.id) || !write_text_entry(w, false, "kind", op.kind) ||
      !write_text_entry(w, false, "fingerprint", op.fingerprint) ||
      !write_text_entry(w, false, "state", op.state) || !write_key(w, false, "data") ||
      !write_value_compact_limited(op.data, w, data_depth) || !write_key(w, false, "assets") || !w.write("[")) {
    return false;
  }
  bool first = true;
  for (const AssetRef& asset : op.assets) {
    if (!first && !w.write(",")) return false;
    first = false;
    if (!write_asset(w, asset)) return false;
  }
  // The body stops right after the `updatedAt` key and its colon. Two encodings of the same
  // content at different times therefore have equal bodies.
  return w.write("]") && write_key(w, false, "updatedAt");
}

// Must follow the body on the same writer: it adds the digits of the stamp and the brace that
// closes the document.
bool write_operation_tail(const PersistentOperation& op, ByteLimitedWriter& w) {
  return write_u64(w, op.updatedAt) && w.write("}");
}

}  // namespace

bool write_operation_compact(const PersistentOperation& op, ByteLimitedWriter& w) {
  return write_operation_body(op, w) && write_operation_tail(op, w);
}

std::string operation_path(const Store& store, std::string_view id) {
  // Hashing the id gives a file name of 64 hex digits, whatever length or characters the id has; a
  // slash in an id adds no folder.
  return store.path(std::string(layout::operations) + "/" + sha256_hex(id) + ".json");
}

Result<PersistentOperation> read_operation_file(std::uint64_t compact_limit, std::uint64_t raw_limit,
                                                std::string_view path) {
  KELBRIN_CHECK(contained_path(path));
  // Opened without waiting on a FIFO, which is refused as a folder is.
  KELBRIN_TRY(std::optional<platform::File> file, platform::File::open_read_regular(path));
  // Asked without following links, so a link is refused even when it leads to a regular file. The
  // attributes are looked at before `file`, so that a path that does not exist gets the
  // missing-file error and not the one for a wrong file type.
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::no_follow));
  if (!attributes) return fail(missing_file_error(path));
  if (!file || attributes->kind != platform::FileKind::regular || attributes->is_link) {
    return fail(platform::error_at_path(
        new_error(error_code::manifest_invalid, std::string(message::operation_not_regular)), path));
  }
  // Refuses a file already known to be too large before any of it is read into memory.
  if (attributes->size > raw_limit) {
    return fail(operation_size_limit_error("legacy-raw", raw_limit, attributes->size));
  }
  // Read at most one byte more than the bound, so a file that grew is seen.
  KELBRIN_TRY(std::string bytes, platform::read_file_prefix(*file, raw_limit + 1));
  // With a raw limit of 1000, a file that was 900 bytes when queried and has grown to 1500 is read
  // up to 1001 bytes and refused here. The error then reports 1001, not 1500.
  if (bytes.size() > raw_limit) return fail(operation_size_limit_error("legacy-raw", raw_limit, bytes.size()));
  Result<json::Value> value = json::parse_json(bytes);
  if (!value) return fail(stored_file_error(std::move(value).error(), path));
  // This bound applies to the parsed value, not to the bytes read, so spacing in the file counts
  // towards the raw limit alone.
  KELBRIN_CHECK(check_operation_compact_size(*value, compact_limit));
  KELBRIN_CHECK(schema::validate_current_asset(*value));
  // The value is moved away here, so the size and schema checks have to come before.
  Result<PersistentOperation> operation = persistent_operation_from_value(std::move(*value));
  if (!operation) return fail(stored_file_error(std::move(operation).error(), path));
  return operation;
}

Result<PersistentOperation> read_operation(const Store& store, std::string_view id) {
  const std::string path = operation_path(store, id);
  Result<PersistentOperation> operation =
      read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), path);
  // Adds the id to the error, which the file reader cannot do because it knows just the path.
  if (!operation) return fail(stored_file_error(std::move(operation).error(), path, id));
  return operation;
}

Result<PersistentOperation> read_named_operation(const Store& store, std::string_view id) {
  const std::string path = operation_path(store, id);
  // Looks for the file first, so that an id with no file gets its own error code. A file that
  // disappears between this query and the read below gets the error of `read_operation` instead.
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::no_follow));
  if (!attributes) {
    return fail(error_with_details(
        new_error(error_code::operation_not_found, std::string(message::operation_not_found) + to_valid_utf8(id)),
        json::make_object({{"id", json::Value(to_valid_utf8(id))},
                           {"path", json::Value(to_valid_utf8(path))},
                           {"nextAction", json::Value(message::operation_not_found_next_action)}})));
  }
  return read_operation(store, id);
}

Result<void> check_operation_depth(const json::Value& document) {
  // A document exactly at the limit passes; one level more is refused.
  if (json::nesting_depth(document) > static_cast<std::size_t>(json::max_nesting_depth)) {
    return fail(error_with_details(
        new_error(error_code::operation_depth_limit,
                  "operation exceeds " + std::to_string(json::max_nesting_depth) + " nesting levels"),
        json::make_object({{"limit", static_cast<std::uint64_t>(json::max_nesting_depth)},
                           {"counted", "nesting levels"}})));
  }
  return {};
}

Result<void> write_operation_file(const Store& store, const LockToken& lock, PersistentOperation& operation) {
  std::string written;
  return write_operation_file(store, lock, operation, written);
}

namespace {

// The operation's text up to its `updatedAt` value, as
// `write_operation_body` encoded it (complete false when it refused).
struct EncodedBody {
  // Holds the body alone at first; `write_operation_text` appends the tail to it and then takes
  // the bytes out.
  ByteLimitedWriter writer;
  // When false, `writer` holds a partial text that must not be compared or written.
  bool complete = false;
};

// Stamps, checks and writes `operation`. `body`, when given, is its text
// already encoded, so that a save that compared it first encodes the
// document once. `witness` gets the bytes written.
Result<void> write_operation_text(const Store& store, const LockToken&, PersistentOperation& operation,
                                  EncodedBody* body, OperationFileWitness& witness) {
  // Stamped before anything else, because both the document built for the checks and the tail of
  // the text contain this value.
  operation.updatedAt = platform::unix_time_millis();
  // A document the JSON reader could not read back is never written.
  // The document checked is the operation's own data, lent to it (moved in
  // and back), not a copy of it.
  json::Value document;
  {
    // `data` is taken out while the rest is converted, so a large tree is not copied. It goes back
    // at once, before any step below can return.
    json::Value data = std::move(operation.data);
    operation.data = json::Value();
    document = operation_to_json(operation);
    operation.data = std::move(data);
  }
  // Refers to the `data` slot inside `document`; the document must not gain or lose members while
  // `lent` is in use.
  json::Value& lent = document.as_object().set("data", json::Value());
  // Swaps the real data into the document for one check and back again afterwards. The second swap
  // runs whether the check passes or fails, so the caller keeps its data in both cases.
  const auto checked = [&](auto check) {
    std::swap(lent, operation.data);
    Result<void> r = check(static_cast<const json::Value&>(document));
    std::swap(lent, operation.data);
    return r;
  };
  ByteLimitedWriter own(store.operation_compact_limit());
  ByteLimitedWriter& writer = body != nullptr ? body->writer : own;
  // A body handed in is not encoded again, even when it was refused; its outcome is taken over as
  // it stands.
  const bool encoded = body != nullptr ? body->complete : write_operation_body(operation, writer);
  // Measured before the tail is added to the same writer. A body of 500 bytes with a 13-digit
  // stamp and the closing brace makes a file of 514 bytes, yet 500 is what the next save compares.
  const std::size_t body_size = writer.bytes().size();
  if (!encoded || !write_operation_tail(operation, writer)) {
    // The body's encoding checks the depth as it goes; a refusal names the
    // depth before the size.
    KELBRIN_CHECK(checked([](const json::Value& d) { return check_operation_depth(d); }));
    // Reached when the depth is within its limit, so the refusal is reported as one of size.
    return fail(operation_size_limit_error("compact", writer.limit(), writer.attempted()));
  }
  // Validated before the file is touched: a document the schema refuses leaves the stored one as
  // it was.
  KELBRIN_CHECK(checked([](const json::Value& d) { return schema::validate_current_asset(d); }));
  KELBRIN_CHECK(write_immutable_file(operation_path(store, operation.id), writer.bytes(), WriteMode::replaceable));
  // The witness is filled after the write has succeeded, so it describes bytes that were really
  // stored. Taking them empties the writer, including one that came in with `body`.
  witness.bytes = std::move(writer).take();
  witness.body_size = body_size;
  witness.kind = operation.kind;
  witness.fingerprint = operation.fingerprint;
  witness.updated_at = operation.updatedAt;
  return {};
}

}  // namespace

Result<void> write_operation_file(const Store& store, const LockToken& lock, PersistentOperation& operation,
                                  std::string& written) {
  OperationFileWitness witness;
  // Goes straight to the write: this entry compares nothing with a stored operation and does not
  // verify assets.
  KELBRIN_CHECK(write_operation_text(store, lock, operation, nullptr, witness));
  written = std::move(witness.bytes);
  return {};
}

Error operation_changed_error(std::string_view id) {
  return error_with_details(new_error(error_code::operation_conflict, std::string(message::operation_changed)),
                            json::make_object({{"operationId", json::Value(std::string(id))}}));
}

Result<void> check_unchanged_since_read(const PersistentOperation& stored, const PersistentOperation* as_read) {
  // Equality covers every member, `updatedAt` included, so a rewrite of the same content with a
  // later stamp counts as a change. A null `as_read` skips the test.
  if (as_read != nullptr && stored != *as_read) return fail(operation_changed_error(stored.id));
  return {};
}

namespace {

// True when the file at `path` holds exactly `bytes`.
Result<bool> file_holds(std::string_view path, const std::string& bytes, std::uint64_t raw_limit) {
  KELBRIN_TRY(std::optional<platform::File> file, platform::File::open_read_regular(path));
  // Not an error here: the caller goes on to the full read, which reports what is wrong with the
  // path.
  if (!file) return false;
  // One byte more than expected is enough to notice a longer file. For a witness of 514 bytes at
  // most 515 are read, so a file of 600 compares unequal without being loaded whole.
  KELBRIN_TRY(std::string held, platform::read_file_prefix(*file, std::min<std::uint64_t>(raw_limit, bytes.size()) + 1));
  return held == bytes;
}

// The operation a writer's witness holds: what it last wrote.
Result<PersistentOperation> witnessed_operation(const OperationFileWitness& witness) {
  // Parsed without the size and schema checks, which these bytes passed before they were written.
  auto value = json::parse_json(witness.bytes);
  if (!value) return fail(std::move(value).error());
  return persistent_operation_from_value(std::move(*value));
}

// Leaves out kind and fingerprint, which the caller has compared already, and `updatedAt`, so that
// a new stamp alone does not cause a write.
bool same_content(const PersistentOperation& a, const PersistentOperation& b) {
  return a.state == b.state && a.data == b.data && a.assets == b.assets;
}

// Refuses the reserved kind and a missing identity, then applies the
// conflict rule and writes `operation` unless the store holds it already;
// `operation` is then what is stored. A witness of an earlier save stands
// for the operation as read: `as_read` counts only before the first save.
Result<void> save_checked(const Store& store, const LockToken& lock, PersistentOperation& operation,
                          const PersistentOperation* as_read, VerifiedDigests* memo,
                          OperationFileWitness* witness) {
  if (operation.kind == binary_receipt_kind) {
    return fail(error_code::reserved_operation_kind, std::string(message::reserved_kind));
  }
  if (operation.schema != operation_schema || operation.id.empty() || operation.kind.empty() ||
      operation.fingerprint.empty()) {
    return fail(error_code::operation_invalid, std::string(message::operation_identity_required));
  }
  // Empty bytes mean that this writer has no save of its own to compare with, even if it passed a
  // witness.
  const bool saved_before = witness != nullptr && !witness->bytes.empty();
  std::string path = operation_path(store, operation.id);
  // Only "not found" means absent: an operation whose file cannot be looked
  // at is never overwritten.
  KELBRIN_TRY(bool exists, file_exists(path));
  // The caller read or wrote this operation earlier and its file is gone now. That is a conflict,
  // not a reason to create it anew; without such an earlier copy, absence just means a first save.
  if (!exists && (as_read != nullptr || saved_before)) return fail(operation_changed_error(operation.id));
  // The compared text, reused by the write.
  std::optional<EncodedBody> body;
  if (exists) {
    // The writer's own last save, still in place, is what it read.
    bool own = false;
    if (saved_before) {
      KELBRIN_TRY(own, file_holds(path, witness->bytes, store.operation_raw_limit()));
    }
    if (own) {
      // The file holds the witness's bytes, so its kind and fingerprint stand for the stored ones
      // and nothing has to be parsed.
      if (witness->kind != operation.kind || witness->fingerprint != operation.fingerprint) {
        return fail(error_code::operation_conflict, std::string(message::operation_bound));
      }
      body.emplace(EncodedBody{ByteLimitedWriter(store.operation_compact_limit())});
      body->writer.reserve(witness->bytes.size());
      body->complete = write_operation_body(operation, body->writer);
      // Cutting the old text at `body_size` leaves its stamp out of the comparison. An incomplete
      // body falls through to the write, which turns the refusal into a depth or size error.
      if (body->complete &&
          std::string_view(body->writer.bytes()) == std::string_view(witness->bytes).substr(0, witness->body_size)) {
        // Nothing is written, so the caller's copy takes the stamp that is in the file. This
        // return, like the one for equal content below, comes before the asset check.
        operation.updatedAt = witness->updated_at;
        return {};
      }
    } else {
      KELBRIN_TRY(PersistentOperation stored,
                  read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), path));
      // Tested before the comparison with the earlier copy, so a caller with the wrong kind or
      // fingerprint learns that the id is bound and not that the operation changed.
      if (stored.kind != operation.kind || stored.fingerprint != operation.fingerprint) {
        return fail(error_code::operation_conflict, std::string(message::operation_bound));
      }
      // After a first save the caller's `as_read` is out of date, so the last written text takes
      // its place. Parsed values are compared here: a file with other spacing but the same members
      // still passes.
      if (saved_before) {
        KELBRIN_TRY(PersistentOperation last, witnessed_operation(*witness));
        KELBRIN_CHECK(check_unchanged_since_read(stored, &last));
      } else {
        KELBRIN_CHECK(check_unchanged_since_read(stored, as_read));
      }
      if (same_content(stored, operation)) {
        // Hands back the stored operation with its stamp. The witness stays as it was, so one that
        // was empty is still empty on the next save.
        operation = std::move(stored);
        return {};
      }
    }
  }
  // Runs under the lock and before the witness is cleared; if an asset fails, both the file and
  // the witness are unchanged.
  KELBRIN_CHECK(check_operation_assets(store, operation, memo));
  OperationFileWitness written;
  OperationFileWitness& out = witness != nullptr ? *witness : written;
  // Cleared before the write, so that a failed write cannot leave the bytes of an older save
  // behind. After such a failure the next save goes by `as_read` again.
  out.bytes.clear();
  return write_operation_text(store, lock, operation, body ? &*body : nullptr, out);
}

Result<PersistentOperation> put_checked(const Store& store, const LockToken& lock, PersistentOperation operation,
                                        const PersistentOperation* as_read, VerifiedDigests* memo,
                                        OperationFileWitness* witness = nullptr) {
  KELBRIN_CHECK(save_checked(store, lock, operation, as_read, memo, witness));
  return operation;
}

}  // namespace

Result<PersistentOperation> put_operation(const Store& store, PersistentOperation operation,
                                          const PersistentOperation* as_read) {
  return put_operation(store, std::move(operation), as_read, nullptr);
}

Result<PersistentOperation> put_operation(const Store& store, PersistentOperation operation,
                                          const PersistentOperation* as_read, VerifiedDigests* memo) {
  // The lock is held until this function returns, so reading the stored file, comparing and
  // replacing it form one step for other lock holders.
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  return put_checked(store, lock.token(), std::move(operation), as_read, memo);
}

Result<PersistentOperation> put_operation(const Store& store, PersistentOperation operation,
                                          const PersistentOperation* as_read, VerifiedDigests* memo,
                                          OperationFileWitness& witness) {
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  return put_checked(store, lock.token(), std::move(operation), as_read, memo, &witness);
}

Result<void> put_operation_in_place(const Store& store, PersistentOperation& operation,
                                    const PersistentOperation* as_read, VerifiedDigests* memo,
                                    OperationFileWitness& witness) {
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  // On failure `operation` stays with the caller, its data in place, though `updatedAt` may
  // already carry a new stamp.
  return save_checked(store, lock.token(), operation, as_read, memo, &witness);
}

Result<PersistentOperation> put_operation(const Store& store, const LockToken& lock,
                                          PersistentOperation operation, const PersistentOperation* as_read) {
  // Takes no lock itself; the token stands for the one the caller already holds.
  return put_checked(store, lock, std::move(operation), as_read, nullptr);
}

Result<std::vector<PersistentOperation>> list_operations(const Store& store,
                                                         std::optional<std::string_view> kind) {
  KELBRIN_TRY(std::vector<std::string> files, list_json_files_sorted(store.path(layout::operations)));
  std::vector<PersistentOperation> operations;
  for (const std::string& file : files) {
    KELBRIN_TRY(PersistentOperation operation,
                read_operation_file(store.operation_compact_limit(), store.operation_raw_limit(), file));
    // The kind is tested after the file has been read and checked in full, so a damaged operation
    // of another kind also fails a filtered listing.
    if (!kind || operation.kind == *kind) operations.push_back(std::move(operation));
  }
  return operations;
}

PersistentOperation pending_operation_for_save(std::string id, std::string kind, std::string fingerprint,
                                               json::Value data) {
  // The stamp stays 0 until a write sets it.
  return PersistentOperation{std::string(operation_schema), std::move(id), std::move(kind),
                             std::move(fingerprint), std::string(state_pending), std::move(data), {}, 0};
}

Result<void> check_operation_document(const json::Value& document) {
  // No store is at hand here, so the fixed limit is used and not one set for a store.
  KELBRIN_CHECK(check_operation_compact_size(document, operation_compact_limit_bytes));
  // The document is copied for the conversion and the result dropped; what counts is whether it
  // can be converted.
  KELBRIN_CHECK(persistent_operation_from_value(document));
  return {};
}

}  // namespace kelbrin::store
