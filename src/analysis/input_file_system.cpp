#include "analysis/input_file_system.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "analysis/bounded_file_read.h"
#include "analysis/timed_hash.h"
#include "core/sha256.h"
#include "core/sha256_worker.h"
#include "core/utf8_path.h"
#include "platform/clock.h"
#include "platform/file_image.h"
#include "platform/files.h"

namespace kelbrin::analysis {
namespace {

constexpr std::string_view not_regular_message = "input must be a regular file";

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

// The open regular file read once (platform/file_image.h), hashed as it is
// read unless `hash` is false, the whole read then timed as a digest of
// analysis input.
struct HashedImage {
  platform::FileImage image;
  std::string sha256;  // empty when over the bound or not hashed
};

Result<HashedImage> read_image(platform::File& file, std::uint64_t max_bytes, bool hash = true,
                               const platform::ChooseHeld* choose = nullptr,
                               InputFileSystem::WhileHashing while_hashing = {},
                               const InputFileSystem::ReadPieces* pieces = nullptr,
                               const platform::ReadAhead* ahead = nullptr) {
  const std::uint64_t started = platform::monotonic_nanos();
  // The hash runs on a thread of its own, each block as soon as it is read,
  // so reading and hashing overlap.
  std::optional<Sha256Worker> hasher;
  if (hash) hasher.emplace();
  std::size_t given = 0;
  // The counts of the latest blocks not held, each in the slot of the
  // block whose memory the read takes next after as many more.
  std::array<std::size_t, platform::file_image_passing_blocks - 1> passing_counts{};
  std::size_t passed = 0;
  const platform::ReadBlocks blocks = [&](std::span<const std::uint8_t> block, bool held) {
    if (!hasher) return;
    if (block.empty()) {
      hasher->wait_done(given);
      return;
    }
    hasher->add(std::as_bytes(block));
    ++given;
    // Hashed on the other thread while it is looked at here.
    if (pieces != nullptr && *pieces) (*pieces)(block);
    if (!held) {
      // The oldest block not held still in use is read into next.
      std::size_t& oldest = passing_counts[passed++ % passing_counts.size()];
      if (oldest != 0) hasher->wait_done(oldest);
      oldest = given;
    }
  };
  KELBRIN_TRY(platform::FileImage image,
              choose == nullptr  ? platform::read_file_image(file, max_bytes, blocks)
              : ahead == nullptr ? platform::read_file_image(file, max_bytes, blocks, *choose)
                                 : platform::read_file_image(file, max_bytes, blocks, *choose, *ahead));
  HashedImage hashed{std::move(image), {}};
  if (hashed.image.over_limit || !hash) return hashed;
  // The bytes are all read and the hash may still be at work on them: the
  // caller's scan of them takes that time instead of following it.
  if (while_hashing && !hashed.image.held) while_hashing(hashed.image.bytes());
  hashed.sha256 = hasher->finish_hex();
  const std::uint64_t finished = platform::monotonic_nanos();
  record_timed_digest(finished >= started ? finished - started : 0, hashed.image.size);
  return hashed;
}

// The digest of a regular file's read, with the bytes it held.
StreamedDigest digest_of_read(HashedImage hashed) {
  platform::FileImage& image = hashed.image;
  StreamedDigest digest{{}, stamp_of(image.identity), image.length, true, nullptr};
  if (image.over_limit) return digest;
  digest.sha256 = std::move(hashed.sha256);
  digest.length = image.size;
  digest.contents = std::make_shared<const FileContents>(
      ReadBuffer{std::move(image.data), image.size}, digest.stamp, std::move(image.held));
  return digest;
}

Error grew_past_bound() {
  return new_error(error_code::input_limit, std::string(input_file_limit_message));
}

}  // namespace

std::span<const std::uint8_t> FileContents::bytes() const {
  if (const auto* read = std::get_if<ReadBuffer>(&held_)) return {read->data.get(), read->size};
  return std::get<Bytes>(held_);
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
  KELBRIN_TRY(std::optional<platform::File> regular, platform::File::open_read_regular(path_utf8(path)));
  if (!regular) return InputFileSystem::hash_file(path, max_bytes);
  KELBRIN_TRY(HashedImage hashed,
              read_image(*regular, max_bytes, true, nullptr, std::exchange(while_hashing_, {})));
  return digest_of_read(std::move(hashed));
}

Result<StreamedDigest> InputFileSystem::read_code(const std::filesystem::path& path,
                                                  std::uint64_t max_bytes, const ChooseHeld&,
                                                  const ReadPieces& pieces, const ReadAhead&) {
  KELBRIN_TRY(StreamedDigest digest, hash_file(path, max_bytes));
  if (pieces && digest.contents) pieces(digest.contents->bytes());
  return digest;
}

Result<StreamedDigest> PlatformInputFiles::read_code(const std::filesystem::path& path,
                                                     std::uint64_t max_bytes,
                                                     const ChooseHeld& choose, const ReadPieces& pieces,
                                                     const ReadAhead& ahead) {
  KELBRIN_TRY(std::optional<platform::File> regular, platform::File::open_read_regular(path_utf8(path)));
  if (!regular) return InputFileSystem::read_code(path, max_bytes, choose, pieces, ahead);
  KELBRIN_TRY(HashedImage hashed, read_image(*regular, max_bytes, true, &choose,
                                             std::exchange(while_hashing_, {}), &pieces,
                                             ahead.ranges ? &ahead : nullptr));
  return digest_of_read(std::move(hashed));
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
  KELBRIN_TRY(const std::optional<std::uint64_t> length, file.regular_file_size());
  if (!length) return platform::read_file_prefix_bytes(file, max_bytes);
  // A file is one content only while nothing wrote it during the read.
  KELBRIN_TRY(const platform::FileIdentity before, file.identity());
  KELBRIN_TRY(Bytes bytes, platform::read_file_prefix_bytes(file, max_bytes));
  KELBRIN_TRY(const platform::FileIdentity after, file.identity());
  if (after != before) return fail(platform::input_changed_error(file.path()));
  return bytes;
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
  if (identity.size > max_bytes) {
    // Too long to keep: the bounded read tells how much.
    KELBRIN_TRY(Bytes bytes, platform::read_file_prefix_bytes(*regular, max_bytes + 1));
    return FileContents(std::move(bytes), stamp_of(identity));
  }
  // A version this operation hashed already is not hashed again; the read
  // proves it kept that stamp throughout.
  VerifiedDigests* memo = operation_digests();
  const bool known = memo->find(path, stamp_of(identity)) != nullptr;
  KELBRIN_TRY(HashedImage hashed, read_image(*regular, max_bytes, !known));
  platform::FileImage& image = hashed.image;
  if (image.over_limit) return fail(grew_past_bound());
  const FileStamp stamp = stamp_of(image.identity);
  // The bytes were hashed as they came: whoever digests them next in this
  // operation takes that digest.
  if (!known) memo->insert(path, stamp, std::move(hashed.sha256));
  return FileContents(ReadBuffer{std::move(image.data), image.size}, stamp);
}

}  // namespace kelbrin::analysis
