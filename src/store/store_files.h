// The lowest file operations of the store: the path-safety check run on
// every path before it is touched, the one routine through which every
// store document, marker and configuration file is written, the bounded
// reading of a JSON document, the hashing of a file about to become an
// asset, and the check of a relative path inside a file closure. They know
// nothing of the store's layout and take plain paths.
//
// Publication. A document is written to a temporary sibling
// ("." + name + "-" + UUID v4 + ".tmp", created exclusively and marked as
// its writer's until the write ends), flushed, and
// then linked into place (immutable files: the link never replaces a file
// that appeared meanwhile) or moved over the target (replaceable files).
// The platform layer flushes the folder after the link or move, so the new
// name is durable before anything that depends on it is written. A reader
// therefore sees a store file absent, old and whole, or new and whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "platform/marked_temporary.h"

namespace kelbrin::store {

/// Largest document read by `read_bounded_json_file`, bytes (64 MiB): every
/// store document stays far below it; exactly this size is accepted.
inline constexpr std::uint64_t bounded_json_limit_bytes = 67108864;
/// Block size of streamed hashing, bytes (64 KiB).
inline constexpr std::size_t hash_block_bytes = 65536;
/// A temporary sibling's name: this prefix, the target's name, "-", a UUID, this suffix.
inline constexpr std::string_view sibling_prefix = ".";
inline constexpr std::string_view sibling_suffix = ".tmp";
/// Bytes a streamed copy writes before it starts their write-back (4 MiB):
/// few calls per file, while the disk starts early on large ones.
inline constexpr std::uint64_t write_back_batch_bytes = 4194304;

enum class WriteMode : std::uint8_t {
  /// Never changed once published: equal bytes are a no-op, others conflict.
  immutable,
  /// Replaced whole by a later write.
  replaceable,
};

/// Refuses a path with a ".." component (ASSET_PATH_ESCAPE "parent traversal
/// is refused") or with an existing prefix that is a link or other reparse
/// point (ASSET_PATH_ESCAPE "symlinks and reparse points are refused: " and
/// the prefix). Missing components pass. IO_ERROR for another failure.
Result<void> contained_path(std::string_view path);

/// Writes `bytes` to `target` by publication through a temporary sibling
/// (header comment). Immutable mode: an existing target with equal bytes
/// is success untouched, other bytes IMMUTABLE_CONFLICT. Only "not found"
/// counts as absent: any other failure to query the target is an error.
/// PATH_INVALID when the target has no parent folder.
Result<void> write_immutable_file(std::string_view target, std::string_view bytes,
                                  WriteMode mode);

/// A new temporary sibling of `target` in `folder`, marked as this
/// process's while its file stays open (platform/marked_temporary.h).
Result<platform::MarkedTemporary> create_temporary_sibling(std::string_view folder, std::string_view target);
/// Whether `name` is a temporary sibling name of some target.
bool is_temporary_sibling_name(std::string_view name);

/// Reads and parses one JSON document of at most `bounded_json_limit_bytes`
/// (MANIFEST_INVALID "manifest is not a bounded regular file" for a folder or
/// a longer file; JSON_INVALID with the parser's position).
Result<json::Value> read_bounded_json_file(std::string_view path);
/// The bytes of such a document, unparsed (same bound and errors).
Result<std::string> read_bounded_file(std::string_view path);
/// The checks `read_bounded_file` makes before reading, then an open for
/// reading: a caller names a missing, unreadable or wrong kind of input
/// file before any other work. Every error names `path`.
Result<void> check_bounded_file(std::string_view path);

/// The content identity of a regular file.
struct FileDigest {
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t bytes = 0;
  friend bool operator==(const FileDigest&, const FileDigest&) = default;
};

/// Streams a regular file through SHA-256. ASSET_SOURCE_INVALID for a
/// folder, pipe, device or socket; ASSET_SOURCE_CHANGED "file changed while hashing: <path>" when its
/// length or last-write time moved while it was read.
Result<FileDigest> hash_regular_file(std::string_view path);

/// Reads `from` to its end in blocks of `block_bytes`, hashing each block
/// and, when `to` is given, writing it there and starting its write-back:
/// one read of every byte, hashed on a worker thread while the next blocks
/// are read and written. `to` is written from its start; the digest is
/// always that of the bytes read, which are the bytes written.
Result<FileDigest> hash_while_copying(platform::File& from, platform::File* to, std::size_t block_bytes);
/// Blocks a copy keeps in flight between its reads and its hashing worker.
inline constexpr std::size_t copy_ring_blocks = 4;

/// `text` when it is a normalised relative "/" path of plain names;
/// ASSET_PATH_ESCAPE "file closure paths must be normalized relative paths".
Result<std::string> closure_relative_path(std::string_view text);

/// The folder a destination is written in: its parent, the current folder
/// "." for a bare relative name; none for a root or an empty path.
std::optional<std::string> destination_parent(std::string_view destination);

/// `path` joined onto the current folder when relative, in the one spelling
/// of this system (platform::path_spelling); nothing resolved.
Result<std::string> absolute_path(std::string_view path);

/// The IO_ERROR of opening a file that was found missing: the system's
/// not-found text (or, should it have appeared meanwhile, a fixed one).
Error missing_file_error(std::string_view path);

/// An IO_ERROR or JSON_INVALID met reading or parsing the file at `path`,
/// naming it in `details.path` (and `id`, when not empty, in `details.id`):
/// a damaged or missing store file is found by its name. Other errors are
/// returned as they are.
Error stored_file_error(Error error, std::string_view path, std::string_view id = {});

/// ASSET_SOURCE_CHANGED with `message`.
Error asset_source_changed_error(std::string message);

/// ASSET_SOURCE_INVALID "asset must be a regular file" naming `path` in
/// `details.path`.
Error asset_not_regular_error(std::string_view path);
/// MANIFEST_INVALID "manifest is not a bounded regular file" naming `path`
/// in `details.path`.
Error manifest_not_bounded_error(std::string_view path);

}  // namespace kelbrin::store
