/*
 * Copies source files into staging files while hashing them, and holds each copy until it is taken
 * by a matching key, stamp and digest. Copies still held at destruction are removed from disk.
 */
#include "store/staged_sources.h"

#include "analysis/verified_digests.h"
#include "store/asset_source_file.h"
#include "store/staging_internal.h"

namespace kelbrin::store {

StagedSources::~StagedSources() {
  for (Entry& entry : entries_) {
    (void)platform::remove_file(entry.copy.staging);
    (void)entry.copy.file.close();
  }
}

Result<FileDigest> StagedSources::stage(const Store& store, std::string_view path, VerifiedDigests& memo) {
  KELBRIN_TRY(OpenedSource source, open_regular_source(path));
  const std::filesystem::path key(std::u8string(path.begin(), path.end()));
  const analysis::FileStamp stamp = stamp_of(source.identity);
  // A remembered digest for this path and stamp skips the copy, so no entry is added and a later
  // `take` may find nothing.
  if (const std::string* known = memo.find(key, stamp)) return FileDigest{*known, source.identity.size};
  KELBRIN_TRY(platform::MarkedTemporary created, new_staging_file(store));
  // From here the staging file is ours to remove, whatever happens; its
  // mark tells a cleanup running meanwhile that this command still lives.
  entries_.push_back(Entry{key, stamp, StagedFile{std::move(created.path), std::move(created.file), {}}});
  StagedFile& copy = entries_.back().copy;
  auto digest = stream_source(source, &copy.file);
  if (digest) {
    // The source is checked again after the copy, so a file that changed while being read fails
    // here and its digest never reaches the memo.
    auto unchanged = check_unchanged(path, source, digest->bytes);
    if (!unchanged) digest = fail(std::move(unchanged).error());
  }
  if (!digest) {
    (void)platform::remove_file(copy.staging);
    (void)copy.file.close();
    // Dropping the entry ends the life of `copy`, so it must come after the removal and close.
    entries_.pop_back();
    return fail(std::move(digest).error());
  }
  copy.digest = *digest;
  memo.insert(key, stamp, digest->sha256);
  return std::move(*digest);
}

std::optional<StagedFile> StagedSources::take(const std::filesystem::path& key, const analysis::FileStamp& stamp,
                                               const FileDigest& digest) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key == key && it->stamp == stamp && it->copy.digest == digest) {
      StagedFile copy = std::move(it->copy);
      // Erasing the entry hands the staging file to the caller, as the destructor removes only
      // what is still listed. It invalidates `it`, hence the immediate return.
      entries_.erase(it);
      return copy;
    }
  }
  return std::nullopt;
}

}  // namespace kelbrin::store
