// One read of a whole regular file into memory of its own, each block shown
// to the caller (who hashes it) as it lands.
//
// Every input file that is hashed and used goes through this read: the
// bytes hashed are the bytes kept, and nothing a caller concludes comes
// from a second look at the file. A mapping would show whatever another
// writer puts in the file meanwhile (a shared mapping, a same-size write
// that puts the times back), so that a digest and a value read later could
// name two contents; an owned copy cannot change.
//
// The file's identity (size, last write, change time, volume and file
// index) is taken before the first byte and after the last, and one byte
// is asked for past the length it had: a file that changed while it was
// read is INPUT_CHANGED naming it, never an image of two contents.
//
// In test builds (KELBRIN_FILE_HOOKS) the environment can make the read
// rewrite the file it reads at a chosen byte (`rewrite_input_variable`),
// as another writer would: in place, the same size, the last write time
// put back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "platform/files.h"

namespace kelbrin::platform {

namespace error_code {
/// A file whose size, times or identity changed while it was read.
inline constexpr std::string_view input_changed = "INPUT_CHANGED";
}  // namespace error_code

inline constexpr std::string_view input_changed_message = "the file changed while it was read";
inline constexpr std::string_view input_changed_next_action =
    "Run the command again once nothing writes the file (an installer, an update or a copy in "
    "progress); a file that changes while it is read proves no content";

/// Bytes read and hashed at once (256 KiB): few calls per file, while the
/// block still sits in the processor's cache when the hash reads it.
inline constexpr std::size_t file_image_block_bytes = 262144;

/// Blocks a read keeps for the blocks it does not hold, used in turn: a
/// hash on another thread may fall this many blocks behind the read (1 MiB)
/// before the read waits for it, so the two rarely wait on each other
/// block by block, while the blocks still fit the processor's cache.
inline constexpr std::size_t file_image_passing_blocks = 4;
static_assert(file_image_passing_blocks >= 2);

/// Test builds: "<offset>:<path>" makes the first read of a file as long as
/// the file at <path> write that file's bytes over it once <offset> bytes
/// are read; an offset past the length, once the read and its checks are
/// done.
inline constexpr std::string_view rewrite_input_variable = "KELBRIN_TEST_REWRITE_INPUT";

/// Offsets [begin, end) of a file.
struct FileRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  friend bool operator==(const FileRange&, const FileRange&) = default;
};

/// A whole file as read once.
struct FileImage {
  std::unique_ptr<std::uint8_t[]> data;  // `size` bytes; none when over the bound
  std::size_t size = 0;
  /// The blocks held in `data`, in order, merged; the rest of `data` was
  /// never written (it takes no memory, and reads as zeros). None: all.
  std::optional<std::vector<FileRange>> held;
  /// Before the read; the same after it, or the read failed.
  FileIdentity identity;
  /// The file holds more than the bound: `length` tells how much at least.
  bool over_limit = false;
  std::uint64_t length = 0;

  std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

/// Each block read, in order, while it is still in the processor's cache;
/// then, when the read fails, the file is over the bound or a block was
/// not held, one empty block, once, before those blocks are freed: an
/// observer that hands blocks on (to a hashing thread) waits for them
/// there. After a read that holds every block there is no empty block:
/// they live on in the image, and the observer may go on with them while
/// the caller uses the image. `held` false: a block the image does not
/// keep, read into one of `file_image_passing_blocks` blocks used in turn;
/// its memory is read into again once the observer returned from the
/// (file_image_passing_blocks - 1)th next block not held, so by then the
/// observer must be done with it.
using ReadBlocks = std::function<void(std::span<const std::uint8_t> block, bool held)>;

/// Given the first block of a file, the ranges of it the caller needs
/// held (any order, may overlap); none: the whole file.
using ChooseHeld =
    std::function<std::optional<std::vector<FileRange>>(std::span<const std::uint8_t> head)>;

/// Ranges of a file read right after its first block, ahead of the blocks
/// between, and held: a table the file places after the bytes it says how
/// to read (an exception table after the data its entries point into).
/// Each merged range is shown to `seen` with its offset once read; the
/// read's blocks still pass in file order, these from memory.
struct ReadAhead {
  std::function<std::vector<FileRange>(std::span<const std::uint8_t> head)> ranges;
  std::function<void(std::uint64_t offset, std::span<const std::uint8_t> bytes)> seen;
};

/// Reads the open regular `file` from its start, at most `max_bytes`
/// bytes, into one buffer of its length, giving each block to `blocks` as
/// it lands (a hash of them is the hash of the bytes kept, once the read
/// succeeds).
/// A file longer than the bound (by its metadata, or grown past it while
/// read) keeps nothing and says `over_limit`. INPUT_CHANGED (details: path,
/// nextAction) when it changed meanwhile; IO_ERROR.
Result<FileImage> read_file_image(File& file, std::uint64_t max_bytes, const ReadBlocks& blocks);
/// The same read, every block shown, but holding only the blocks that meet
/// a range `choose` names (`held`): the others pass through a few reused
/// blocks, so the memory a file takes is that of the ranges it must hold.
Result<FileImage> read_file_image(File& file, std::uint64_t max_bytes, const ReadBlocks& blocks,
                                  const ChooseHeld& choose);
/// The same, the ranges `ahead` names read first (none when `choose` holds
/// the whole file).
Result<FileImage> read_file_image(File& file, std::uint64_t max_bytes, const ReadBlocks& blocks,
                                  const ChooseHeld& choose, const ReadAhead& ahead);
/// The same, for a caller that does not look at the blocks as they land.
Result<FileImage> read_file_image(File& file, std::uint64_t max_bytes);

/// INPUT_CHANGED naming `path`.
Error input_changed_error(std::string_view path);

}  // namespace kelbrin::platform
