// Path checks and path texts the store's files share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/utf8_path.h"
#include "platform/files.h"
#include "platform/path.h"

namespace kelbrin::store {

/// Whether anything exists at `path`, symbolic links followed.
inline Result<bool> path_exists(std::string_view path) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  return attributes.has_value();
}

/// The UTF-8 text of a filesystem path.
inline std::string utf8_path_text(const std::filesystem::path& path) { return path_utf8(path); }

/// A '/'-separated relative path with the platform's separator.
inline std::string native_separators(std::string_view relative) {
  std::string text(relative);
  for (char& c : text) {
    if (c == '/') c = platform::path_separator();
  }
  return text;
}

}  // namespace kelbrin::store
