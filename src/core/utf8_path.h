// File-system paths to and from the program's UTF-8 text: the one place
// where text becomes a std::filesystem::path and back.
//
// A path holds the system's own text: bytes on Linux, UTF-16 on Windows.
// Made from narrow text, std::filesystem::path reads it in the system's
// narrow encoding, which on Windows is the ANSI code page, byte by byte: a
// UTF-8 name such as "Zähler" would name another file ("ZÃ¤hler"), and each
// further round trip through narrow text garbles it once more. So a path is
// made from text with `utf8_path` and read back with `path_utf8`, both
// through the UTF-16 conversion of core/text.h on Windows (the platform
// layer's wide text uses the same one); the Windows build refuses to compile
// a narrow conversion (platform/narrow_paths_win32.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelbrin {

/// The path that UTF-8 `text` names. On Windows ill-formed UTF-8 becomes
/// U+FFFD (no file name holds it); on Linux the bytes are the name.
std::filesystem::path utf8_path(std::string_view text);

/// The UTF-8 text of `path`. On Windows an unpaired surrogate (which a file
/// name may hold) becomes U+FFFD; on Linux the name's bytes are returned.
std::string path_utf8(const std::filesystem::path& path);

}  // namespace kelbrin
