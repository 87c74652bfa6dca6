// The temporaries a killed command leaves behind: their names, the claims
// through which commands writing outside the store announce theirs, and the
// sweep that counts and removes them.
//
// Every writer marks its temporary while it lives (platform/
// marked_temporary.h). The sweep runs under the mutation lock, but a staged
// copy is written before its command takes that lock, and exports of
// bundles take none; so the sweep never goes by the lock alone: it takes
// only what no live writer marks.
//
// Inside the store, a sweep looks at:
//   "." + name + "-" + UUID + ".tmp"  siblings of published files, in the
//                                     home, assets, assets/sha256,
//                                     assets/references, assets/closures,
//                                     v2 and its document folders
//   v2/cache/.checked-digests-<uuid>.tmp  left by earlier versions
//   v2/staging/<uuid>.tmp             staged copies of imports
//   v2/staging/<uuid>.gz              payloads being encoded
// Outside, beside a destination:
//   ".decode-<uuid>.tmp"              a materialization's decoded file
//   ".kelbrin-export-<uuid>"          an export's folder
// A command that writes one of the outside temporaries first writes a
// claim, v2/staging/<uuid>.claim with the same UUID, marked while the
// command lives, holding the absolute path of its temporary (UTF-8 bytes,
// nothing else); it removes the claim once its temporary is gone. A sweep
// removes what an unmarked claim names only when the last name of that
// path is exactly the kind's prefix, the claim's UUID and the kind's
// suffix, and no link lies on the way; the claim itself goes in any case.
// The damaged indexes v2/cache keeps aside are no temporaries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/marked_temporary.h"

namespace kelbrin::store {

class Store;
class LockToken;

/// Names of the temporaries outside the store: prefix, UUID, suffix.
inline constexpr std::string_view decoded_file_prefix = ".decode-";
inline constexpr std::string_view decoded_file_suffix = ".tmp";
inline constexpr std::string_view export_folder_prefix = ".kelbrin-export-";
/// Names in v2/staging: a UUID and one of these.
inline constexpr std::string_view staged_copy_suffix = ".tmp";
inline constexpr std::string_view encoding_suffix = ".gz";
inline constexpr std::string_view claim_suffix = ".claim";
/// Longest claim a sweep reads, bytes (64 KiB): it holds one path, and no
/// system allows one that long; a longer claim names nothing.
inline constexpr std::uint64_t claim_limit_bytes = 65536;

enum class OutsideKind : std::uint8_t { decoded_file, export_folder };

/// A claim on a temporary file or folder outside the store (header
/// comment). The caller creates the temporary at `path()` and removes it;
/// the claim goes when this value does.
class OutsideTemporary {
 public:
  /// Writes the claim for a new temporary of `kind` in `folder`; none is
  /// written in a home that may not be written or whose disk is full (the
  /// temporary is not claimed then). IO_ERROR.
  static Result<OutsideTemporary> claim(const Store& store, std::string_view folder, OutsideKind kind);

  OutsideTemporary(OutsideTemporary&& other) noexcept;
  OutsideTemporary& operator=(OutsideTemporary&&) = delete;
  ~OutsideTemporary();

  /// The absolute path of the temporary.
  const std::string& path() const { return path_; }

 private:
  OutsideTemporary(platform::MarkedTemporary claim, std::string path)
      : claim_(std::move(claim)), path_(std::move(path)) {}
  platform::MarkedTemporary claim_;
  std::string path_;
};

/// Leftover temporaries: each file or folder counts once (a claim and what
/// it names count as two), with every byte in it.
struct TemporaryUsage {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const TemporaryUsage&, const TemporaryUsage&) = default;
};

/// What a sweep would remove now. The caller holds the mutation lock.
Result<TemporaryUsage> measure_leftover_temporaries(const Store& store);
/// Removes the leftovers and tells what went. A removal that fails ends
/// the sweep with its error; earlier removals stay done.
Result<TemporaryUsage> remove_leftover_temporaries(const Store& store, const LockToken& lock);

}  // namespace kelbrin::store
