// The file access analysis inputs need, behind one small interface.
//
// The analysis area never includes an operating-system header: the real
// implementation lives in the platform layer, tests use an in-memory one.
// Paths are taken and returned as `std::filesystem::path` values; texts for
// messages come from `path_display_text`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>
#include <optional>

#include "analysis/analysis_image.h"
#include "analysis/file_stamp.h"
#include "analysis/verified_digests.h"
#include "core/error.h"
#include "platform/file_image.h"

namespace kelbrin::analysis {

using platform::ChooseHeld;
using platform::ReadAhead;

/// A buffer of `size` bytes filled by a read, never set to zero first.
struct ReadBuffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
};

/// A whole file as read once into memory of its own, with the stamp of the
/// handle it was read through. The bytes change only through this object:
/// whatever is hashed, parsed or kept from them is the one content read.
class FileContents {
 public:
  FileContents() = default;
  /// `regular`: read from a regular file, so that its stamp names these
  /// bytes (a pipe's or device's stamp does not).
  FileContents(Bytes buffer, const FileStamp& stamp, bool regular = true)
      : held_(std::move(buffer)), stamp_(stamp), regular_(regular) {}
  FileContents(ReadBuffer buffer, const FileStamp& stamp)
      : held_(std::move(buffer)), stamp_(stamp) {}
  /// A buffer of which only the `held` ranges were read (the rest reads as
  /// zeros): the file was hashed whole, but only these bytes are its.
  FileContents(ReadBuffer buffer, const FileStamp& stamp,
               std::optional<std::vector<platform::FileRange>> held)
      : held_(std::move(buffer)), stamp_(stamp), held_ranges_(std::move(held)) {}

  std::span<const std::uint8_t> bytes() const;
  /// The ranges of `bytes` that are the file's; none: all of them.
  const std::optional<std::vector<platform::FileRange>>& held_ranges() const {
    return held_ranges_;
  }
  std::size_t size() const { return bytes().size(); }
  const FileStamp& stamp() const { return stamp_; }
  bool regular() const { return regular_; }
  /// Always intact: owned bytes lose nothing. Kept for the callers that
  /// check every input the same way.
  Result<void> check_intact() const { return {}; }

 private:
  std::variant<Bytes, ReadBuffer> held_;
  FileStamp stamp_;
  bool regular_ = true;
  std::optional<std::vector<platform::FileRange>> held_ranges_;
};

/// A whole file's SHA-256 taken by one read of its bytes.
struct StreamedDigest {
  std::string sha256;       // lower-case hexadecimal; empty when `length` passed the bound
  FileStamp stamp;          // of the handle the bytes were read through
  std::uint64_t length = 0; // bytes read
  bool regular = true;      // read from a regular file (its stamp names these bytes)
  /// The bytes hashed, when the read kept them (no more than `length`).
  std::shared_ptr<const FileContents> contents;
};

class InputFileSystem {
 public:
  virtual ~InputFileSystem() = default;

  /// The absolute, final path of an existing file; IO_ERROR otherwise.
  virtual Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) = 0;
  /// The file's metadata (links followed); IO_ERROR when it cannot be read.
  /// A regular file's stamp carries its volume and file index too.
  virtual Result<FileStamp> stamp(const std::filesystem::path& path) = 0;
  /// True for an existing file that is not a directory (links followed).
  virtual bool is_regular_file(const std::filesystem::path& path) = 0;
  /// Reads from the start of the file until its end or until `max_bytes`
  /// bytes are held, whichever comes first; never more than `max_bytes`.
  virtual Result<Bytes> read_prefix(const std::filesystem::path& path, std::uint64_t max_bytes) = 0;
  /// The whole file when it holds at most `max_bytes` bytes; otherwise its
  /// first `max_bytes` + 1 bytes or more, so the caller can refuse it, or
  /// INPUT_LIMIT. The stamp is the one `stamp` gives. By default `stamp`,
  /// then `read_prefix`.
  virtual Result<FileContents> read_contents(const std::filesystem::path& path,
                                             std::uint64_t max_bytes);
  /// The SHA-256 of the whole file when it holds at most `max_bytes`
  /// bytes, with the bytes hashed when they were read into memory;
  /// otherwise no digest and a `length` above `max_bytes`. By default
  /// `read_contents`, then the digest of those bytes.
  virtual Result<StreamedDigest> hash_file(const std::filesystem::path& path, std::uint64_t max_bytes);
  /// The memo of file digests verified through this file system during
  /// the one operation it serves, when it keeps one (none by default:
  /// a file system whose stamps may miss a change must not).
  virtual VerifiedDigests* operation_digests() { return nullptr; }
  /// Work over a file's bytes as its read passes them: every piece, in
  /// order, while it is still in the processor's cache; a piece the read
  /// does not hold is gone once the call returns.
  using ReadPieces = std::function<void(std::span<const std::uint8_t> piece)>;
  /// The file read once for code analysis: its SHA-256 taken of every byte,
  /// but only the ranges `choose` names from its first bytes held in
  /// `contents` (`held_ranges`), so that the rest takes no memory. Never
  /// remembered as the file's bytes: whatever needs the rest reads it.
  /// `pieces`, when given, sees every byte hashed, the first piece before
  /// `choose` is asked. By default `hash_file`, every byte held and shown
  /// as one piece. `ahead`: ranges read before the bytes between
  /// (platform::ReadAhead), where the read holds less than the whole file.
  virtual Result<StreamedDigest> read_code(const std::filesystem::path& path,
                                           std::uint64_t max_bytes, const ChooseHeld& choose,
                                           const ReadPieces& pieces = {}, const ReadAhead& ahead = {});

  /// Work over a file's bytes that does not need their digest (a scan),
  /// done while the digest is still being taken.
  using WhileHashing = std::function<void(std::span<const std::uint8_t> bytes)>;
  /// The next file `hash_file` or `read_code` reads into memory and hashes
  /// is given to `work`, once, as soon as it is read and checked and while
  /// its hash is finished on another thread, when that read holds it whole;
  /// the bytes are those the digest is taken of, and they live on in the
  /// contents returned. A file system that hashes no such file never calls it.
  void work_while_hashing(WhileHashing work) { while_hashing_ = std::move(work); }

 protected:
  WhileHashing while_hashing_;
};

/// Lets the memo of `files` answer for a file under both its names, `given`
/// and its canonical name, when it knows the digest of the file version
/// under one of them (analysis reads the canonical name, the store opens
/// the name given, and the home records the canonical one).
void remember_digest_under_both_names(InputFileSystem& files, const std::filesystem::path& given);

/// The path as text, invalid characters replaced.
std::string path_display_text(const std::filesystem::path& path);

/// The real file system, through the platform layer. An instance serves
/// one operation: it remembers the digests verified through it.
class PlatformInputFiles final : public InputFileSystem {
 public:
  PlatformInputFiles() = default;
  /// Remembers digests in `shared`, the memo of the operation it serves, when
  /// given: files that operation verified elsewhere are not hashed again.
  explicit PlatformInputFiles(VerifiedDigests* shared) : shared_(shared) {}

  Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) override;
  Result<FileStamp> stamp(const std::filesystem::path& path) override;
  bool is_regular_file(const std::filesystem::path& path) override;
  Result<Bytes> read_prefix(const std::filesystem::path& path, std::uint64_t max_bytes) override;
  /// A regular file is read once into memory of its own and hashed as it is
  /// read (platform/file_image.h); its digest is remembered for this
  /// operation. Anything else goes through `read_prefix`. INPUT_CHANGED
  /// when the file changed while it was read; INPUT_LIMIT when it grew past
  /// the bound meanwhile.
  Result<FileContents> read_contents(const std::filesystem::path& path,
                                     std::uint64_t max_bytes) override;
  /// The same one read, the bytes hashed kept: whatever needs them next
  /// views them without reading the file again. INPUT_CHANGED.
  Result<StreamedDigest> hash_file(const std::filesystem::path& path, std::uint64_t max_bytes) override;
  VerifiedDigests* operation_digests() override { return shared_ != nullptr ? shared_ : &digests_; }
  /// A regular file read as `read_file_image` holding what `choose` names.
  Result<StreamedDigest> read_code(const std::filesystem::path& path, std::uint64_t max_bytes,
                                   const ChooseHeld& choose, const ReadPieces& pieces = {},
                                   const ReadAhead& ahead = {}) override;

 private:
  VerifiedDigests digests_;
  VerifiedDigests* shared_ = nullptr;
};

}  // namespace kelbrin::analysis
