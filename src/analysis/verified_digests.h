// The memo of digests one operation has already verified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "analysis/analysis_image.h"
#include "analysis/file_stamp.h"

namespace kelbrin::analysis {

/// Digests already verified during one operation, so that one operation
/// reads and hashes each unchanged file, and each section buffer it holds,
/// once however many checks it runs. Files are known by path and file
/// stamp; section buffers whose digest was taken (a section without one
/// needs no recheck) by address, length and that digest, which is
/// sound only while the inputs stay unchanged and alive, so an instance
/// lives for one operation on const inputs and no longer.
class VerifiedDigests {
 public:
  const std::string* find(const std::filesystem::path& path, const FileStamp& stamp) const;
  void insert(const std::filesystem::path& path, const FileStamp& stamp, std::string sha256);

  bool section_verified(const AnalysisSection& section) const;
  void mark_section_verified(const AnalysisSection& section);

 private:
  std::map<std::pair<std::filesystem::path, FileStamp>, std::string> digests_;
  std::map<std::pair<const std::uint8_t*, std::size_t>, std::string> sections_;
};

}  // namespace kelbrin::analysis
