// The packaged skill's source folder, and the words of its texts.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace kelbrin::e2e {

inline const std::filesystem::path skill_root = std::filesystem::path(KELBRIN_SOURCE_DIR) / "skills" / "kelbrin";

/// `text` split at white space.
inline std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace kelbrin::e2e
