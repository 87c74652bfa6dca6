// Temporary files that tell a live writer from a killed one.
//
// A command killed while it writes a temporary file leaves the file behind.
// Every writer of a temporary therefore marks it (FileLock::mark_in_use)
// from the moment it exists until it is published or removed, and a sweep
// removes only files whose mark it can take without waiting, holding the
// mark while it removes them. The system drops a killed writer's mark with
// its process, so whatever a sweep can take was left by a command that
// ended.
//
// A sweep may take a file in the instant between its creation and its
// mark. The writer, once it holds its mark, checks that its name still
// leads to its file, and otherwise starts again under a new name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/files.h"

namespace kelbrin::platform {

/// New names a writer tries when sweeps keep removing its fresh temporary
/// before it is marked, count: one sweep can take it at most once, so a
/// second try already means sweeps running back to back.
inline constexpr unsigned marked_temporary_attempts = 8;

namespace error_code {
/// Every attempt of `create_marked_temporary` lost its file to a sweep.
inline constexpr std::string_view temporary_file_swept = "TEMPORARY_FILE_SWEPT";
}  // namespace error_code

struct MarkedTemporary {
  std::string path;
  std::string uuid;  // the random part of the name
  File file;         // open for writing and marked; closing it drops the mark
};

/// Creates "<folder>/<prefix><uuid><suffix>" with a fresh random version-4
/// UUID (create-new, full sharing) and marks it as this process's.
/// IO_ERROR; TEMPORARY_FILE_SWEPT after `marked_temporary_attempts` names
/// lost to sweeps.
Result<MarkedTemporary> create_marked_temporary(std::string_view folder, std::string_view prefix,
                                                std::string_view suffix);

/// A sweep of the regular file at `path`: its length when no live writer
/// marks it, and with `remove` the file removed while the sweep holds its
/// mark; none when a writer marks it or the path names no regular file.
/// IO_ERROR.
Result<std::optional<std::uint64_t>> sweep_unmarked_file(std::string_view path, bool remove);

}  // namespace kelbrin::platform
