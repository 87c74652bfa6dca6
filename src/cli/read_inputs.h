// The files one command has read, by identity (volume and file index), so
// that no output of the command replaces one of them, however its path was
// spelled or found (an option, a positional item, a workspace folder, a
// link). Only regular files are kept; the list lives for one command.
#pragma once

#include "platform/files.h"

namespace kelbrin::cli {

/// Forgets every file noted so far (the start of a command).
void forget_read_inputs();
/// Notes the open file as read when `path` names a regular file.
void note_read_input(const platform::File& file, std::string_view path);
/// True when `path` exists and is one of the files noted.
bool is_read_input(std::string_view path);

}  // namespace kelbrin::cli
