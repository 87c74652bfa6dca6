// Module file hashes of the live source: a cache hit reads no bytes, a
// changed file is read again, the cache empties when full, and a missing
// file is an I/O error; hashing ahead fills the cache alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "runtime/memory/module_file_hashes.h"

namespace kelbrin::runtime {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own, named after the test, so tests running at the same time do
// not touch each other's files.
class ModuleFileHashesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(KELBRIN_BINARY_DIR) / "tests" /
              ("module-hashes-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what a run that ended before TearDown may have left behind.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the path is returned. Binary mode keeps them exact, and an existing file is
    // replaced.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  fs::path folder_;
};

TEST_F(ModuleFileHashesTest, UnchangedFileIsReadOnce) {
  ModuleFileHashes hashes;
  const std::string path = write("Wow.exe", "MZ image bytes");
  EXPECT_EQ(*hashes.hash(path), sha256_hex("MZ image bytes"));
  EXPECT_EQ(*hashes.hash(path), sha256_hex("MZ image bytes"));
  EXPECT_EQ(hashes.files_read(), 1u);
  // The new content is longer, so the file size differs even if both writes get the same time
  // stamp.
  write("Wow.exe", "MZ image bytes, patched");
  EXPECT_EQ(*hashes.hash(path), sha256_hex("MZ image bytes, patched"));
  EXPECT_EQ(hashes.files_read(), 2u);
}

// Going one entry over the maximum drops the whole cache, not just one entry, so the size falls to
// 1.
TEST_F(ModuleFileHashesTest, FullCacheEmptiesBeforeTheNextEntry) {
  ModuleFileHashes hashes;
  for (std::size_t i = 0; i < max_module_hash_entries; ++i)
    ASSERT_TRUE(hashes.hash(write("m" + std::to_string(i), std::to_string(i))));
  EXPECT_EQ(hashes.size(), max_module_hash_entries);
  ASSERT_TRUE(hashes.hash(write("one-more", "x")));
  EXPECT_EQ(hashes.size(), 1u);
}

TEST_F(ModuleFileHashesTest, HashingAheadWarmsTheCacheAndLeavesFailuresToHash) {
  ModuleFileHashes hashes;
  std::vector<std::string> paths;
  // Lengths run from 0 to 280000 bytes, so an empty file is among those hashed.
  auto bytes = [](int i) { return std::string(70000 * i, static_cast<char>('a' + i)); };
  for (int i = 0; i < 5; ++i) paths.push_back(write("m" + std::to_string(i) + ".dll", bytes(i)));
  const std::string absent = (folder_ / "absent.dll").string();
  paths.push_back(absent);
  // Puts the first file in the cache beforehand, so hashing ahead has four left to read and the
  // total is 5.
  ASSERT_TRUE(hashes.hash(paths[0]));
  hashes.hash_ahead(paths);
  EXPECT_EQ(hashes.files_read(), 5u);
  EXPECT_EQ(hashes.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*hashes.hash(paths[i]), sha256_hex(bytes(i)));
  // Hashing ahead said nothing of the absent file and stored nothing for it; the error appears
  // only when its hash is asked for.
  EXPECT_EQ(hashes.hash(absent).error().code, "IO_ERROR");
  hashes.hash_ahead(paths);
  EXPECT_EQ(hashes.files_read(), 5u);
  // Changes one of the cached files, from 70000 bytes to 7, so the next pass reads that one alone
  // and the count becomes 6.
  write("m1.dll", "changed");
  hashes.hash_ahead(paths);
  EXPECT_EQ(hashes.files_read(), 6u);
  EXPECT_EQ(*hashes.hash(paths[1]), sha256_hex("changed"));
}

TEST_F(ModuleFileHashesTest, MissingFileIsAnIoError) {
  ModuleFileHashes hashes;
  EXPECT_EQ(hashes.hash((folder_ / "absent.dll").string()).error().code, "IO_ERROR");
}

}  // namespace
}  // namespace kelbrin::runtime
