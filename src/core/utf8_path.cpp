#include "core/utf8_path.h"

#include <type_traits>

#include "core/text.h"

namespace kelbrin {
namespace {

// The path's own text: UTF-16 units in wchar_t on Windows, bytes (UTF-8 by
// convention) on Linux. Templates, so that only the system's arm is compiled.
template <class Native>
std::filesystem::path path_of_utf8(std::string_view text) {
  if constexpr (std::is_same_v<Native, wchar_t>) {
    static_assert(sizeof(Native) == sizeof(char16_t));
    const std::u16string units = utf8_to_utf16(text);
    return std::filesystem::path(std::basic_string<Native>(units.begin(), units.end()));
  } else {
    return std::filesystem::path(std::basic_string<Native>(text.begin(), text.end()));
  }
}

template <class Native>
std::string utf8_of_native(const std::basic_string<Native>& native) {
  if constexpr (std::is_same_v<Native, wchar_t>) {
    return utf16_to_utf8_lossy(
        std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
  } else {
    return std::string(native.begin(), native.end());
  }
}

}  // namespace

std::filesystem::path utf8_path(std::string_view text) {
  return path_of_utf8<std::filesystem::path::value_type>(text);
}

std::string path_utf8(const std::filesystem::path& path) { return utf8_of_native(path.native()); }

}  // namespace kelbrin
