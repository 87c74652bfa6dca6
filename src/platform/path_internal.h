// Windows path text as the path files of both systems parse it.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelbrin::platform {

/// Length of the prefix and root of a Windows path: "C:\", "C:", "\",
/// "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\", "\\.\NUL".
std::size_t windows_root_length(std::string_view path);

}  // namespace kelbrin::platform
