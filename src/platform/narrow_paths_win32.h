// Included first in every source file of the program in the Windows build
// (kelbrin_no_narrow_paths, cmake/kelbrin_area.cmake): there a
// std::filesystem::path made from narrow text does not compile.
//
// On Windows the standard library reads a narrow (char) string given to
// std::filesystem::path in the ANSI code page, byte by byte, not as UTF-8:
// "Zähler" would name "ZÃ¤hler", and the path's UTF-8 text, read back as a
// narrow string once more, names yet another file. The program's text is
// UTF-8, so a path is made with `utf8_path` (core/utf8_path.h) and read with
// `path_utf8`, both through one UTF-16 conversion (core/text.h). The GNU
// library makes every path from narrow text through one function template,
// deleted here for char, so each place that asks for it fails to compile
// at its own line ("required from here").
#pragma once

#include <filesystem>

template <>
auto std::filesystem::path::_S_convert<char>(const char*, const char*) = delete;
