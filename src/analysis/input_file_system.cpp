#include "analysis/input_file_system.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "analysis/timed_hash.h"
#include "core/sha256.h"
#include "core/utf8_path.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/heap.h"
#include "platform/mapped_file.h"

namespace kelbrin::analysis {
namespace {

constexpr std::string_view not_regular_message = "input must be a regular file";

/// Block read and hashed at once by `hash_file`, bytes (256 KiB): few calls
/// per file, while the block still sits in the processor's cache when the
/// hash reads it.
constexpr std::size_t streamed_hash_block_bytes = 262144;

// Analysis inputs are files: a device or FIFO may never end (or never
// start), so it is refused before a byte is read (IO_ERROR, details
// {"path"}). A missing file or a folder fails where it is opened.
Result<void> refuse_special_file(const std::filesystem::path& path) {
  const auto attributes = platform::file_attributes(path_utf8(path), platform::LinkMode::follow);
  if (attributes && *attributes && (*attributes)->kind == platform::FileKind::other) {
    return fail(error_with_details(error_from_io_message(std::string(not_regular_message)),
                                   json::make_object({{"path", path_display_text(path)}})));
  }
  return {};
}

// The whole open file mapped; none for an empty file or when every mapping
// slot is taken (it is read instead).
Result<std::optional<platform::MappedFile>> map_whole_file(const platform::File& file,
                                                           std::uint64_t length,
                                                           const std::filesystem::path& path) {
  if (length == 0) return std::nullopt;
  Result<platform::MappedFile> mapping = platform::MappedFile::map_read(file, length, path_display_text(path));
  if (mapping) return std::optional<platform::MappedFile>(std::move(*mapping));
  if (mapping.error().code == platform::error_code::mapping_limit) return std::nullopt;
  return fail(std::move(mapping.error()));
}

void hash_in_blocks(Sha256& hasher, std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = std::min(streamed_hash_block_bytes, bytes.size() - at);
    hasher.update(std::string_view(reinterpret_cast<const char*>(bytes.data() + at), n));
    at += n;
  }
}

// Reads the open file from its position into one buffer of `length` bytes
// in blocks, each hashed while it is still in the processor's cache. A file
// that ends early gives a shorter buffer.
Result<ReadBuffer> read_hashing(platform::File& file, std::uint64_t length, Sha256& hasher) {
  const auto size = static_cast<std::size_t>(length);
  ReadBuffer buffer{std::make_unique_for_overwrite<std::uint8_t[]>(size), 0};
  // Filled by the reads below: a fault per 2 MiB, not one per 4 KiB.
  platform::advise_huge_pages(buffer.data.get(), size);
  auto* const bytes = reinterpret_cast<std::byte*>(buffer.data.get());
  while (buffer.size < size) {
    const std::size_t want = std::min(streamed_hash_block_bytes, size - buffer.size);
    KELBRIN_TRY(std::size_t n, file.read(std::span<std::byte>(bytes + buffer.size, want)));
    if (n == 0) break;
    hasher.update(std::string_view(reinterpret_cast<const char*>(bytes + buffer.size), n));
    buffer.size += n;
  }
  return buffer;
}

// Reads the open file from its position to its end in small blocks, each
// hashed while still in the processor's cache when `hasher` is given; the
// count read, which stops once it passes `bound`. Only counting (what a file
// grew by), the first read takes one byte: most files end there.
Result<std::uint64_t> read_rest(platform::File& file, std::uint64_t bound, Sha256* hasher) {
  const auto storage = std::make_unique_for_overwrite<std::byte[]>(streamed_hash_block_bytes);
  std::size_t want = hasher != nullptr ? streamed_hash_block_bytes : 1;
  std::uint64_t count = 0;
  for (;;) {
    KELBRIN_TRY(std::size_t n, file.read(std::span<std::byte>(storage.get(), want)));
    if (n == 0) return count;
    count += n;
    if (count > bound) return count;
    if (hasher != nullptr) hasher->update(std::string_view(reinterpret_cast<const char*>(storage.get()), n));
    want = streamed_hash_block_bytes;
  }
}

}  // namespace

std::span<const std::uint8_t> FileContents::bytes() const {
  if (const auto* mapping = std::get_if<platform::MappedFile>(&held_)) return mapping->bytes();
  if (const auto* read = std::get_if<ReadBuffer>(&held_)) return {read->data.get(), read->size};
  return std::get<Bytes>(held_);
}

Result<void> FileContents::check_intact() const {
  if (const auto* mapping = std::get_if<platform::MappedFile>(&held_)) return mapping->check_intact();
  return {};
}

Result<FileContents> InputFileSystem::read_contents(const std::filesystem::path& path,
                                                    std::uint64_t max_bytes) {
  KELBRIN_TRY(const FileStamp stamp, this->stamp(path));
  KELBRIN_TRY(Bytes bytes, read_prefix(path, max_bytes + 1));
  return FileContents(std::move(bytes), stamp);
}

Result<StreamedDigest> InputFileSystem::hash_file(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes) {
  KELBRIN_TRY(FileContents read, read_contents(path, max_bytes));
  auto contents = std::make_shared<const FileContents>(std::move(read));
  StreamedDigest digest{{}, contents->stamp(), contents->size(), contents->regular(), nullptr};
  if (contents->size() > max_bytes) return digest;
  digest.sha256 = sha256_hex_timed(contents->bytes());
  KELBRIN_CHECK(contents->check_intact());
  digest.contents = std::move(contents);
  return digest;
}

Result<StreamedDigest> PlatformInputFiles::hash_file(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes) {
  const std::string text = path_utf8(path);
  KELBRIN_TRY(std::optional<platform::File> regular, platform::File::open_read_regular(text));
  if (!regular) return InputFileSystem::hash_file(path, max_bytes);
  KELBRIN_TRY(const platform::FileIdentity before, regular->identity());
  StreamedDigest digest{{}, stamp_of(before), 0, true, nullptr};
  if (before.size > max_bytes) {
    digest.length = before.size;
    return digest;
  }
  const std::uint64_t started = platform::monotonic_nanos();
  Sha256 hasher;
  std::optional<FileContents> kept;
  if (reading_ == InputReading::sparse) {
    KELBRIN_TRY(digest.length, read_rest(*regular, max_bytes, &hasher));
    if (digest.length > max_bytes) return digest;  // it grew past the bound
  } else {
    KELBRIN_TRY(std::optional<platform::MappedFile> mapping, map_whole_file(*regular, before.size, path));
    if (mapping) {
      hash_in_blocks(hasher, mapping->bytes());
      KELBRIN_CHECK(mapping->check_intact());
      digest.length = before.size;
      kept.emplace(std::move(*mapping), digest.stamp);
    } else {
      KELBRIN_TRY(ReadBuffer buffer, read_hashing(*regular, before.size, hasher));
      digest.length = buffer.size;
      kept.emplace(std::move(buffer), digest.stamp);
      // Bytes past the length it had mean the file grew while it was read.
      KELBRIN_TRY(const std::uint64_t extra, read_rest(*regular, max_bytes - digest.length, nullptr));
      if (extra != 0) {
        digest.length += extra;
        if (digest.length > max_bytes) return digest;  // it grew past the bound
      }
    }
  }
  digest.sha256 = hasher.finish_hex();
  const std::uint64_t finished = platform::monotonic_nanos();
  record_timed_digest(finished >= started ? finished - started : 0, digest.length);
  KELBRIN_TRY(const platform::FileIdentity after, regular->identity());
  if (after != before || digest.length != before.size) {
    return fail(error_with_details(
        error_from_io_message(std::string(platform::mapped_file_changed_message)),
        json::make_object({{"path", path_display_text(path)}})));
  }
  if (kept) digest.contents = std::make_shared<const FileContents>(std::move(*kept));
  return digest;
}

void remember_digest_under_both_names(InputFileSystem& files, const std::filesystem::path& given) {
  VerifiedDigests* memo = files.operation_digests();
  if (memo == nullptr) return;
  const Result<std::filesystem::path> canonical = files.canonical_path(given);
  if (!canonical || *canonical == given) return;
  const Result<FileStamp> stamp = files.stamp(*canonical);
  if (!stamp) return;
  if (const std::string* known = memo->find(*canonical, *stamp)) {
    memo->insert(given, *stamp, std::string(*known));
  } else if (const std::string* known_given = memo->find(given, *stamp)) {
    memo->insert(*canonical, *stamp, std::string(*known_given));
  }
}

Result<std::filesystem::path> PlatformInputFiles::canonical_path(
    const std::filesystem::path& path) {
  KELBRIN_TRY(const std::string canonical, platform::canonical_path(path_utf8(path)));
  return utf8_path(canonical);
}

Result<FileStamp> PlatformInputFiles::stamp(const std::filesystem::path& path) {
  const std::string text = path_utf8(path);
  KELBRIN_TRY(const auto attributes, platform::file_attributes(text, platform::LinkMode::follow));
  if (!attributes) {
    // Opening reports the system's own reason (missing file, missing folder, access).
    KELBRIN_CHECK(platform::File::open_read(text));
    return fail(error_from_io_message("file does not exist: " + path_display_text(path)));
  }
  if (attributes->kind == platform::FileKind::regular) {
    // The handle's identity names the file itself; a file that cannot be
    // opened keeps the stamp of its attributes, and its read reports why.
    if (auto opened = platform::File::open_read_regular(text); opened && *opened) {
      if (auto identity = (*opened)->identity()) return stamp_of(*identity);
    }
  }
  return FileStamp{attributes->size, attributes->last_write_time, 0, 0};
}

bool PlatformInputFiles::is_regular_file(const std::filesystem::path& path) {
  const auto attributes = platform::file_attributes(path_utf8(path), platform::LinkMode::follow);
  return attributes && *attributes && (*attributes)->kind != platform::FileKind::directory;
}

Result<Bytes> PlatformInputFiles::read_prefix(const std::filesystem::path& path,
                                              std::uint64_t max_bytes) {
  KELBRIN_CHECK(refuse_special_file(path));
  KELBRIN_TRY(platform::File file, platform::File::open_read(path_utf8(path)));
  return platform::read_file_prefix_bytes(file, max_bytes);
}

Result<FileContents> PlatformInputFiles::read_contents(const std::filesystem::path& path,
                                                       std::uint64_t max_bytes) {
  const std::string text = path_utf8(path);
  KELBRIN_TRY(std::optional<platform::File> regular, platform::File::open_read_regular(text));
  if (!regular) {
    KELBRIN_TRY(const FileStamp stamp, this->stamp(path));
    KELBRIN_TRY(Bytes bytes, read_prefix(path, max_bytes + 1));
    return FileContents(std::move(bytes), stamp, false);
  }
  KELBRIN_TRY(const platform::FileIdentity identity, regular->identity());
  const FileStamp stamp = stamp_of(identity);
  if (identity.size == 0 || identity.size > max_bytes) {
    // Nothing to map, or too long to keep: the bounded read tells how much.
    KELBRIN_TRY(Bytes bytes, platform::read_file_prefix_bytes(*regular, max_bytes + 1));
    return FileContents(std::move(bytes), stamp);
  }
  Result<platform::MappedFile> mapping =
      platform::MappedFile::map_read(*regular, identity.size, path_display_text(path));
  if (!mapping && mapping.error().code == platform::error_code::mapping_limit) {
    KELBRIN_TRY(Bytes bytes, platform::read_file_prefix_bytes(*regular, max_bytes + 1));
    return FileContents(std::move(bytes), stamp);
  }
  if (!mapping) return fail(std::move(mapping.error()));
  return FileContents(std::move(*mapping), stamp);
}

}  // namespace kelbrin::analysis
