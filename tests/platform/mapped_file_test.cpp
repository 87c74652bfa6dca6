/*
 * Maps files whose lengths sit around page boundaries and compares the mapped bytes with what was
 * written, first directly, then after releasing prefixes of the mapping, and last after moving it
 * to a new owner. A second test checks that a length of zero comes back as an error result.
 */
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace kelbrin::platform {
namespace {

using testing::TempFolder;
using testing::write_bytes;

std::string text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(MappedFile, ShowsTheFileBytesAfterTheHandleIsClosed) {
  TempFolder dir;
  // Around page boundaries, where a mapping's last page is only partly file.
  for (const std::size_t length : {std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                   std::size_t{4097}, std::size_t{(1 << 20) + 3}}) {
    std::string bytes(length, '\0');
    // 131 is odd, so 256 neighbouring bytes all differ (7, 138, 13, ...) and a small shift shows
    // up.
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    const std::string path = dir / ("f" + std::to_string(length));
    write_bytes(path, bytes);
    // The File is local to the lambda, so it is gone before the bytes are first read.
    Result<MappedFile> mapped = [&]() -> Result<MappedFile> {
      KELBRIN_TRY(File file, File::open_read(path));
      return MappedFile::map_read(file, length, path);
    }();
    ASSERT_TRUE(mapped) << mapped.error().message;
    EXPECT_EQ(text_of(mapped->bytes()), bytes) << length;

    // Released pages read the same bytes again, from the file.
    for (const std::size_t prefix : {std::size_t{0}, std::size_t{4096}, length - 1, length,
                                     length + 4096}) {
      // The prefix may run past the end: length 1 is also released up to 4097.
      mapped->release_prefix(prefix);
      EXPECT_EQ(text_of(mapped->bytes()), bytes) << length << " released " << prefix;
    }
    EXPECT_TRUE(mapped->check_intact());

    MappedFile moved = std::move(*mapped);
    EXPECT_TRUE(mapped->bytes().empty());
    EXPECT_EQ(moved.bytes().size(), length);
  }
}

TEST(MappedFile, AnEmptyLengthIsRefused) {
  TempFolder dir;
  write_bytes(dir / "empty", "");
  auto file = File::open_read(dir / "empty");
  ASSERT_TRUE(file);
  // The empty file itself opens; the refusal comes from map_read.
  Result<MappedFile> mapped = MappedFile::map_read(*file, 0, "empty");
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().code, "IO_ERROR");
  EXPECT_EQ(mapped.error().message, unmappable_length_message);
}

}  // namespace
}  // namespace kelbrin::platform
