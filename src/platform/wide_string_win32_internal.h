// UTF-8 <-> UTF-16 at the Windows API boundary (Windows build only).
// Invalid input is never refused: an unpaired surrogate or a malformed
// UTF-8 sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace kelbrin::platform {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view utf16);
/// The UTF-16 text of a fixed buffer up to its first NUL (or its end).
std::string from_wide_buffer(const wchar_t* buffer, std::size_t capacity);

}  // namespace kelbrin::platform
