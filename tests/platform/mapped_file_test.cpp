#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace kelbrin::platform {
namespace {

using testing::TempFolder;

void write_bytes(const std::string& path, const std::string& bytes) {
  auto file = File::create_new(path);
  ASSERT_TRUE(file) << file.error().message;
  ASSERT_TRUE(file->write_all(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  ASSERT_TRUE(file->close());
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(MappedFile, ShowsTheFileBytesAfterTheHandleIsClosed) {
  TempFolder dir;
  // Around page boundaries, where a mapping's last page is only partly file.
  for (const std::size_t length : {std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                                   std::size_t{4097}, std::size_t{(1 << 20) + 3}}) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    const std::string path = dir / ("f" + std::to_string(length));
    write_bytes(path, bytes);
    Result<MappedFile> mapped = [&]() -> Result<MappedFile> {
      KELBRIN_TRY(File file, File::open_read(path));
      return MappedFile::map_read(file, length, path);
    }();
    ASSERT_TRUE(mapped) << mapped.error().message;
    EXPECT_EQ(text_of(mapped->bytes()), bytes) << length;

    // Released pages read the same bytes again, from the file.
    for (const std::size_t prefix : {std::size_t{0}, std::size_t{4096}, length - 1, length,
                                     length + 4096}) {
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
  Result<MappedFile> mapped = MappedFile::map_read(*file, 0, "empty");
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().code, "IO_ERROR");
  EXPECT_EQ(mapped.error().message, unmappable_length_message);
}

// A file cut short while mapped: reads of the lost pages, from several
// threads at once, see zeros instead of stopping the program, and the
// mapping, then the process-wide check, report the file by name.
TEST(MappedFile, AFileCutShortWhileMappedBecomesAnErrorNamingIt) {
  TempFolder dir;
  const std::string path = dir / "cut";
  const std::size_t length = 64 * 4096 + 5;
  write_bytes(path, std::string(length, 'x'));
  Result<MappedFile> mapped = [&]() -> Result<MappedFile> {
    KELBRIN_TRY(File file, File::open_read(path));
    return MappedFile::map_read(file, length, path);
  }();
  ASSERT_TRUE(mapped) << mapped.error().message;
  EXPECT_TRUE(mapped->check_intact());
  EXPECT_TRUE(check_mapped_reads());

  std::filesystem::resize_file(path, 4096 + 7);
  const std::span<const std::uint8_t> bytes = mapped->bytes();
  std::vector<std::size_t> counts(4, 0);
  std::vector<std::thread> readers;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    readers.emplace_back([&, t] {
      for (const std::uint8_t byte : bytes) counts[t] += byte == 'x' ? 1 : 0;
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (const std::size_t count : counts) EXPECT_EQ(count, 4096u + 7) << "bytes kept";

  for (const Result<void>& damaged : {mapped->check_intact(), check_mapped_reads()}) {
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().code, "IO_ERROR");
    EXPECT_EQ(damaged.error().message, mapped_file_changed_message);
    EXPECT_EQ(damaged.error().details.find("path")->as_string(), path);
  }
  // Released, the damage is still remembered for the command's answer.
  *mapped = MappedFile();
  EXPECT_FALSE(check_mapped_reads());
}

// A SIGBUS that is not a guarded mapping's still ends the program.
TEST(MappedFileDeathTest, ASignalNotOfAMappingStillStopsTheProgram) {
  TempFolder dir;
  write_bytes(dir / "one", "1");
  auto file = File::open_read(dir / "one");
  ASSERT_TRUE(file);
  ASSERT_TRUE(MappedFile::map_read(*file, 1, "one"));  // the handler is installed
  EXPECT_DEATH(std::raise(SIGBUS), "");
}

}  // namespace
}  // namespace kelbrin::platform
