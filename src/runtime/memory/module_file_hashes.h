// SHA-256 of module files, cached by file identity.
//
// A file is identified through its open handle by the path as opened (ASCII
// letters lower-cased), its volume, index, size, creation and last write
// times. A cached identity answers without reading the file again; a new
// one is hashed and its identity taken again afterwards: a file that
// changed while it was hashed fails with MODULE_FILE_CHANGED and is not
// cached. The cache holds at most `max_module_hash_entries` entries and is
// emptied when it would grow past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error.h"

namespace kelbrin::platform {
struct FileIdentity;
}

namespace kelbrin::runtime {

/// Module file hashes one live source keeps at most.
inline constexpr std::size_t max_module_hash_entries = 1024;

namespace error_code {
inline constexpr std::string_view module_file_changed = "MODULE_FILE_CHANGED";
}  // namespace error_code

namespace module_hash_message {
inline constexpr std::string_view file_changed = "module file changed while hashing";
}  // namespace module_hash_message

struct ModuleFileIdentity {
  std::string path;  // as opened, ASCII lower-cased
  std::uint32_t volume_serial = 0;
  std::uint64_t file_index = 0;
  std::uint64_t size = 0;
  std::uint64_t creation_time = 0;
  std::uint64_t last_write_time = 0;
  friend auto operator<=>(const ModuleFileIdentity&, const ModuleFileIdentity&) = default;
};

class ModuleFileHashes {
 public:
  /// The lower-case SHA-256 text of the file: IO_ERROR,
  /// MODULE_FILE_IDENTITY_FAILED or MODULE_FILE_CHANGED on failure.
  Result<std::string> hash(std::string_view path);

  /// Hashes, on several threads, the files of `paths` whose current version
  /// is not cached yet, and caches them: a warm-up for `hash` calls to come.
  /// A file that cannot be hashed is left out; its `hash` meets the failure
  /// again and reports it.
  void hash_ahead(const std::vector<std::string>& paths);

  /// The digest cached for the file `path` named (as it was opened) while
  /// it had `identity`; none when that version was not hashed here.
  const std::string* known(std::string_view path, const platform::FileIdentity& identity) const;

  std::size_t size() const { return cache_.size(); }
  /// Files whose bytes were read so far (cache misses).
  std::uint64_t files_read() const { return files_read_; }

 private:
  void remember(const ModuleFileIdentity& identity, std::string digest);

  std::map<ModuleFileIdentity, std::string> cache_;
  std::uint64_t files_read_ = 0;
};

}  // namespace kelbrin::runtime
