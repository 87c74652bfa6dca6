#include "platform/wide_string_win32_internal.h"

#include "core/text.h"

namespace kelbrin::platform {

// wchar_t is a UTF-16 unit on Windows: the conversion is core/text.h's, the
// one std::filesystem::path uses too (core/utf8_path.h).
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring to_wide(std::string_view s) {
  const std::u16string units = utf8_to_utf16(s);
  return std::wstring(units.begin(), units.end());
}

std::string from_wide(std::wstring_view s) {
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::string from_wide_buffer(const wchar_t* buffer, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && buffer[n] != 0) ++n;
  return from_wide(std::wstring_view(buffer, n));
}

}  // namespace kelbrin::platform
