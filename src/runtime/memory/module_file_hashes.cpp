#include "runtime/memory/module_file_hashes.h"

#include <optional>

#include "core/parallel_work.h"
#include "core/sha256.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/processor_count.h"

namespace kelbrin::runtime {

namespace {

ModuleFileIdentity key_of(std::string_view path, const platform::FileIdentity& id) {
  return ModuleFileIdentity{ascii_lower(path), id.volume_serial, id.file_index,
                            id.size,           id.creation_time, id.last_write_time};
}

Result<ModuleFileIdentity> identity_of(std::string_view path, const platform::File& file) {
  KELBRIN_TRY(const platform::FileIdentity id, file.identity());
  return key_of(path, id);
}

// The digest of the open `file`, streamed in blocks (the same as of the
// whole file read at once, without holding a large module in memory);
// MODULE_FILE_CHANGED when its identity moved from `before` meanwhile.
Result<std::string> digest_of(std::string_view path, platform::File& file,
                              const ModuleFileIdentity& before) {
  KELBRIN_TRY(std::string digest, sha256_hex_of_stream([&](std::span<char> buffer) {
                return file.read(std::as_writable_bytes(buffer));
              }));
  KELBRIN_TRY(const ModuleFileIdentity after, identity_of(path, file));
  if (after != before)
    return fail(error_code::module_file_changed, std::string(module_hash_message::file_changed));
  return digest;
}

}  // namespace

const std::string* ModuleFileHashes::known(std::string_view path,
                                           const platform::FileIdentity& identity) const {
  const auto hit = cache_.find(key_of(path, identity));
  return hit == cache_.end() ? nullptr : &hit->second;
}

Result<std::string> ModuleFileHashes::hash(std::string_view path) {
  KELBRIN_TRY(platform::File file, platform::File::open_read(path));
  KELBRIN_TRY(const ModuleFileIdentity before, identity_of(path, file));
  if (auto hit = cache_.find(before); hit != cache_.end()) return hit->second;
  files_read_ += 1;
  KELBRIN_TRY(std::string digest, digest_of(path, file, before));
  remember(before, digest);
  return digest;
}

void ModuleFileHashes::hash_ahead(const std::vector<std::string>& paths) {
  struct Ahead {
    std::optional<ModuleFileIdentity> identity;
    std::string digest;
  };
  std::vector<Ahead> done(paths.size());
  // The cache is only read while the threads run.
  run_parallel(paths.size(), platform::usable_processor_count(), [&](std::size_t i) {
    Result<platform::File> file = platform::File::open_read(paths[i]);
    if (!file) return;
    Result<ModuleFileIdentity> before = identity_of(paths[i], *file);
    if (!before || cache_.contains(*before)) return;
    Result<std::string> digest = digest_of(paths[i], *file, *before);
    if (!digest) return;
    done[i] = Ahead{std::move(*before), std::move(*digest)};
  });
  for (Ahead& a : done) {
    if (!a.identity || cache_.contains(*a.identity)) continue;
    files_read_ += 1;
    remember(*a.identity, std::move(a.digest));
  }
}

void ModuleFileHashes::remember(const ModuleFileIdentity& identity, std::string digest) {
  if (cache_.size() >= max_module_hash_entries) cache_.clear();
  cache_.emplace(identity, std::move(digest));
}

}  // namespace kelbrin::runtime
