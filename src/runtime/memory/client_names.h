// The game client is recognised by the file name of its executable alone:
// one of ten names, compared with ASCII letters folded to lower case and
// nothing else folded, trimmed or split off.
#pragma once

#include <string_view>

namespace kelbrin::runtime {

bool is_client_executable_name(std::string_view name);

}  // namespace kelbrin::runtime
