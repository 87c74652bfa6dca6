// The one read of a whole input file: its bytes, the blocks shown as they
// land, and the bound (a write during the read: changing_inputs_e2e_test).
#include "platform/file_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_folder.h"

namespace kelbrin::platform {
namespace {

using testing::TempFolder;
using testing::write_bytes;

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
    std::string bytes(c.length, '\0');
    for (std::size_t i = 0; i < c.length; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    const std::string path = dir / ("f" + std::to_string(c.length));
    write_bytes(path, bytes);
    Result<File> file = File::open_read(path);
    ASSERT_TRUE(file);
    std::string seen;
    Result<FileImage> image = read_file_image(*file, c.bound, [&](std::span<const std::uint8_t> b) {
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

}  // namespace
}  // namespace kelbrin::platform
