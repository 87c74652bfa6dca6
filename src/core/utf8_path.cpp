#include "core/utf8_path.h"

#include <string>

namespace kelbrin {

std::filesystem::path utf8_path(std::string_view text) {
  try {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  } catch (const std::exception&) {
    // Not UTF-8 (Windows refuses to convert it): the bytes as they are.
    return std::filesystem::path(std::string(text));
  }
}

}  // namespace kelbrin
