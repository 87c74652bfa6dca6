// Included first in every source file of the Windows build (CMake's
// kelbrin_area): a std::filesystem::path made from narrow text does not
// compile there.
//
// On Windows the standard library reads a narrow (char) string given to
// std::filesystem::path in the ANSI code page, byte by byte, not as UTF-8:
// "Zähler" would name "ZÃ¤hler", and the path's UTF-8 text, read back as a
// narrow string once more, names yet another file. The program's text is
// UTF-8, so a path is made with `utf8_path` (core/utf8_path.h) and read with
// `utf8_path_text`: char8_t text, which the library converts as UTF-8. The
// narrow conversion is deleted here, so each place that asks for it fails
// to compile at its own line ("required from here").
#pragma once

#include <filesystem>

template <>
auto std::filesystem::path::_S_convert<char>(const char*, const char*) = delete;
