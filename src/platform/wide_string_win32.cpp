#include "platform/wide_string_win32_internal.h"

#include <windows.h>

#include <optional>

#include "core/text.h"

namespace kelbrin::platform {

// wchar_t is a UTF-16 unit on Windows: the conversion is core/text.h's, the
// one std::filesystem::path uses too (core/utf8_path.h).
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring to_wide(std::string_view s) {
  const std::u16string units = utf8_to_utf16(s);
  return std::wstring(units.begin(), units.end());
}

namespace {

bool has_prefix(std::wstring_view path, std::wstring_view prefix) {
  return path.size() >= prefix.size() && path.substr(0, prefix.size()) == prefix;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The absolute, normalised form the system would make of `path`
// (GetFullPathNameW); none when it makes none.
std::optional<std::wstring> full_path(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

}  // namespace

std::wstring to_wide_path(std::string_view utf8) {
  std::wstring wide = to_wide(utf8);
  if (wide.size() >= 4 && is_separator(wide[0]) && is_separator(wide[1]) && (wide[2] == L'?' || wide[2] == L'.') &&
      is_separator(wide[3])) {
    // The system takes a \\?\ path verbatim, where "/" would be part of a
    // name; no name can hold one, so it is the separator the user meant.
    if (wide[2] == L'?')
      for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
  }
  std::optional<std::wstring> full = full_path(wide);
  if (!full) return wide;
  // C:\x
  if (full->size() >= 3 && (*full)[1] == L':' && (*full)[2] == L'\\') return L"\\\\?\\" + *full;
  // \\server\share\x; \\.\CON and other device paths stay as they are.
  if (has_prefix(*full, L"\\\\") && !has_prefix(*full, L"\\\\.\\") && !has_prefix(*full, L"\\\\?\\"))
    return L"\\\\?\\UNC\\" + full->substr(2);
  return *full;
}

std::optional<std::string> full_path_text(std::string_view utf8) {
  std::optional<std::wstring> full = full_path(to_wide(utf8));
  if (!full) return std::nullopt;
  return from_wide(*full);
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
