// Whole-file reads of analysis evidence, bounded at 512 MiB.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/analysis_image.h"
#include "analysis/input_file_system.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Largest file read as analysis evidence, in bytes (512 MiB): bounds the
/// memory of every executable, DLL, section file and manifest loaded.
inline constexpr std::uint64_t max_input_file_bytes = 512ull * 1024 * 1024;

namespace error_code {
inline constexpr std::string_view input_limit = "INPUT_LIMIT";
}
inline constexpr std::string_view input_file_limit_message = "input exceeds 512 MiB";

/// The file's complete bytes. A length above the limit in the metadata is
/// INPUT_LIMIT before any byte is read; the read itself stops at the limit
/// plus one byte, so a file that grew after the metadata was taken is
/// INPUT_LIMIT too, never read further. Metadata and read failures are
/// IO_ERROR.
Result<Bytes> read_file_limited(InputFileSystem& files, const std::filesystem::path& path);

/// The same bound and errors, the bytes read once into memory of their own
/// (hashed as they are read where the file system does so); INPUT_CHANGED
/// for a file written meanwhile.
Result<FileContents> read_file_contents_limited(InputFileSystem& files,
                                                const std::filesystem::path& path);

/// `read_file_contents_limited`, except that bytes the file system's memo
/// holds for this version of the file (read and hashed earlier in this
/// operation) are shared instead of read again; bytes it reads and hashes
/// are held so for the rest of the operation.
Result<std::shared_ptr<const FileContents>> read_held_file_contents(InputFileSystem& files,
                                                                   const std::filesystem::path& path);

/// The SHA-256 text of `contents`, read from `path`: taken from the file
/// system's memo of this operation when the same path and stamp were
/// hashed there already, else computed (timed) and remembered. IO_ERROR
/// when the file lost bytes while they were hashed.
Result<std::string> file_contents_digest(InputFileSystem& files, const std::filesystem::path& path,
                                 const FileContents& contents);

/// The digest of the whole file at `path` by one read of its bytes (see
/// `InputFileSystem::hash_file`), taken from the file system's memo of this
/// operation when the same path and stamp were hashed there already, else
/// remembered in it, with the bytes hashed when the read kept them. A file longer than `max_bytes` has no digest; the
/// caller refuses it by its `length`.
Result<StreamedDigest> remembered_file_digest(InputFileSystem& files, const std::filesystem::path& path,
                                              std::uint64_t max_bytes);

}  // namespace kelbrin::analysis
