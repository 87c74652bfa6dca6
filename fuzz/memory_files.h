// Files held in memory behind the analysis file interface, for the fuzz
// targets that hand a whole input to code that reads it through files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "analysis/input_file_system.h"

namespace kelbrin::fuzz {

class MemoryFiles final : public analysis::InputFileSystem {
 public:
  void put(const std::filesystem::path& path, analysis::Bytes bytes) {
    files_[path] = {std::move(bytes), ++version_};
  }

  Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) override {
    if (!files_.contains(path)) return missing();
    return path;
  }
  Result<analysis::FileStamp> stamp(const std::filesystem::path& path) override {
    const auto it = files_.find(path);
    if (it == files_.end()) return missing();
    return analysis::FileStamp{it->second.bytes.size(), it->second.version, 0, 0};
  }
  bool is_regular_file(const std::filesystem::path& path) override { return files_.contains(path); }
  Result<analysis::Bytes> read_prefix(const std::filesystem::path& path,
                                      std::uint64_t max_bytes) override {
    const auto it = files_.find(path);
    if (it == files_.end()) return missing();
    const analysis::Bytes& b = it->second.bytes;
    return analysis::Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min<std::uint64_t>(max_bytes, b.size())));
  }

 private:
  static std::unexpected<Error> missing() { return fail("IO_ERROR", "No such file or directory"); }
  struct Entry {
    analysis::Bytes bytes;
    std::uint64_t version = 0;
  };
  std::map<std::filesystem::path, Entry> files_;
  std::uint64_t version_ = 0;
};

}  // namespace kelbrin::fuzz
