// Copies of source files staged ahead of their import.
//
// A command that must know a file's digest before it takes the mutation
// lock (a save learns its executable's digest for the build identity, long
// before the import) stages the file instead of only hashing it: one read
// hashes the bytes it writes into a fresh file of v2/staging, and the memo
// of verified digests learns their digest for the source's identity. The
// import that follows under the lock publishes those very bytes when the
// store lacks them, once the source still shows the identity it had when
// it was read; so the file is read and hashed once per command. The staged
// file is flushed only when it is published, and its write-back starts
// while it is written, so that flush waits little.
//
// A staged copy that is not published is removed when its owner ends.
// Copies are staged before the mutation lock is taken, so each stays marked
// as its writer's while open (platform/marked_temporary.h): a cleanup that
// runs meanwhile leaves it alone, and removes only one a killed command
// left behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/file_stamp.h"
#include "core/error.h"
#include "platform/files.h"
#include "store/store_files.h"
#include "store/verified_digests_fwd.h"

namespace kelbrin::store {

class Store;

/// One staged copy: the staging file, still open for its flush, and the
/// digest of the bytes written to it.
struct StagedFile {
  std::string staging;
  platform::File file;
  FileDigest digest;
};

/// The staged copies of one command; each is published by the import of
/// its source or removed at the end.
class StagedSources {
 public:
  StagedSources() = default;
  StagedSources(const StagedSources&) = delete;
  StagedSources& operator=(const StagedSources&) = delete;
  ~StagedSources();

  /// The digest of the regular file `path`, learnt by staging a copy of it
  /// in `store` (see the header comment) and remembered in `memo`. A file
  /// the memo knows already is not read again and not staged. The errors
  /// of `hash_file_verified`, IO_ERROR.
  Result<FileDigest> stage(const Store& store, std::string_view path, VerifiedDigests& memo);

  /// Hands over the staged copy of the source known as `key` at `stamp`
  /// whose bytes have `digest`: the caller now owns the staging file. None
  /// when that version of the source was not staged with those bytes (a
  /// copy that does not match stays here, to be removed at the end).
  std::optional<StagedFile> take(const std::filesystem::path& key, const analysis::FileStamp& stamp,
                                 const FileDigest& digest);

 private:
  struct Entry {
    std::filesystem::path key;
    analysis::FileStamp stamp;
    StagedFile copy;
  };
  std::vector<Entry> entries_;
};

}  // namespace kelbrin::store
