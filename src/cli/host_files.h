// The few operating-system services the command line needs for files,
// standard input, the environment and the clock, behind one seam.
//
// Served by the platform layer: a replaced file is flushed to the disk and
// moved into place with a folder sync, so an interruption never leaves a
// half file at the target.
#pragma once

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/error.h"

namespace kelbrin::cli::host {

Result<std::filesystem::path> current_directory();
/// True when the path's metadata can be read (links followed).
bool exists(const std::filesystem::path& path);
/// Size of the file as its metadata reports it.
Result<std::uint64_t> file_size(const std::filesystem::path& path);
/// The canonical form of an existing path.
Result<std::filesystem::path> canonical(const std::filesystem::path& path);
Result<void> create_directories(const std::filesystem::path& path);

/// Reads the file from its start, never more than `max_bytes`.
Result<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);
/// Reads standard input to its end, never more than `max_bytes`.
Result<std::string> read_stdin_prefix(std::size_t max_bytes);

/// Writes `bytes` to a new temporary sibling of `path` (a short name of
/// fixed length), flushes and closes it, then moves it into place: over an
/// existing file when `overwrite`, otherwise only when nothing is at `path`
/// yet (the file-exists error otherwise, and the existing file is
/// untouched). The temporary file is removed on every failure. With
/// `overwrite`, a link replaces the file it names and stays a link, also
/// when that file does not exist yet (it is made through the link first,
/// and removed again should the write fail); an existing device, FIFO or
/// socket is written in place, never replaced.
Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes,
                          bool overwrite);

/// Writes bytes to the file being made, in order.
using WriteBytes = std::function<Result<void>(std::span<const std::byte>)>;
/// Produces a file's bytes through the writer it is given; its error ends
/// the write.
using ProduceBytes = std::function<Result<void>(const WriteBytes&)>;
/// `replace_file` with bytes that `produce` writes piece by piece; when it
/// fails, the temporary file is removed and nothing is moved into place.
Result<void> replace_file_with(const std::filesystem::path& path, bool overwrite,
                               const ProduceBytes& produce);

/// Full path of the running executable.
Result<std::filesystem::path> executable_path();
std::optional<std::string> environment(const char* name);
/// Milliseconds since 1970-01-01 UTC; 0 for a clock before it.
std::uint64_t unix_millis_now();

}  // namespace kelbrin::cli::host
