// Encoding files into gzip payloads, and verifying and materializing them.
#include "store/encoded_assets.h"

#include <limits>
#include <optional>
#include <vector>

#include "core/sha256.h"
#include "core/utf8_path.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/random.h"
#include "schema/document_validation.h"
#include "store/asset_source_file.h"
#include "store/asset_store.h"
#include "store/json_members_internal.h"
#include "store/path_checks_internal.h"
#include "store/store_files.h"
#include "store/gzip_codec.h"
#include "store/index_database.h"
#include "store/leftover_temporaries.h"
#include "store/mutation_lock.h"
#include "store/records.h"
#include "store/store.h"
#include "platform/os_error.h"
#include "store/store_errors.h"
#include "store/store_identity.h"

namespace kelbrin::store {
namespace {

/// Source bytes read per step while encoding, bytes (64 KiB).
constexpr std::size_t encode_read_bytes = 65536;
/// Payload bytes read per step after the gzip member, bytes (8 KiB).
constexpr std::size_t drain_block_bytes = 8192;
// The largest count also serves as a reserved value. A decoded length equal to it is refused,
// because verification and decoding work with the length plus one, which would wrap to 0 and read
// nothing.
constexpr std::uint64_t no_bound = std::numeric_limits<std::uint64_t>::max();

Error encoding_invalid(std::string_view text) {
  return new_error(error_code::encoding_invalid, std::string(text));
}

// Gives nothing for a value that is not an object, for an absent key and for a member that is not
// an unsigned integer, so a caller has one absent case to handle and no conversion to check.
std::optional<std::uint64_t> u64_member(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* member = value.as_object().find(key);
  if (!member || !member->is_u64()) return std::nullopt;
  return member->as_u64();
}

/// Verification for a caller that holds the lock.
Result<json::Value> verify_encoded_asset_unlocked(const Store& store, const json::Value& descriptor,
                                                  std::uint64_t max_decoded_bytes);

/// Reads a file, hashing and counting every byte in order.
class HashingReader {
 public:
  // Keeps a reference, so the file must outlive this reader and whatever decoder pulls bytes
  // through it.
  explicit HashingReader(platform::File& file) : file_(file) {}
  Result<std::size_t> read(std::span<std::byte> out) {
    KELBRIN_TRY(std::size_t n, file_.read(out));
    // The test subtracts instead of adding, so it cannot wrap itself: with a count 10 below the
    // maximum, a read of 11 bytes fails and a read of 10 passes.
    if (n > no_bound - count_) return fail(error_from_io_message("encoded byte count overflow"));
    hasher_.update(std::string_view(reinterpret_cast<const char*>(out.data()), n));
    count_ += n;
    return n;
  }
  std::uint64_t count() const { return count_; }
  // Call it after the last read. The digest covers just the bytes that went through read, so a
  // file not read to its end gets the hash of a prefix.
  std::string finish() { return hasher_.finish_hex(); }

 private:
  platform::File& file_;
  Sha256 hasher_;
  std::uint64_t count_ = 0;
};

// Describes what was decoded, which is only a prefix of the content when the decoding limit cut it
// short.
struct DecodedDigest {
  std::string sha256;
  std::uint64_t bytes = 0;
};

/// Decodes at most `limit` bytes, hashing them.
Result<DecodedDigest> decode_gzip_payload(GzipReader& decoder, std::uint64_t limit) {
  Sha256 hasher;
  std::uint64_t count = 0;
  std::vector<std::byte> block(decode_block_bytes);
  std::uint64_t remaining = limit;
  while (remaining > 0) {
    // The last step shrinks to what the limit leaves. With a limit of 100001 and full reads of
    // 65536, the second step asks for 34465 bytes.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, block.size()));
    auto got = decoder.read(std::span(block.data(), want));
    if (!got) {
      // The codec's own message moves into the details, so the caller sees one encoding error code
      // for a bad header, a corrupt stream or a failed read of the source.
      json::Object details;
      details.set("reason", got.error().message);
      return fail(error_with_details(encoding_invalid("compressed payload cannot be decoded"),
                                     json::Value(std::move(details))));
    }
    // The decoder returns 0 for a non-empty buffer only once the member has ended and its trailer
    // has matched, so a short count here means short content, not a truncated payload.
    if (*got == 0) break;
    hasher.update(std::string_view(reinterpret_cast<const char*>(block.data()), *got));
    count += *got;
    remaining -= *got;
  }
  return DecodedDigest{hasher.finish_hex(), count};
}

/// The encoding record's descriptor reference when it is sound: its
/// closure verifies and its payload decodes to the recorded bytes.
Result<AssetRef> stored_encoding(const Store& store, const StoredRecord& record) {
  // The order matches the record that encode_asset writes: the descriptor first, its payload
  // second. The first entry is what gets returned, so a record in another order is refused.
  if (record.assets.size() != 2 || record.assets[0].kind != "encoded-asset") {
    return fail(encoding_invalid("unsupported encoding descriptor"));
  }
  KELBRIN_CHECK(verify_typed_asset_closure(store, record.assets));
  // The recorded length serves as its own limit, so the size check cannot reject it. When the
  // length is absent the fallback only gets the call through to the verifier, which reports the
  // absence.
  const std::uint64_t decoded = u64_member(record.data, "decodedBytes").value_or(no_bound);
  // encode_asset already holds the mutation lock when it gets here, so this must be the variant
  // that does not acquire it.
  KELBRIN_CHECK(verify_encoded_asset_unlocked(store, record.data, decoded));
  return record.assets[0];
}

}  // namespace

Result<AssetRef> encode_asset(const Store& store, const AssetInput& input) {
  // The kind is checked before the lock is taken or a temporary is created, so a bad kind leaves
  // nothing to undo.
  KELBRIN_CHECK(check_asset_kind(input.kind));
  // Held until the function returns. The payload, the descriptor, the record and the index row are
  // all written under this one lock, and its token is handed to the imports.
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  const std::string source_path = utf8_path_text(input.source);
  KELBRIN_TRY(OpenedSource source, open_regular_source(source_path));
  KELBRIN_TRY(platform::MarkedTemporary created,
              platform::create_marked_temporary(store.path(layout::staging), "", encoding_suffix));
  const std::string temporary = created.path;
  // Filled once the source's hash is known, then handed to the unencoded import together with the
  // stamp of the file that was read.
  VerifiedDigests memo;

  // One read of the source feeds both its hash and the encoder.
  auto compressed = [&]() -> Result<FileDigest> {
    platform::File& out = created.file;
    // The writer's sink refers to the temporary's open file, so the writer lives inside this
    // lambda and is gone before the file is imported by its path.
    KELBRIN_TRY(GzipWriter writer, GzipWriter::create([&](std::span<const std::byte> bytes) {
      return out.write_all(bytes);
    }));
    Sha256 hasher;
    std::uint64_t count = 0;
    std::vector<std::byte> block(encode_read_bytes);
    for (;;) {
      KELBRIN_TRY(std::size_t n, source.file.read(block));
      if (n == 0) break;
      hasher.update(std::string_view(reinterpret_cast<const char*>(block.data()), n));
      count += n;
      KELBRIN_CHECK(writer.write(std::span<const std::byte>(block.data(), n)));
    }
    // The order matters. Finishing emits the last compressed bytes and the trailer, and flushing
    // and closing then complete the file. An import before that could take in a truncated payload.
    KELBRIN_CHECK(writer.finish());
    KELBRIN_CHECK(out.flush());
    KELBRIN_CHECK(out.close());
    // Checked after the last read, with the number of bytes actually read, so a source that
    // changed while it was being compressed is refused before anything is imported from it.
    if (!check_unchanged(source_path, source, count)) {
      return fail(error_code::asset_source_changed, "source changed during compression");
    }
    return FileDigest{hasher.finish_hex(), count};
  }();

  // Runs as a lambda so that an early return on failure leaves only the lambda. Control still
  // reaches the removal of the temporary below, and the result is returned after it. A failed
  // compression takes the same path, through its first step.
  auto outcome = [&]() -> Result<AssetRef> {
    KELBRIN_TRY(FileDigest decoded, std::move(compressed));
    // The expected hash is that of the source's own bytes, not of the gzip payload.
    if (input.expectedSha256 && *input.expectedSha256 != decoded.sha256) {
      return fail(error_code::asset_source_changed, "decoded source differs from expected hash");
    }
    memo.insert(input.source, stamp_of(source.identity), decoded.sha256);
    // These two kinds are stored unencoded as well. The import is given the hash just computed in
    // place of the caller's, which may be absent, so it is tied to the same bytes that were
    // compressed.
    if (input.kind == "module" || input.kind == "executable") {
      AssetInput raw = input;
      raw.expectedSha256 = decoded.sha256;
      KELBRIN_CHECK(import_asset_file(store, lock.token(), raw, &memo));
    }
    // The payload is named by the hash of its compressed bytes, so one source can have different
    // payload names if the compressor's output differs. The decoded hash, which keys the record,
    // stays the same.
    KELBRIN_TRY(AssetRef payload,
                import_asset_file(store, lock.token(),
                                  AssetInput{utf8_path(temporary),
                                             "compressed-payload", std::nullopt, std::nullopt, {}}));
    json::Object fields;
    fields.set("schema", std::string(encoded_asset_schema));
    fields.set("encoding", "gzip");
    fields.set("decodedSha256", decoded.sha256);
    fields.set("decodedBytes", decoded.bytes);
    fields.set("storedSha256", payload.sha256);
    fields.set("storedBytes", payload.bytes);
    json::Value descriptor(std::move(fields));
    // Checked before it is hashed and stored, because the descriptor's name comes from its exact
    // bytes and a bad one could not be corrected in place.
    KELBRIN_CHECK(schema::validate_current_asset(descriptor));

    // An encoding of these bytes already recorded stays the one returned,
    // so the reference handed out is always retained by a record.
    const std::string record_file = record_path(store, "encoding", decoded.sha256);
    KELBRIN_TRY(auto recorded, platform::file_attributes(record_file, platform::LinkMode::follow));
    std::optional<std::uint64_t> recorded_at;
    // Three cases follow. With no record, everything is written. With an equal record, its time is
    // kept and only the descriptor file and the index row are written again. With a different
    // descriptor for the same decoded bytes, the recorded one is verified and returned.
    if (recorded) {
      KELBRIN_TRY(StoredRecord existing, read_stored_record(record_file));
      recorded_at = existing.createdAt;
      if (existing.data != descriptor) {
        KELBRIN_TRY(AssetRef kept, stored_encoding(store, existing));
        // Records are stored without a path, so the path of this call is put back on the
        // reference. Two callers encoding equal bytes from different places each get their own
        // path.
        kept.path = input.path;
        return kept;
      }
    }

    // The canonical form makes equal descriptors give equal bytes, and so the same hash and asset
    // file.
    const std::string bytes = json::canonical_json(descriptor);
    const std::string descriptor_sha = sha256_hex(bytes);
    KELBRIN_TRY(std::string descriptor_file, asset_path(store, descriptor_sha));
    auto present = platform::file_attributes(descriptor_file, platform::LinkMode::no_follow);
    // A descriptor that is already there adds nothing to the store, so the budget is checked only
    // for a new one. A failed lookup counts as absent and is checked as well.
    if (!present || !*present) KELBRIN_CHECK(check_asset_budget(store, bytes.size()));
    KELBRIN_CHECK(write_immutable_file(descriptor_file, bytes, WriteMode::immutable));

    AssetRef reference{descriptor_sha, bytes.size(), "encoded-asset", input.path, {payload.sha256}};
    AssetRef stored_reference = reference;
    // The path belongs to the caller, not to the encoding, so it is left out of the record while
    // the returned reference keeps it.
    stored_reference.path.reset();
    // The same encoding recorded already keeps its time: its row says what
    // its record says.
    StoredRecord record{std::string(record_schema), decoded.sha256, "encoding", descriptor,
                        {stored_reference, payload}, recorded_at.value_or(platform::unix_time_millis())};
    KELBRIN_CHECK(schema::validate_current_asset(json::write(stored_record_record(), record)));
    // The descriptor file comes before the record and the record before the index row, so a stop
    // in between never leaves a record naming a descriptor that was not written. The row is
    // replaced even when the record existed, which restores a missing one.
    if (!recorded) KELBRIN_CHECK(write_record_file(record_file, record));
    KELBRIN_TRY(IndexConnection index, open_index(store));
    KELBRIN_CHECK(index_execute_sql(index, "INSERT OR REPLACE INTO records(kind,id,created) VALUES('encoding',?1,?2)",
                                    {decoded.sha256, static_cast<std::int64_t>(record.createdAt)}));
    return reference;
  }();
  (void)platform::remove_file(temporary);
  return outcome;
}

Result<json::Value> verify_encoded_asset(const Store& store, const json::Value& descriptor,
                                         std::uint64_t max_decoded_bytes) {
  KELBRIN_CHECK(schema::validate_document(descriptor, "encoded-asset"));
  // These checks need only the descriptor, so a malformed or too large one fails without waiting
  // for the lock.
  auto decoded_bytes = u64_member(descriptor, "decodedBytes");
  if (!decoded_bytes) return fail(encoding_invalid("decoded length is absent"));
  if (*decoded_bytes > max_decoded_bytes) {
    json::Object details;
    details.set("decodedBytes", *decoded_bytes);
    details.set("maxDecodedBytes", max_decoded_bytes);
    return fail(error_with_details(new_error(error_code::asset_read_limit, "decoded bytes exceed the explicit byte limit"),
                                   json::Value(std::move(details))));
  }
  if (!string_member_text(descriptor, "storedSha256")) return fail(encoding_invalid("stored hash is absent"));
  if (!u64_member(descriptor, "storedBytes")) return fail(encoding_invalid("stored length is absent"));
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  return verify_encoded_asset_unlocked(store, descriptor, max_decoded_bytes);
}

namespace {
// The member checks are repeated because stored_encoding calls this directly, without the checks
// that verify_encoded_asset makes first.
Result<json::Value> verify_encoded_asset_unlocked(const Store& store, const json::Value& descriptor,
                                                  std::uint64_t max_decoded_bytes) {
  const std::string* stored_sha = string_member_text(descriptor, "storedSha256");
  auto stored_bytes = u64_member(descriptor, "storedBytes");
  auto decoded_bytes = u64_member(descriptor, "decodedBytes");
  if (!decoded_bytes) return fail(encoding_invalid("decoded length is absent"));
  if (!stored_sha) return fail(encoding_invalid("stored hash is absent"));
  if (!stored_bytes) return fail(encoding_invalid("stored length is absent"));
  if (*decoded_bytes > max_decoded_bytes) {
    return fail(error_code::asset_read_limit, "decoded bytes exceed the explicit byte limit");
  }
  KELBRIN_TRY(std::string payload_path, asset_path(store, *stored_sha));
  auto listed = platform::file_attributes(payload_path, platform::LinkMode::no_follow);
  if (!listed || !*listed) {
    json::Object details;
    details.set("file", payload_path);
    details.set("sha256", *stored_sha);
    return fail(error_with_details(new_error(error_code::asset_missing, "encoded payload is missing"),
                                   json::Value(std::move(details))));
  }
  // The lookup does not follow links, so a link in the payload's place is refused even when it
  // points to a regular file with the right bytes.
  if ((*listed)->kind != platform::FileKind::regular || (*listed)->is_link) {
    return fail(platform::error_at_path(
        new_error(error_code::asset_source_invalid, "encoded payload must be a regular file"), payload_path));
  }
  KELBRIN_TRY(auto opened, platform::File::open_read_regular(payload_path));
  // An empty result means that the opened file is not regular. The file could have been replaced
  // since the lookup, so the answer of the open counts as well.
  if (!opened) {
    return fail(platform::error_at_path(
        new_error(error_code::asset_source_invalid, "encoded payload must be a regular file"), payload_path));
  }
  HashingReader hashing(*opened);
  if (*decoded_bytes == no_bound) return fail(encoding_invalid("decoded length overflows verification bound"));
  // The extra byte exposes a payload that decodes to too much without decoding all of it. For a
  // declared 100 bytes the limit is 101, and a payload holding 5000 stops at 101, which differs
  // from 100. It also makes the decoder go past an exact length to the trailer.
  const std::uint64_t verification_limit = *decoded_bytes + 1;
  Result<DecodedDigest> decoded = [&]() -> Result<DecodedDigest> {
    // The decoder takes its input through the hashing reader, so the compressed bytes are hashed
    // while they are decoded. A decoding failure stays in the result for now, since the stored
    // hash still has to be completed.
    KELBRIN_TRY(GzipReader decoder,
                GzipReader::create([&](std::span<std::byte> out) { return hashing.read(out); }));
    return decode_gzip_payload(decoder, verification_limit);
  }();
  std::vector<std::byte> drain(drain_block_bytes);
  // The decoder can stop early, at its limit, at an error or at the end of the member. Reading on
  // to the end of the file makes the hash and count cover the whole payload, including bytes after
  // the member.
  for (;;) {
    KELBRIN_TRY(std::size_t n, hashing.read(drain));
    if (n == 0) break;
  }
  const std::uint64_t actual_bytes = hashing.count();
  const std::string actual_sha = hashing.finish();
  KELBRIN_CHECK(contained_path(payload_path));
  // Compared before the decoding result is looked at, so a damaged payload is reported as a stored
  // hash mismatch and not as the decoding error that the damage caused.
  if (actual_sha != *stored_sha || actual_bytes != *stored_bytes) {
    json::Object details;
    details.set("expectedSha256", *stored_sha);
    details.set("actualSha256", actual_sha);
    details.set("expectedBytes", *stored_bytes);
    details.set("actualBytes", actual_bytes);
    return fail(error_with_details(
        new_error(error_code::asset_hash_mismatch, "compressed bytes differ from declared identity"),
        json::Value(std::move(details))));
  }
  // From here the stored bytes are the declared ones, so a decoding failure means that the
  // declared payload itself is not valid gzip.
  KELBRIN_CHECK(decoded);
  const json::Value* declared = descriptor.as_object().find("decodedSha256");
  if (decoded->bytes != *decoded_bytes || !declared || !declared->is_string() ||
      declared->as_string() != decoded->sha256) {
    json::Object details;
    // The declared hash can be absent here, and an empty value then takes its place in the
    // details.
    details.set("expectedSha256", declared ? *declared : json::Value());
    details.set("observedSha256", decoded->sha256);
    details.set("expectedBytes", *decoded_bytes);
    details.set("observedBytes", decoded->bytes);
    details.set("verificationLimit", verification_limit);
    return fail(error_with_details(
        new_error(error_code::encoding_hash_mismatch, "decoded bytes differ from declared identity"),
        json::Value(std::move(details))));
  }
  json::Object result;
  result.set("verified", true);
  result.set("encoding", "gzip");
  result.set("storedSha256", actual_sha);
  result.set("storedBytes", actual_bytes);
  result.set("decodedSha256", decoded->sha256);
  result.set("decodedBytes", decoded->bytes);
  return json::Value(std::move(result));
}

/// Decodes the payload into a new temporary file, proves it, and links it
/// to the destination; the link never replaces a file.
Result<std::string> decode_into_file(const Store& store, std::string_view stored_sha, std::uint64_t decoded_bytes,
                                     std::string_view decoded_sha, std::string_view temporary,
                                     std::string_view destination) {
  KELBRIN_TRY(std::string payload_path, asset_path(store, stored_sha));
  KELBRIN_TRY(platform::File payload, platform::File::open_read(payload_path));
  if (decoded_bytes == no_bound) return fail(encoding_invalid("decoded length overflows"));
  KELBRIN_TRY(platform::File out, platform::File::create_new(temporary));
  KELBRIN_TRY(GzipReader decoder,
              GzipReader::create([&](std::span<std::byte> buffer) { return payload.read(buffer); }));
  std::vector<std::byte> block(drain_block_bytes);
  // One byte more than declared, as in verification: content that is too long ends up one byte
  // over in the temporary and fails the length check, and the file never grows beyond that.
  std::uint64_t remaining = decoded_bytes + 1;
  while (remaining > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, block.size()));
    KELBRIN_TRY(std::size_t n, decoder.read(std::span(block.data(), want)));
    if (n == 0) break;
    KELBRIN_CHECK(out.write_all(std::span<const std::byte>(block.data(), n)));
    remaining -= n;
  }
  KELBRIN_CHECK(out.flush());
  KELBRIN_CHECK(out.close());
  // Hashes the closed file and not the buffers in memory, so what is compared is what was written
  // to disk. Only a file that passes gets linked to the destination.
  KELBRIN_TRY(FileDigest written, hash_regular_file(temporary));
  if (written.sha256 != decoded_sha || written.bytes != decoded_bytes) {
    return fail(error_code::encoding_hash_mismatch, "decoded bytes differ from descriptor");
  }
  KELBRIN_CHECK(platform::place_new(temporary, destination));
  return std::string(destination);
}

// A destination that is a folder, pipe or device fails the hashing as an
// asset source would; the answer says that it is the destination.
Error destination_not_file(Error error) {
  // The error code stays as it is and only the details change. Any other error, or one without a
  // details object, passes through untouched.
  if (error.code != error_code::asset_source_invalid || !error.details.is_object()) return error;
  error.details.as_object().set("reason", json::Value(std::string(message::destination_not_regular)));
  error.details.as_object().set("nextAction", json::Value(std::string(message::destination_next_action)));
  return error;
}

// The stored descriptor `sha256` parsed. An asset that cannot be one (too
// large, or no JSON: a kept file named by its own hash) keeps its code and
// says that it is no descriptor, with the reason and what to name instead.
Result<json::Value> read_descriptor(const Store& store, std::string_view sha256) {
  auto not_descriptor = [&](Error error, std::string_view reason, std::string detail) {
    json::Object details;
    details.set("sha256", std::string(sha256));
    details.set("reason", std::string(reason));
    if (!detail.empty()) details.set("detail", std::move(detail));
    details.set("nextAction", std::string(message::descriptor_next_action));
    error.message = std::string(message::not_descriptor);
    return fail(error_with_details(std::move(error), json::Value(std::move(details))));
  };
  Result<std::string> text = read_asset_bytes(store, sha256, encoded_descriptor_limit_bytes);
  if (!text) {
    // Only the size limit says something about what kind of asset this is. A missing asset or a
    // failed read keeps its own message.
    if (text.error().code != error_code::asset_read_limit) return fail(std::move(text).error());
    return not_descriptor(std::move(text).error(), message::descriptor_too_large, {});
  }
  auto parsed = json::parse_json(*text);
  if (!parsed) {
    // Copied first, because the next line moves the error away and the helper then overwrites its
    // message.
    std::string detail = parsed.error().message;
    return not_descriptor(std::move(parsed).error(), message::descriptor_not_json, std::move(detail));
  }
  return std::move(*parsed);
}

}  // namespace

Result<std::string> materialize_encoded_asset(const Store& store, std::string_view descriptor_sha256,
                                              std::string_view destination, std::uint64_t max_decoded_bytes) {
  // A read that writes outside the home: no change runs while it reads.
  KELBRIN_TRY(ReadLock lock, ReadLock::acquire(store));
  KELBRIN_TRY(const json::Value descriptor, read_descriptor(store, descriptor_sha256));
  KELBRIN_CHECK(schema::validate_current_asset(descriptor));
  const std::string* schema_id = string_member_text(descriptor, "schema");
  const std::string* encoding = string_member_text(descriptor, "encoding");
  if (!schema_id || *schema_id != encoded_asset_schema || !encoding || *encoding != "gzip") {
    return fail(encoding_invalid("unsupported encoding descriptor"));
  }
  const std::string* decoded_sha = string_member_text(descriptor, "decodedSha256");
  if (!decoded_sha) return fail(encoding_invalid("missing decoded hash"));
  KELBRIN_CHECK(check_asset_id(*decoded_sha));
  auto decoded_bytes = u64_member(descriptor, "decodedBytes");
  if (!decoded_bytes) return fail(encoding_invalid("missing decoded size"));
  // The declared length is held to the caller's limit before the payload is read or the
  // destination touched.
  if (*decoded_bytes > max_decoded_bytes) {
    return fail(error_code::asset_read_limit, "decoded bytes exceed the explicit byte limit");
  }
  const std::string* stored_sha = string_member_text(descriptor, "storedSha256");
  if (!stored_sha) return fail(encoding_invalid("missing stored hash"));
  // The compressed payload is checked against the descriptor before any folder or temporary is
  // created, so a damaged one leaves nothing behind at the destination.
  KELBRIN_CHECK(verify_stored_asset(store, *stored_sha, u64_member(descriptor, "storedBytes")));
  KELBRIN_CHECK(contained_path(destination));
  // Links are not followed, so even a link that points nowhere counts as something already at the
  // destination.
  KELBRIN_TRY(auto existing, platform::file_attributes(destination, platform::LinkMode::no_follow));
  if (existing) {
    Result<FileDigest> hashed = hash_regular_file(destination);
    if (!hashed) return fail(destination_not_file(std::move(hashed).error()));
    const FileDigest& there = *hashed;
    // Makes a repeated call succeed without writing. Both the hash and the length have to match.
    if (there.sha256 == *decoded_sha && there.bytes == *decoded_bytes) return std::string(destination);
    return fail(error_code::materialize_conflict, "destination already has different bytes");
  }
  std::optional<std::string> parent = destination_parent(destination);
  if (!parent) return fail(error_code::path_invalid, "destination needs parent");
  KELBRIN_CHECK(platform::create_directories(*parent));
  // The temporary goes into the destination's own folder because a hard link cannot cross file
  // systems. The folder must exist by now, so its creation comes first.
  KELBRIN_TRY(OutsideTemporary claim, OutsideTemporary::claim(store, *parent, OutsideKind::decoded_file));
  auto outcome = decode_into_file(store, *stored_sha, *decoded_bytes, *decoded_sha, claim.path(), destination);
  (void)platform::remove_file(claim.path());
  // The temporary is already removed at this point, so the error is given both paths to report the
  // destination the caller knows.
  if (!outcome) return fail(platform::error_at_destination(std::move(outcome).error(), claim.path(), destination));
  return outcome;
}

}  // namespace kelbrin::store
