#include "analysis/verified_digests.h"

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
