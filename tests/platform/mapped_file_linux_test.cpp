// Mapped reads where the file is cut short under the mapping: Linux lets a
// mapped file shrink and signals reads of the lost pages (Windows refuses to
// cut a mapped file).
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
using testing::write_bytes;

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
