// Import of outside files into the asset store, their hashing with the
// operation's memo of verified digests, and the `binary` records of
// retained modules.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "core/parallel_work.h"
#include "core/sha256.h"
#include "core/utf8_path.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/path.h"
#include "platform/processor_count.h"
#include "platform/random.h"
#include "store/asset_source_file.h"
#include "store/asset_store.h"
#include "store/leftover_temporaries.h"
#include "store/mutation_lock.h"
#include "store/path_checks_internal.h"
#include "store/records.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/stage_timing.h"
#include "store/staged_sources.h"
#include "store/staging_internal.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

Result<void> check_input_fields(const AssetInput& input) {
  KELBRIN_CHECK(check_asset_kind(input.kind));
  if (input.path) KELBRIN_CHECK(closure_relative_path(*input.path));
  for (const std::string& dependency : input.dependencies) KELBRIN_CHECK(check_asset_id(dependency));
  return {};
}

Result<void> check_expected(const AssetInput& input, const FileDigest& digest, std::string_view source) {
  if (!input.expectedSha256 || *input.expectedSha256 == digest.sha256) return {};
  json::Object details;
  details.set("actualSha256", digest.sha256);
  details.set("expectedSha256", *input.expectedSha256);
  details.set("file", std::string(source));
  return fail(error_with_details(
      new_error(error_code::asset_source_changed, std::string(message::source_differs_from_expected)),
      json::Value(std::move(details))));
}

Result<bool> asset_present(std::string_view target) {
  auto attributes = platform::file_attributes(target, platform::LinkMode::no_follow);
  return attributes && attributes->has_value();
}

/// A staged copy: the digest of the bytes written and the identity the
/// staging file had once they were flushed.
struct StagedCopy {
  FileDigest digest;
  platform::FileIdentity identity;
};

/// Flushes and closes the staging file `out` that holds bytes of `digest`,
/// then checks that the source still shows the identity it was opened with
/// and that the bytes hash to `expected` when one is known.
Result<StagedCopy> seal_copy(std::string_view source_path, const OpenedSource& source, platform::File& out,
                             FileDigest digest, const std::optional<FileDigest>& expected) {
  KELBRIN_CHECK(out.flush());
  KELBRIN_TRY(platform::FileIdentity written, out.identity());
  KELBRIN_CHECK(out.close());
  auto unchanged = check_unchanged(source_path, source, digest.bytes);
  if (!unchanged || (expected && digest != *expected)) {
    return fail(new_error(error_code::asset_source_changed, std::string(message::input_changed_while_copying)));
  }
  return StagedCopy{std::move(digest), written};
}

/// Copies the open source into the new staging file `out`, hashing the
/// bytes as they are written, then seals the copy: a copy whose bytes do
/// not hash to `expected` (the digest it is to be stored under) is refused.
Result<StagedCopy> stage_copy(std::string_view source_path, OpenedSource& source, platform::File& out,
                              const std::optional<FileDigest>& expected) {
  KELBRIN_TRY(FileDigest digest, stream_source(source, &out));
  return seal_copy(source_path, source, out, std::move(digest), expected);
}

/// The published copy is the staged file under its content address: its
/// digest is the one of the bytes written, known while the file keeps the
/// identity it had when they were flushed.
void remember_published(const Store& store, const StagedCopy& copy, VerifiedDigests* memo) {
  if (memo == nullptr || copy.identity.size != copy.digest.bytes) return;
  auto target = asset_path(store, copy.digest.sha256);
  if (!target) return;
  memo->insert(utf8_path(*target), stamp_of(copy.identity),
               copy.digest.sha256);
}

/// Budget, then the hard link of the staged copy to its content address
/// (a rename where the volume makes no links); neither replaces a file that
/// appeared meanwhile.
Result<void> publish(const Store& store, std::string_view staging, const FileDigest& digest) {
  KELBRIN_TRY(std::string target, asset_path(store, digest.sha256));
  KELBRIN_CHECK(check_asset_budget(store, digest.bytes));
  KELBRIN_CHECK(contained_path(target));
  return platform::place_new(staging, target);
}

}  // namespace

Result<platform::MarkedTemporary> new_staging_file(const Store& store) {
  // Staging runs before the lock is taken: a store that may not be written
  // is named here, as the lock names it.
  const std::string folder = store.path(layout::staging);
  auto created = platform::create_marked_temporary(folder, "", staged_copy_suffix);
  if (!created) return fail(refused_write_in_store(store, std::move(created).error(), folder));
  return created;
}

Result<FileDigest> stream_source(OpenedSource& source, platform::File* staging) {
  const std::uint64_t started = platform::monotonic_nanos();
  KELBRIN_TRY(FileDigest digest, hash_while_copying(source.file, staging, import_block_bytes));
  const std::uint64_t finished = platform::monotonic_nanos();
  count_image_hashing(finished >= started ? finished - started : 0, digest.bytes);
  return digest;
}

Result<FileDigest> hash_file_verified(std::string_view path, VerifiedDigests* memo) {
  KELBRIN_TRY(OpenedSource source, open_regular_source(path));
  const std::filesystem::path key(std::u8string(path.begin(), path.end()));
  if (memo) {
    if (const std::string* known = memo->find(key, stamp_of(source.identity))) {
      return FileDigest{*known, source.identity.size};
    }
  }
  KELBRIN_TRY(FileDigest digest, stream_source(source, nullptr));
  KELBRIN_CHECK(check_unchanged(path, source, digest.bytes));
  if (memo) memo->insert(key, stamp_of(source.identity), digest.sha256);
  return digest;
}

namespace {

/// Block of a file read for a comparison, bytes (128 KiB): small enough that
/// both sides of a comparison are still in the processor's cache when it
/// compares them (nearly twice as fast here as import blocks).
constexpr std::size_t compare_block_bytes = 131072;

/// Bytes of a file one thread compares at a time (4 MiB): a comparison of
/// a larger file runs on several threads, each reading its pieces in
/// comparison blocks (25 MiB: 8.4 ms on one thread, 3.4 ms on four).
constexpr std::uint64_t compare_piece_bytes = std::uint64_t{32} * compare_block_bytes;

/// Reads `block.size()` bytes of `file` at `offset`, or as many as it
/// holds there.
Result<std::size_t> read_full_at(const platform::File& file, std::uint64_t offset,
                                 std::span<std::byte> block) {
  std::size_t filled = 0;
  while (filled < block.size()) {
    KELBRIN_TRY(std::size_t n, file.read_at(offset + filled, block.subspan(filled)));
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

/// Says whether the block of a file read at `offset` is the one expected;
/// `scratch`, of a comparison block, is the caller's to read into.
using BlockCheck = std::function<Result<bool>(
    std::uint64_t offset, std::span<const std::byte> block, std::span<std::byte> scratch)>;

/// True when `file` holds exactly `length` bytes and `check` accepts each
/// of its comparison blocks. The file is compared in pieces, on several
/// threads when there are several; the answer is what the first piece in
/// file order that fails says (a difference or an error), as when they ran
/// in turn. Pieces are handed out in file order, so once one fails, those
/// not yet started (all after it) are skipped.
Result<bool> file_matches(const platform::File& file, std::uint64_t length,
                          const BlockCheck& check) {
  const std::size_t pieces =
      static_cast<std::size_t>((length + compare_piece_bytes - 1) / compare_piece_bytes);
  std::vector<Result<bool>> outcome(pieces, true);
  std::atomic<bool> failed{false};
  auto compare_piece = [&](std::uint64_t offset, std::uint64_t end) -> Result<bool> {
    const auto storage = std::make_unique_for_overwrite<std::byte[]>(2 * compare_block_bytes);
    const std::span<std::byte> scratch(storage.get() + compare_block_bytes, compare_block_bytes);
    for (std::uint64_t at = offset; at < end;) {
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(compare_block_bytes, end - at));
      const std::span<std::byte> block(storage.get(), want);
      KELBRIN_TRY(std::size_t n, read_full_at(file, at, block));
      if (n != want) return false;
      KELBRIN_TRY(bool same, check(at, block, scratch));
      if (!same) return false;
      at += want;
    }
    return true;
  };
  run_parallel(pieces, platform::usable_processor_count(), [&](std::size_t p) {
    if (failed.load(std::memory_order_relaxed)) return;
    const std::uint64_t offset = p * compare_piece_bytes;
    outcome[p] = compare_piece(offset, offset + std::min(compare_piece_bytes, length - offset));
    if (!outcome[p] || !*outcome[p]) failed.store(true, std::memory_order_relaxed);
  });
  for (Result<bool>& o : outcome) {
    if (!o || !*o) return o;
  }
  std::byte past;
  KELBRIN_TRY(std::size_t beyond, file.read_at(length, std::span<std::byte>(&past, 1)));
  return beyond == 0;
}

/// True when the open file is exactly `expected`: same bytes, same length.
Result<bool> same_bytes(const platform::File& file, std::span<const std::uint8_t> expected) {
  return file_matches(
      file, expected.size(),
      [&](std::uint64_t offset, std::span<const std::byte> block, std::span<std::byte>) {
        return Result<bool>(std::memcmp(block.data(), expected.data() + offset, block.size()) == 0);
      });
}

/// True when `stored` equals the file `known` names, opened again, still in
/// the version (stamp) whose digest this command took: then `stored` has
/// that digest too. False, with nothing proven, when the known file is
/// gone, changed or differs; errors reading `stored` pass through.
Result<bool> same_as_known_file(
    const OpenedSource& stored,
    const std::pair<std::filesystem::path, analysis::FileStamp>& known) {
  const std::string known_path = path_utf8(known.first);
  Result<OpenedSource> other = open_regular_source(known_path);
  const std::uint64_t length = stored.identity.size;
  if (!other || stamp_of(other->identity) != known.second || other->identity.size != length) {
    return false;
  }
  auto same_in_known = [&](std::uint64_t offset, std::span<const std::byte> block,
                           std::span<std::byte> scratch) -> Result<bool> {
    Result<std::size_t> n = read_full_at(other->file, offset, scratch.first(block.size()));
    return n && *n == block.size() && std::memcmp(block.data(), scratch.data(), block.size()) == 0;
  };
  KELBRIN_TRY(bool same, file_matches(stored.file, length, same_in_known));
  return same && check_unchanged(known_path, *other, length).has_value();
}

}  // namespace

std::vector<EqualKeptCopy> kept_copies_equal_to(const Store& store, std::span<const std::uint8_t> bytes) {
  std::vector<EqualKeptCopy> found;
  const std::string kept = store.path(layout::assets);
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(kept);
  if (!entries || bytes.empty()) return found;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.kind != platform::FileKind::regular || !check_asset_id(entry.name)) continue;
    Result<std::string> named = asset_path(store, entry.name);
    if (!named) continue;
    const std::string& path = *named;
    Result<std::optional<platform::FileAttributes>> about = platform::file_attributes(path, platform::LinkMode::no_follow);
    if (!about || !*about || (*about)->size != bytes.size()) continue;
    Result<OpenedSource> source = open_regular_source(path);
    if (!source || source->identity.size != bytes.size()) continue;
    Result<bool> same = same_bytes(source->file, bytes);
    if (!same || !*same || !check_unchanged(path, *source, bytes.size())) continue;
    found.push_back(EqualKeptCopy{entry.name, utf8_path(path), stamp_of(source->identity)});
  }
  return found;
}

void learn_equal_kept_copies(const std::vector<EqualKeptCopy>& found, std::string_view sha256, VerifiedDigests& memo) {
  for (const EqualKeptCopy& copy : found) {
    if (copy.sha256 == sha256) memo.insert(copy.path, copy.stamp, std::string(sha256));
  }
}

Result<FileDigest> hash_file_expecting(std::string_view path, std::string_view sha256,
                                       VerifiedDigests* memo) {
  if (memo == nullptr) return hash_regular_file(path);
  const std::optional<std::span<const std::uint8_t>> held = memo->held_bytes(sha256);
  const auto known_file = held ? std::nullopt : memo->file_with_digest(sha256);
  if (!held && !known_file) return hash_file_verified(path, memo);
  KELBRIN_TRY(OpenedSource source, open_regular_source(path));
  const std::filesystem::path key(std::u8string(path.begin(), path.end()));
  if (const std::string* known = memo->find(key, stamp_of(source.identity))) {
    return FileDigest{*known, source.identity.size};
  }
  // Bytes whose digest this command took in memory, or a file it hashed: a
  // file equal to them has that digest too.
  bool same = false;
  if (held) {
    if (source.identity.size == held->size()) {
      KELBRIN_TRY(same, same_bytes(source.file, *held));
      same = same && memo->held_bytes_intact(sha256);
    }
  } else {
    KELBRIN_TRY(same, same_as_known_file(source, *known_file));
  }
  if (same) {
    KELBRIN_CHECK(check_unchanged(path, source, source.identity.size));
    memo->insert(key, stamp_of(source.identity), std::string(sha256));
    return FileDigest{std::string(sha256), source.identity.size};
  }
  // Anything else is hashed, so that a difference is reported by its digest.
  return hash_file_verified(path, memo);
}

Result<AssetRef> import_asset_file(const Store& store, const LockToken& lock, const AssetInput& input,
                                   VerifiedDigests* memo, StagedSources* staged) {
  KELBRIN_CHECK(check_input_fields(input));
  const std::string source_path = utf8_path_text(input.source);
  KELBRIN_TRY(OpenedSource source, open_regular_source(source_path));
  const std::filesystem::path key = input.source;

  // A digest this operation already verified for the same file version
  // decides presence without reading the source; otherwise the one read
  // of the source hashes it and stages the copy at once.
  std::optional<FileDigest> known;
  if (memo) {
    if (const std::string* sha = memo->find(key, stamp_of(source.identity))) {
      known = FileDigest{*sha, source.identity.size};
    }
  }
  std::optional<std::string> staging;
  platform::File staging_file;  // marked while open
  FileDigest digest;
  Result<void> outcome;
  if (known) {
    digest = *known;
    KELBRIN_CHECK(check_expected(input, digest, source_path));
    KELBRIN_TRY(std::string target, asset_path(store, digest.sha256));
    KELBRIN_TRY(bool present, asset_present(target));
    if (present) {
      KELBRIN_CHECK(verify_stored_asset(store, digest.sha256, digest.bytes, memo));
    } else {
      KELBRIN_CHECK(check_asset_budget(store, digest.bytes));
      // This command may have staged these very bytes while it learnt
      // their digest: publish them instead of copying the source again.
      // It is sealed now, and published only while the source shows the
      // identity it had when it was read (`source` was opened with it).
      std::optional<StagedFile> earlier;
      if (staged != nullptr) earlier = staged->take(key, stamp_of(source.identity), digest);
      if (earlier) {
        staging = earlier->staging;
        staging_file = std::move(earlier->file);
      } else {
        KELBRIN_TRY(platform::MarkedTemporary created, new_staging_file(store));
        staging = std::move(created.path);
        staging_file = std::move(created.file);
      }
      outcome = [&]() -> Result<void> {
        KELBRIN_TRY(StagedCopy copy,
                    earlier ? seal_copy(source_path, source, staging_file, earlier->digest, known)
                            : stage_copy(source_path, source, staging_file, known));
        KELBRIN_CHECK(publish(store, *staging, digest));
        remember_published(store, copy, memo);
        return {};
      }();
    }
  } else {
    KELBRIN_TRY(platform::MarkedTemporary created, new_staging_file(store));
    staging = std::move(created.path);
    staging_file = std::move(created.file);
    outcome = [&]() -> Result<void> {
      KELBRIN_TRY(StagedCopy copy, stage_copy(source_path, source, staging_file, std::nullopt));
      digest = copy.digest;
      if (memo) memo->insert(key, stamp_of(source.identity), digest.sha256);
      KELBRIN_CHECK(check_expected(input, digest, source_path));
      KELBRIN_TRY(std::string target, asset_path(store, digest.sha256));
      KELBRIN_TRY(bool present, asset_present(target));
      if (present) return verify_stored_asset(store, digest.sha256, digest.bytes, memo);
      KELBRIN_CHECK(publish(store, *staging, digest));
      remember_published(store, copy, memo);
      return {};
    }();
  }
  if (staging) (void)platform::remove_file(*staging);
  if (staging_file.is_open()) (void)staging_file.close();
  KELBRIN_CHECK(std::move(outcome));

  AssetRef ref{digest.sha256, digest.bytes, input.kind, input.path, input.dependencies};
  KELBRIN_CHECK(record_binary_asset(store, lock, ref));
  return ref;
}

namespace {

bool is_binary_kind(std::string_view kind) { return kind == "module" || kind == "executable"; }

// The `binary` record of a module or executable asset: its data and assets.
std::pair<json::Value, std::vector<AssetRef>> binary_record_content(const AssetRef& ref) {
  json::Object data;
  data.set("sha256", ref.sha256);
  data.set("bytes", ref.bytes);
  data.set("content", "complete-module-file");
  data.set("retention", "independent-of-recipes");
  return {json::Value(std::move(data)), {AssetRef{ref.sha256, ref.bytes, "module", std::nullopt, {}}}};
}

// The reference of an input the home keeps already, verified, with its
// binary record in place: nothing to change, so nothing to lock. Stored
// copies and records are published whole and never rewritten, so they are
// read without the lock like every other read. None whenever anything is
// missing or differs: the import under the lock then decides and says why.
std::optional<AssetRef> kept_unchanged(const Store& store, const AssetInput& input, VerifiedDigests* memo,
                                       KeptCopy kept) {
  if (!input.expectedSha256 || !check_input_fields(input)) return std::nullopt;
  const std::string& sha256 = *input.expectedSha256;
  Result<std::string> target = asset_path(store, sha256);
  if (!target || !asset_present(*target).value_or(false)) return std::nullopt;
  Result<FileDigest> source = hash_file_expecting(utf8_path_text(input.source), sha256, memo);
  if (!source || source->sha256 != sha256) return std::nullopt;
  if (kept == KeptCopy::named) {
    auto copy = platform::file_attributes(*target, platform::LinkMode::no_follow);
    if (!copy || !*copy || (*copy)->kind != platform::FileKind::regular || (*copy)->size != source->bytes) {
      return std::nullopt;
    }
  } else if (!verify_stored_asset(store, sha256, source->bytes, memo)) {
    return std::nullopt;
  }
  AssetRef ref{sha256, source->bytes, input.kind, input.path, input.dependencies};
  if (!is_binary_kind(ref.kind)) return ref;
  const std::string record = record_path(store, "binary", sha256);
  auto attributes = platform::file_attributes(record, platform::LinkMode::follow);
  if (!attributes || !*attributes) return std::nullopt;
  Result<StoredRecord> stored = read_stored_record(record);
  auto [data, assets] = binary_record_content(ref);
  if (!stored || stored->data != data || stored->assets != assets) return std::nullopt;
  return ref;
}

}  // namespace

Result<AssetRef> import_asset_locked(const Store& store, const AssetInput& input, VerifiedDigests* memo,
                                     KeptCopy kept_copy) {
  if (std::optional<AssetRef> kept = kept_unchanged(store, input, memo, kept_copy)) return std::move(*kept);
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  return import_asset_file(store, lock.token(), input, memo);
}

Result<void> record_binary_asset(const Store& store, const LockToken& lock, const AssetRef& ref) {
  if (!is_binary_kind(ref.kind)) return {};
  auto [data, assets] = binary_record_content(ref);
  KELBRIN_CHECK(store_record_document(store, lock, "binary", ref.sha256, std::move(data), std::move(assets)));
  return {};
}

Result<void> record_binary_module_assets(const Store& store, const LockToken& lock,
                                         std::span<const AssetRef> refs, VerifiedDigests* memo) {
  for (const AssetRef& ref : refs) {
    if (!is_binary_kind(ref.kind)) continue;
    KELBRIN_CHECK(verify_stored_asset(store, ref.sha256, ref.bytes, memo));
    KELBRIN_CHECK(record_binary_asset(store, lock, ref));
  }
  return {};
}

}  // namespace kelbrin::store
