// File-system paths from the program's UTF-8 text.
//
// std::filesystem::path reads narrow text in the system's narrow encoding:
// on Windows that is the ANSI code page (the C runtime's, byte for byte in
// its "C" locale), so a UTF-8 name such as "Zähler" would name another file
// ("ZÃ¤hler"). Every path made from text goes through `utf8_path`; the way
// back, `path::string()`, is UTF-8 on both systems.
#pragma once

#include <filesystem>
#include <string_view>

namespace kelbrin {

/// The path that UTF-8 `text` names.
std::filesystem::path utf8_path(std::string_view text);

}  // namespace kelbrin
