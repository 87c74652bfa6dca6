// Path text of the system we run on, as UTF-8.
//
// Windows accepts "\" and "/" as separators and has a prefix before the
// root ("C:", "\\server\share", "\\?\C:"); Linux has "/" and no prefix.
// Nothing here touches the file system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelbrin::platform {

/// The separator this system writes: '\\' on Windows, '/' on Linux.
char path_separator();

/// True for a character that separates path components here.
bool is_path_separator(char c);

/// True when `path` does not depend on the current directory.
bool is_absolute_path(std::string_view path);

/// A path split into its root and its components.
struct PathParts {
  std::string root;                     // "/", "C:\", "\\server\share\", "" for a relative path;
                                        // written with this system's separator
  std::vector<std::string> components;  // without empty and "." components
};
PathParts split_path(std::string_view path);

/// `base` and `relative` joined by one separator; an absolute `relative`
/// is returned unchanged.
std::string join_path(std::string_view base, std::string_view relative);

/// The path without its last component; none for a root or a bare name.
std::optional<std::string> parent_path(std::string_view path);

/// The last component ("" when the path ends in a separator or is a root).
std::string_view path_file_name(std::string_view path);

/// The one spelling a path is stored and compared in. Windows: every
/// separator a backslash and the drive letter in upper case ("z:/tmp/h"
/// becomes "Z:\\tmp\\h"); names keep their case. Linux: the path unchanged.
std::string path_spelling(std::string_view path);

/// What makes a path name no file this system can make, although its text
/// is valid.
enum class NameFault : std::uint8_t {
  /// A component is a device name (Windows: CON, PRN, AUX, NUL, COM1-9,
  /// LPT1-9, CONIN$, CONOUT$, in any case, alone or before an extension).
  reserved_device,
  /// The path holds a double quote (Windows), which no name may hold: the
  /// trace of a quoted argument whose final backslash escaped its quote.
  quote,
  /// A component ends in "." or " " (Windows), which the system drops
  /// from the name it makes ("antwort." becomes "antwort"): the file
  /// written would not be the one named.
  trailing_dot_or_space,
};
struct PathNameFault {
  NameFault fault;
  std::string component;  // the faulty component, or the text from the quote on
};

/// The first fault of `path`'s names; none on Linux, where any byte but
/// "/" and NUL may be in a name, and none for a Windows path with a
/// "\\?\" or "\\.\" prefix, which names devices and files verbatim.
std::optional<PathNameFault> path_name_fault(std::string_view path);

}  // namespace kelbrin::platform
