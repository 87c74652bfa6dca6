#include "analysis/verified_digests.h"
#include "core/utf8_path.h"

#include "analysis/input_file_system.h"
#include "platform/files.h"

namespace kelbrin::analysis {

FileStamp stamp_of(const platform::FileIdentity& identity) {
  return FileStamp{identity.size, identity.last_write_time, identity.volume_serial,
                   identity.file_index};
}

const std::string* VerifiedDigests::find(const std::filesystem::path& path,
                                         const FileStamp& stamp) const {
  const auto it = digests_.find({path, stamp});
  return it == digests_.end() ? nullptr : &it->second;
}

void VerifiedDigests::insert(const std::filesystem::path& path, const FileStamp& stamp,
                             std::string sha256) {
  digests_[{path, stamp}] = std::move(sha256);
}

void VerifiedDigests::hold(const std::filesystem::path& path, const FileStamp& stamp,
                           std::shared_ptr<const FileContents> contents, std::string sha256) {
  if (contents) {
    held_[{path, stamp}] = contents;
    held_by_digest_.insert_or_assign(sha256, Held{path, stamp, std::move(contents)});
  }
  insert(path, stamp, std::move(sha256));
}

std::shared_ptr<const FileContents> VerifiedDigests::held_file(const std::filesystem::path& path,
                                                               const FileStamp& stamp) const {
  const auto it = held_.find({path, stamp});
  return it == held_.end() ? nullptr : it->second;
}

std::optional<std::pair<std::filesystem::path, FileStamp>> VerifiedDigests::file_with_digest(
    std::string_view sha256) const {
  for (const auto& [file, digest] : digests_) {
    if (digest == sha256) return file;
  }
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> VerifiedDigests::held_bytes(std::string_view sha256) const {
  const auto it = held_by_digest_.find(sha256);
  if (it == held_by_digest_.end()) return std::nullopt;
  return it->second.contents->bytes();
}

bool VerifiedDigests::held_bytes_intact(std::string_view sha256) const {
  // Held bytes are an owned copy, never written while held.
  return held_by_digest_.contains(sha256);
}

bool VerifiedDigests::section_verified(const AnalysisSection& section) const {
  if (!section.sha256_taken()) return false;
  const auto it = sections_.find({section.bytes().data(), section.bytes().size()});
  return it != sections_.end() && it->second == section.sha256();
}

void VerifiedDigests::mark_section_verified(const AnalysisSection& section) {
  // A section without a digest needs no recheck; asking for one here would
  // take it for nothing.
  if (!section.sha256_taken()) return;
  sections_[{section.bytes().data(), section.bytes().size()}] = section.sha256();
}

}  // namespace kelbrin::analysis
