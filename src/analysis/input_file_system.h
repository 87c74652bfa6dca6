// The file access analysis inputs need, behind one small interface.
//
// The analysis area never includes an operating-system header: the real
// implementation lives in the platform layer, tests use an in-memory one.
// Paths are taken and returned as `std::filesystem::path` values; texts for
// messages come from `path_display_text`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "analysis/analysis_image.h"
#include "core/error.h"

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

class InputFileSystem {
 public:
  virtual ~InputFileSystem() = default;

  /// The absolute, final path of an existing file; IO_ERROR otherwise.
  virtual Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) = 0;
  /// The file's metadata (links followed); IO_ERROR when it cannot be read.
  virtual Result<FileStamp> stamp(const std::filesystem::path& path) = 0;
  /// True for an existing file that is not a directory (links followed).
  virtual bool is_regular_file(const std::filesystem::path& path) = 0;
  /// Reads from the start of the file until its end or until `max_bytes`
  /// bytes are held, whichever comes first; never more than `max_bytes`.
  virtual Result<Bytes> read_prefix(const std::filesystem::path& path, std::uint64_t max_bytes) = 0;
};

/// The path as text, invalid characters replaced.
std::string path_display_text(const std::filesystem::path& path);

/// The real file system, through the platform layer.
class PlatformInputFiles final : public InputFileSystem {
 public:
  Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) override;
  Result<FileStamp> stamp(const std::filesystem::path& path) override;
  bool is_regular_file(const std::filesystem::path& path) override;
  Result<Bytes> read_prefix(const std::filesystem::path& path, std::uint64_t max_bytes) override;
};

}  // namespace kelbrin::analysis
