#include "cli/staged_file_writes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

class StagedFileWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelbrin-staged-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string slurp(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(StagedFileWrites, WritesEveryFileOrReplacesThemWithOverwrite) {
  const StagedFile files[] = {{dir_ / "a", "1"}, {dir_ / "b", "22"}, {dir_ / "c", ""}};
  ASSERT_TRUE(write_files_staged(files, false));
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(slurp("b"), "22");

  const StagedFile again[] = {{dir_ / "a", "x"}, {dir_ / "b", "y"}, {dir_ / "c", "z"}};
  EXPECT_FALSE(write_files_staged(again, false));
  EXPECT_EQ(slurp("a"), "1");
  ASSERT_TRUE(write_files_staged(again, true));
  EXPECT_EQ(slurp("a") + slurp("b") + slurp("c"), "xyz");
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(StagedFileWrites, NothingMovesUntilEveryTemporaryIsWritten) {
  // The third file's folder is missing: its temporary fails, so the first
  // two never appear and no temporary is left behind.
  const StagedFile files[] = {{dir_ / "a", "1"}, {dir_ / "b", "2"}, {dir_ / "missing" / "c", "3"}};
  EXPECT_FALSE(write_files_staged(files, true));
  EXPECT_TRUE(names().empty());
}

TEST_F(StagedFileWrites, AFailedMoveKeepsTheEarlierFilesAndCleansUp) {
  put("c", "old");
  const StagedFile files[] = {{dir_ / "a", "1"}, {dir_ / "b", "2"}, {dir_ / "c", "3"}};
  EXPECT_FALSE(write_files_staged(files, false));
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(slurp("c"), "old");
}

}  // namespace
}  // namespace kelbrin::cli
