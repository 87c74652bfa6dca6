// The memo of digests one operation has already verified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "analysis/analysis_image.h"
#include "analysis/file_stamp.h"

namespace kelbrin::analysis {

class FileContents;

/// Digests already verified during one operation, so that one operation
/// reads and hashes each unchanged file, and each section buffer it holds,
/// once however many checks it runs. Files are known by path and file
/// stamp; section buffers whose digest was taken (a section without one
/// needs no recheck) by address, length and that digest, which is
/// sound only while the inputs stay unchanged and alive, so an instance
/// lives for one operation on const inputs and no longer.
///
/// It also keeps the bytes of files it read whole and hashed: a later use
/// of the same file version takes them instead of reading the file again,
/// and a file expected to hold the same digest is proven by comparing it
/// with them, byte for byte, instead of hashing it. Held bytes are an owned
/// buffer, never written while held, so their digest stays their own.
class VerifiedDigests {
 public:
  const std::string* find(const std::filesystem::path& path, const FileStamp& stamp) const;
  void insert(const std::filesystem::path& path, const FileStamp& stamp, std::string sha256);

  /// Remembers `sha256` for the file as `insert` does, and keeps `contents`,
  /// the bytes just read from it and hashed to `sha256`, for the rest of the
  /// operation.
  void hold(const std::filesystem::path& path, const FileStamp& stamp,
            std::shared_ptr<const FileContents> contents, std::string sha256);
  /// The bytes held for this version of the file, if any.
  std::shared_ptr<const FileContents> held_file(const std::filesystem::path& path,
                                                const FileStamp& stamp) const;
  /// A file version this operation knows to hold `sha256` (hashed here or
  /// given by a source that hashed it), if any: its path and stamp.
  std::optional<std::pair<std::filesystem::path, FileStamp>> file_with_digest(std::string_view sha256) const;
  /// Bytes held whose SHA-256 is `sha256`, if any. Whatever is concluded
  /// from them stands only if `held_bytes_intact` says so afterwards.
  std::optional<std::span<const std::uint8_t>> held_bytes(std::string_view sha256) const;
  /// True when bytes are held under `sha256`: an owned buffer still is the
  /// bytes hashed.
  bool held_bytes_intact(std::string_view sha256) const;

  /// Every file digest known: by path and stamp.
  const std::map<std::pair<std::filesystem::path, FileStamp>, std::string>& file_digests() const {
    return digests_;
  }

  bool section_verified(const AnalysisSection& section) const;
  void mark_section_verified(const AnalysisSection& section);

 private:
  std::map<std::pair<std::filesystem::path, FileStamp>, std::string> digests_;
  std::map<std::pair<const std::uint8_t*, std::size_t>, std::string> sections_;
  std::map<std::pair<std::filesystem::path, FileStamp>, std::shared_ptr<const FileContents>> held_;
  struct Held {
    std::filesystem::path path;
    FileStamp stamp;
    std::shared_ptr<const FileContents> contents;
  };
  std::map<std::string, Held, std::less<>> held_by_digest_;
};

}  // namespace kelbrin::analysis
