// The home's record of file digests that earlier commands checked.
//
// A command that hashed a file leaves its digest here, keyed by the file's
// absolute path and stamp (length, last write time, volume and file index)
// with its change time, and the time the command began. A later command
// takes the digest instead of reading the file again while the file shows
// that very stamp and change time, as a version-control index does: a
// rewrite changes the last write time, and one that sets it back changes
// the change time, which no caller can set. A write that lands in the same
// tick of the file system's clock as the check could leave the stamp as it
// was; so an entry whose last write time is not older than its check time
// is "racily clean" and never used: the file is hashed again, and the new
// check, begun later, settles it. A file's check time is the time the
// command began (before it read any file) less `check_clock_lag_filetime`,
// truncated down to the resolution of the times its volume keeps (2 s on
// FAT and on volumes of unknown kind, 100 ns on NTFS or ext4): no write
// after the check can leave a last write time older than that. A file
// changed since its check time is not recorded at all.
//
// File: v2/cache/checked-digests, UTF-8 text. The first line is
// `checked_digests_header`; each further line one entry,
//   <sha256> <length> <last write> <volume> <file index> <change> <check time> <path>
// the numbers in decimal (times as FILETIME: 100 ns since 1601), the path
// to the end of the line. It is a cache: anything malformed makes the whole
// file count as empty, a path with a line break is never recorded, and the
// file is replaced whole (temporary sibling, then rename), keeping at most
// `max_checked_digests` entries, the latest checks first. A command that
// cannot read or write it works as if it were empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/file_stamp.h"
#include "core/error.h"
#include "store/verified_digests_fwd.h"

namespace kelbrin::store {

/// The record's place in the home (its folder is made with the store).
inline constexpr std::string_view checked_digests_file = "v2/cache/checked-digests";
/// Its first line: names the format and its version.
inline constexpr std::string_view checked_digests_header = "kelbrin checked digests 1";
/// Entries kept, at most: the files of many builds at once, while the
/// record stays small enough (about 200 KiB) to read whole in every command.
inline constexpr std::size_t max_checked_digests = 1024;
/// Largest record read, bytes: room for `max_checked_digests` entries with
/// long paths; a longer file counts as empty.
inline constexpr std::uint64_t max_checked_digests_bytes = std::uint64_t{4} << 20;
/// How far behind our clock a file system's clock may be when it stamps a
/// write, in FILETIME units (50 ms): file times come from the system's
/// coarse clock, one timer tick (at most 15.6 ms) behind.
inline constexpr std::uint64_t check_clock_lag_filetime = 500'000;

struct CheckedDigest {
  std::filesystem::path path;  // absolute
  analysis::FileStamp stamp;
  std::uint64_t change_time = 0;  // FILETIME; 0 where not reported
  std::string sha256;          // lower-case hexadecimal
  std::uint64_t checked_at = 0;  // FILETIME, truncated to the tick
  friend bool operator==(const CheckedDigest&, const CheckedDigest&) = default;
};

/// Now, as FILETIME: the time a command begins its checks.
std::uint64_t check_time_now();

/// The check time of the file at `path` (absolute) for a command that
/// began its checks at `began`: `began` less `check_clock_lag_filetime`,
/// truncated down to the resolution of the file's volume.
std::uint64_t check_time_of(const std::filesystem::path& path, std::uint64_t began);

/// True when the entry may not be trusted: the file's last write is not
/// older than the check.
bool racily_clean(const CheckedDigest& entry);

/// The record's text, and the entries read back from it (none for any
/// malformed text).
std::string checked_digests_text(const std::vector<CheckedDigest>& entries);
std::vector<CheckedDigest> parse_checked_digests(std::string_view text);

/// Which entries a command wants: those of these files (absolute paths)
/// and those of these digests, and every other file of their digests (the
/// stored copies).
struct DigestSelection {
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> digests;
};

/// The selected entries of the record in the home at `home` that may be
/// trusted now: not racily clean, and the file shows the recorded length,
/// last write and change time.
std::vector<CheckedDigest> trusted_checked_digests(std::string_view home, const DigestSelection& select);
/// The same, known to `memo` from here on (which takes a file from them
/// only while it shows the stamp).
std::vector<CheckedDigest> load_checked_digests(std::string_view home, const DigestSelection& select,
                                                VerifiedDigests& memo);

/// Records in the home at `home` every file digest of `memo` with an
/// absolute path that `known` lacks and whose file has not changed since
/// its check time (of `began`, taken before the command read any file);
/// `known`'s entries keep their check times, and the record's other
/// entries stay. Writes nothing when there is nothing new.
Result<void> record_checked_digests(std::string_view home, const VerifiedDigests& memo,
                                    const std::vector<CheckedDigest>& known, std::uint64_t began);

/// The record as one command uses it: begun before the command reads any
/// file, loaded into the command's memo as the command learns which files
/// it reads, and left with what the memo learnt once the command is done.
class HomeCheckedDigests {
 public:
  HomeCheckedDigests(std::string home, VerifiedDigests& memo)
      : home_(std::move(home)), memo_(&memo), began_(check_time_now()) {}

  /// `load_checked_digests` of `select`; may be called again.
  void load(const DigestSelection& select);
  /// `record_checked_digests` of what the memo knows now.
  Result<void> record() const;

 private:
  std::string home_;
  VerifiedDigests* memo_;
  std::uint64_t began_;
  std::vector<CheckedDigest> known_;
};

}  // namespace kelbrin::store
