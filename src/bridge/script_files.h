// Bounded reads of the files a script run depends on: the trace file the
// loader writes and every module file it names or a recording names. Only
// regular files are read (a folder, device or pipe named there could block
// or never end), in blocks, and never past their bound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace kelbrin::bridge {

/// Largest trace file read after a run, bytes (64 MiB): one line per loaded
/// module, so far beyond any real module graph.
inline constexpr std::uint64_t max_trace_file_bytes = 64ull * 1024 * 1024;
/// Largest script module file hashed, bytes (256 MiB): JS sources and
/// bundles are far smaller; the bound stops a hostile path naming a device
/// or an endless file.
inline constexpr std::uint64_t max_script_file_bytes = 256ull * 1024 * 1024;

struct FileDigest {
  std::string sha256;  // lower-case hex
  std::uint64_t bytes = 0;
};

/// The SHA-256 of a regular file of at most `limit` bytes, read in blocks.
/// IO_ERROR when it cannot be opened or read, or is not a regular file
/// ("<path>: not a regular file"); SCRIPT_FILE_LIMIT "<path> exceeds <n>
/// bytes" when it is longer.
Result<FileDigest> hash_script_file(std::string_view path,
                                    std::uint64_t limit = max_script_file_bytes);

/// IO_ERROR "<path>: not a regular file" naming the path in details when
/// something other than a regular file is there; a missing file passes.
Result<void> require_regular_script_file(std::string_view path);

/// The whole text of a regular file of at most `limit` bytes; the same errors.
Result<std::string> read_script_file(std::string_view path, std::uint64_t limit);

}  // namespace kelbrin::bridge
