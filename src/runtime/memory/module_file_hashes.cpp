#include "runtime/memory/module_file_hashes.h"

#include "core/sha256.h"
#include "core/text.h"
#include "platform/files.h"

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
  // Streamed in blocks: the digest is the same as of the whole file read at
  // once, without holding a large module in memory.
  files_read_ += 1;
  KELBRIN_TRY(std::string digest, sha256_hex_of_stream([&](std::span<char> buffer) {
                return file.read(std::as_writable_bytes(buffer));
              }));
  KELBRIN_TRY(const ModuleFileIdentity after, identity_of(path, file));
  if (after != before)
    return fail(error_code::module_file_changed, std::string(module_hash_message::file_changed));
  if (cache_.size() >= max_module_hash_entries) cache_.clear();
  cache_.emplace(before, digest);
  return digest;
}

}  // namespace kelbrin::runtime
