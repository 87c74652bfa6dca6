// "file:" URLs of absolute paths, by the URL standard's rules for file
// paths: "/a b/c.mjs" becomes "file:///a%20b/c.mjs"; "C:\pkg\x.mjs" and its
// extended-length form "\\?\C:\pkg\x.mjs" become "file:///C:/pkg/x.mjs";
// a UNC path "\\server\share\x" becomes "file://server/share/x".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelbrin::bridge {

/// None when the path is not absolute in either system's form.
std::optional<std::string> file_url_of_path(std::string_view path);

}  // namespace kelbrin::bridge
