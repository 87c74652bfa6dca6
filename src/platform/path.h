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

/// The naming rules a path is checked against.
enum class PathRules : std::uint8_t { posix, windows };
/// The rules of the system we run on.
PathRules native_path_rules();

/// What makes a path name no file this system can make, although its text
/// is valid.
enum class NameFault : std::uint8_t {
  /// A component is a device name (Windows: CON, PRN, AUX, NUL, COM1-9,
  /// LPT1-9, CONIN$, CONOUT$, in any case, alone, before an extension or
  /// before a colon), also after a "\\.\" or "\\?\" prefix.
  reserved_device,
  /// A "\\.\" or "\\?\" prefix before something other than a drive or
  /// "UNC" (Windows): a device or system object, never a file.
  device_namespace,
  /// The path holds a double quote (Windows), which no name may hold: the
  /// trace of a quoted argument whose final backslash escaped its quote.
  quote,
  /// The path begins with a space (Windows): the trace of a quoting slip,
  /// which would make a drive or share a relative folder (" C:").
  leading_space,
  /// A component holds a colon (Windows, the drive's aside): "name:stream"
  /// names a hidden stream of the file "name", not a file of its own.
  stream,
  /// A component ends in "." or " " (Windows), which the system drops
  /// from the name it makes or opens ("antwort." becomes "antwort"): the
  /// file used would not be the one named.
  trailing_dot_or_space,
};
struct PathNameFault {
  NameFault fault;
  std::string component;  // the faulty component, the prefix, or the text from the quote on
};

/// The first fault of `path`'s names under `rules`: none under posix rules,
/// where any byte but "/" and NUL may be in a name. Under Windows rules a
/// path with a "\\?\" prefix before a drive or share keeps its names
/// verbatim: only a stream counts there.
std::optional<PathNameFault> path_name_fault(std::string_view path, PathRules rules);
/// `path_name_fault` under this system's rules.
std::optional<PathNameFault> path_name_fault(std::string_view path);

}  // namespace kelbrin::platform
