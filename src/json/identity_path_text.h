// Whether two path texts name the same file, whatever the system: the
// comparison used to find an input by the path it was given as.
#pragma once

#include <string_view>

namespace kelbrin {

/// True when two paths name the same file by their text: byte-equal, or
/// equal component by component, where `/` and `\` both separate, repeated
/// and trailing separators do not count, "." is dropped except at the start
/// of a relative path, ".." stays, and only a drive letter ignores case.
bool same_path_text(std::string_view a, std::string_view b);

}  // namespace kelbrin
