// Private scratch folders: a new folder with a random name in the system's
// temporary directory, removed with everything in it when its owner ends.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace kelbrin::platform {

/// The system's temporary directory ($TMPDIR or /tmp; GetTempPathW).
Result<std::string> system_temporary_directory();

/// Removes a file or a folder with all it holds; links are removed, never
/// followed. A path that does not exist is no error.
Result<void> remove_tree(std::string_view path);

/// A folder only its owner may open (a name that exists already is never
/// reused); removed (best effort) on destruction, links never followed.
class TemporaryFolder {
 public:
  /// Creates "<temporary directory>/<prefix><random uuid>", owner-only. IO_ERROR.
  static Result<TemporaryFolder> create(std::string_view prefix);

  TemporaryFolder(TemporaryFolder&& other) noexcept;
  TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  const std::string& path() const { return path_; }

 private:
  explicit TemporaryFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;  // empty once moved from
};

}  // namespace kelbrin::platform
