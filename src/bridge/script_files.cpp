/*
 * Reads files through one shared loop that counts bytes and stops past the limit; one caller feeds
 * the blocks to a hash, the other appends them to a string. The kind of file at the path is
 * checked before the open, because opening a pipe could already block.
 */
#include "bridge/script_files.h"

#include <vector>

#include "bridge/bridge_errors.h"
#include "core/sha256.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace kelbrin::bridge {

Result<void> require_regular_script_file(std::string_view path) {
  KELBRIN_TRY(std::optional<platform::FileAttributes> found,
              platform::file_attributes(path, platform::LinkMode::follow));
  if (found && found->kind != platform::FileKind::regular) {
    return fail(platform::error_at_path(
        error_from_io_message(std::string(path) + ": " + std::string(message::not_regular_file)), path));
  }
  return {};
}

namespace {

Result<platform::File> open_regular(std::string_view path) {
  KELBRIN_CHECK(require_regular_script_file(path));
  // A missing file fails here with the system's own text.
  return platform::File::open_read(path);
}

Error limit_error(std::string_view path, std::uint64_t limit) {
  return new_error(error_code::file_limit,
                   std::string(path) + " exceeds " + std::to_string(limit) + " bytes");
}

// Reads the file block by block, handing each block to `take`, and fails
// as soon as more than `limit` bytes arrived.
template <class Take>
Result<std::uint64_t> stream_file(std::string_view path, std::uint64_t limit, Take take) {
  KELBRIN_TRY(platform::File file, open_regular(path));
  std::vector<char> block(sha256_stream_block_size);
  std::uint64_t total = 0;
  for (;;) {
    KELBRIN_TRY(std::size_t n, file.read(std::as_writable_bytes(std::span(block))));
    // A read of zero bytes is the end of the file and the one successful way out; an empty file
    // gives 0.
    if (n == 0) return total;
    total += n;
    // Tested before the block is handed on. With a limit of 10, a file of 10 bytes passes and one
    // of 11 fails.
    if (total > limit) return fail(limit_error(path, limit));
    // The view points into the reused block, so take must use it up before it returns.
    take(std::string_view(block.data(), n));
  }
}

}  // namespace

Result<FileDigest> hash_script_file(std::string_view path, std::uint64_t limit) {
  Sha256 hash;
  KELBRIN_TRY(std::uint64_t bytes,
              stream_file(path, limit, [&](std::string_view chunk) { hash.update(chunk); }));
  return FileDigest{hash.finish_hex(), bytes};
}

Result<std::string> read_script_file(std::string_view path, std::uint64_t limit) {
  std::string text;
  // On failure the partial text is dropped with the local string.
  KELBRIN_CHECK(stream_file(path, limit, [&](std::string_view chunk) { text.append(chunk); }));
  return text;
}

}  // namespace kelbrin::bridge
