// The one read of a whole input file: its bytes, the blocks shown as they
// land, and the bound (a write during the read: changing_inputs_e2e_test).
#include "platform/file_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace kelbrin::platform {
namespace {

using testing::TempFolder;
using testing::write_bytes;

// `length` bytes of a pattern no block repeats at the same place, written
// to `path`.
std::string patterned_file(const std::string& path, std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  write_bytes(path, bytes);
  return bytes;
}

TEST(FileImage, ReadsTheWholeFileOnceAndShowsEachBlockAsItLands) {
  TempFolder dir;
  struct Case {
    std::size_t length;
    std::uint64_t bound;
    bool over;
  };
  constexpr std::size_t block = file_image_block_bytes;
  const Case cases[] = {
      {0, 16, false},          {1, 16, false},          {block, block, false},
      {block + 1, block + 1, false}, {3 * block + 7, 1 << 30, false}, {17, 16, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string path = dir / ("f" + std::to_string(c.length));
    const std::string bytes = patterned_file(path, c.length);
    Result<File> file = File::open_read(path);
    ASSERT_TRUE(file);
    std::string seen;
    Result<FileImage> image = read_file_image(*file, c.bound, [&](std::span<const std::uint8_t> b, bool) {
      seen.append(reinterpret_cast<const char*>(b.data()), b.size());
    });
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->over_limit, c.over);
    if (c.over) {
      EXPECT_EQ(image->size, 0u);
      EXPECT_GT(image->length, c.bound);
      continue;
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->bytes().data()), image->size), bytes);
    EXPECT_EQ(seen, bytes) << "the blocks shown are the bytes kept, in order";
    EXPECT_EQ(image->identity.size, c.length);
  }
}

TEST(FileImage, HoldsOnlyTheBlocksThatMeetTheRangesChosenAndShowsEveryBlock) {
  TempFolder dir;
  constexpr std::size_t block = file_image_block_bytes;
  const std::string path = dir / "f";
  const std::string bytes = patterned_file(path, 5 * block + 7);
  struct Case {
    const char* name;
    std::optional<std::vector<FileRange>> chosen;
    std::optional<std::vector<FileRange>> held;
    std::vector<bool> flags;  // of each block shown
  };
  const Case cases[] = {
      {"one range in the third block",
       std::vector<FileRange>{{2 * block + 10, 2 * block + 20}},
       std::vector<FileRange>{{0, block}, {2 * block, 3 * block}},
       {true, false, true, false, false, false}},
      {"ranges across blocks, overlapping, unsorted, empty",
       std::vector<FileRange>{{5 * block, 5 * block + 1}, {block - 1, block + 1}, {block, 2}, {9, 9}},
       std::vector<FileRange>{{0, 2 * block}, {5 * block, 5 * block + 7}},
       {true, true, false, false, false, true}},
      {"none: the whole file", std::nullopt, std::nullopt, {true, true, true, true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<File> file = File::open_read(path);
    ASSERT_TRUE(file);
    std::string seen;
    std::vector<bool> flags;
    std::span<const std::uint8_t> last_passing;
    std::size_t last_passing_at = 0;
    bool ended = false;
    Result<FileImage> image = read_file_image(
        *file, 1 << 30,
        [&](std::span<const std::uint8_t> b, bool held) {
          if (b.empty()) {
            // The last block not held is still the observer's until here.
            ended = true;
            if (!last_passing.empty()) {
              EXPECT_EQ(std::string(reinterpret_cast<const char*>(last_passing.data()), last_passing.size()),
                        bytes.substr(last_passing_at, last_passing.size()));
            }
            return;
          }
          if (!held) {
            last_passing = b;
            last_passing_at = seen.size();
          }
          flags.push_back(held);
          seen.append(reinterpret_cast<const char*>(b.data()), b.size());
        },
        [&](std::span<const std::uint8_t> head) {
          EXPECT_EQ(head.size(), block) << "the first block";
          return c.chosen;
        });
    ASSERT_TRUE(image) << image.error().message;
    // The blocks end where one was not held; a read that holds them all
    // leaves them to the observer.
    EXPECT_EQ(ended, !last_passing.empty());
    EXPECT_EQ(seen, bytes) << "every block is shown, in order";
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(image->held, c.held);
    const std::vector<FileRange> held = image->held.value_or(std::vector<FileRange>{{0, bytes.size()}});
    for (const FileRange& r : held) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(image->data.get() + r.begin), r.end - r.begin),
                bytes.substr(r.begin, r.end - r.begin));
    }
  }
}

TEST(FileImage, ReadsTheRangesAheadFirstHeldAndShowsTheirBlocksInTurn) {
  TempFolder dir;
  constexpr std::size_t block = file_image_block_bytes;
  const std::string path = dir / "f";
  const std::string bytes = patterned_file(path, 5 * block + 7);
  Result<File> file = File::open_read(path);
  ASSERT_TRUE(file);
  std::string seen;
  std::vector<bool> flags;
  std::vector<std::pair<std::uint64_t, std::string>> ahead_seen;
  std::size_t blocks_before_ahead = 0;
  const ReadAhead ahead{
      [&](std::span<const std::uint8_t>) {
        // Unsorted, across a block's end, and past the file's end.
        return std::vector<FileRange>{{5 * block, 5 * block + 100}, {3 * block - 4, 3 * block + 4}};
      },
      [&](std::uint64_t offset, std::span<const std::uint8_t> b) {
        if (ahead_seen.empty()) blocks_before_ahead = flags.size();
        ahead_seen.emplace_back(offset, std::string(reinterpret_cast<const char*>(b.data()), b.size()));
      }};
  Result<FileImage> image = read_file_image(
      *file, 1 << 30,
      [&](std::span<const std::uint8_t> b, bool held) {
        if (b.empty()) return;
        flags.push_back(held);
        seen.append(reinterpret_cast<const char*>(b.data()), b.size());
      },
      [&](std::span<const std::uint8_t>) { return std::optional(std::vector<FileRange>{{0, 10}}); }, ahead);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(blocks_before_ahead, 1u) << "read right after the first block";
  const std::vector<std::pair<std::uint64_t, std::string>> expected{
      {3 * block - 4, bytes.substr(3 * block - 4, 8)}, {5 * block, bytes.substr(5 * block, 7)}};
  EXPECT_EQ(ahead_seen, expected);
  EXPECT_EQ(seen, bytes) << "every block is shown, in order";
  EXPECT_EQ(flags, (std::vector<bool>{true, false, true, true, false, true}));
  EXPECT_EQ(image->held, (std::optional(std::vector<FileRange>{{0, block}, {2 * block, 4 * block}, {5 * block, 5 * block + 7}})));
}

// The blocks not held take turns in `file_image_passing_blocks` blocks of
// memory: each keeps its bytes until as many more blocks not held passed
// the observer (a hash behind the read still reads them), and no more
// memory than that is used however long the file.
TEST(FileImage, BlocksNotHeldKeepTheirBytesUntilTheirTurnComesAgain) {
  TempFolder dir;
  constexpr std::size_t block = file_image_block_bytes;
  constexpr std::size_t kept = file_image_passing_blocks - 1;  // besides the block shown
  const std::string path = dir / "long";
  const std::string bytes = patterned_file(path, (3 * file_image_passing_blocks + 2) * block + 5);
  Result<File> file = File::open_read(path);
  ASSERT_TRUE(file);
  struct Shown {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
  };
  std::vector<Shown> passing;  // every block not held, in order
  std::size_t offset = 0;
  bool ended = false;
  const auto intact = [&](const Shown& s) {
    return std::string(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size()) ==
           bytes.substr(s.at, s.bytes.size());
  };
  Result<FileImage> image = read_file_image(
      *file, 1 << 30,
      [&](std::span<const std::uint8_t> b, bool held) {
        if (b.empty()) {
          ended = true;
        } else if (!held) {
          passing.push_back({b, offset});
        }
        offset += b.size();
        // The latest blocks not held are still the observer's.
        const std::size_t from = passing.size() > kept + 1 ? passing.size() - kept - 1 : 0;
        for (std::size_t k = from; k < passing.size(); ++k) {
          EXPECT_TRUE(intact(passing[k])) << "block not held " << k << " of " << passing.size();
        }
      },
      [&](std::span<const std::uint8_t>) {
        return std::vector<FileRange>{{0, 1}};
      });
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_TRUE(ended);
  ASSERT_EQ(passing.size(), bytes.size() / block);
  std::vector<const std::uint8_t*> memory;
  for (const Shown& s : passing) {
    if (std::find(memory.begin(), memory.end(), s.bytes.data()) == memory.end())
      memory.push_back(s.bytes.data());
  }
  EXPECT_EQ(memory.size(), file_image_passing_blocks);
}

}  // namespace
}  // namespace kelbrin::platform
