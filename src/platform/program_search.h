// Finding a program by name the way the system's shell would.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace kelbrin::platform {

/// A name with a path separator is returned as given. Otherwise the first
/// executable regular file of that name in the folders of PATH (Windows:
/// SearchPathW, ".exe" appended when the name has no extension). A name
/// found nowhere fails with the system's "file not found" IO_ERROR.
Result<std::string> find_program(std::string_view name);

}  // namespace kelbrin::platform
