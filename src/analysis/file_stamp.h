// What tells one version of a file from another within a run.
#pragma once

#include <compare>
#include <cstdint>

namespace kelbrin::platform {
struct FileIdentity;
}

namespace kelbrin::analysis {

/// What identifies one version of a file within a run: two equal stamps
/// of the same path mean the same bytes (the version is a change counter
/// or modification time, the id a device/inode pair or file index).
struct FileStamp {
  std::uint64_t length = 0;
  std::uint64_t version = 0;
  std::uint64_t id_high = 0;
  std::uint64_t id_low = 0;
  friend auto operator<=>(const FileStamp&, const FileStamp&) = default;
};

/// The stamp of an open file's identity: length, last write, volume and
/// file index. Every memo of verified digests keys files by this stamp.
FileStamp stamp_of(const platform::FileIdentity& identity);

}  // namespace kelbrin::analysis
