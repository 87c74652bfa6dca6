// UTF-8 <-> UTF-16 at the Windows API boundary (Windows build only).
// Invalid input is never refused: an unpaired surrogate or a malformed
// UTF-8 sequence becomes U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelbrin::platform {

std::wstring to_wide(std::string_view utf8);
std::string from_wide(std::wstring_view utf16);
/// The UTF-16 text of `utf8` as a path handed to the file API: made
/// absolute and normalised as the system would ("." and ".." resolved, "/"
/// made "\", repeated separators joined), then given the long-path prefix
/// (\\?\C:\x, \\?\UNC\server\share\x), so that any length the file system
/// allows works: the system normalises no prefixed path itself. A path
/// that already has a \\.\ prefix is passed as it is, one with \\?\ with its "/"
/// made "\" (no name holds one), and one the system maps to a device (C:\x\CON) keeps the device's spelling.
std::wstring to_wide_path(std::string_view utf8);
/// The absolute, normalised form the system makes of `utf8` (links in it
/// not resolved), without the long-path prefix; none when it makes none.
std::optional<std::string> full_path_text(std::string_view utf8);
/// The UTF-16 text of a fixed buffer up to its first NUL (or its end).
std::string from_wide_buffer(const wchar_t* buffer, std::size_t capacity);

}  // namespace kelbrin::platform
