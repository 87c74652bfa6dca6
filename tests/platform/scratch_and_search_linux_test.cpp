// Temporary folders (made private, removed with their content, links
// removed rather than followed) and the program search.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "platform/program_search.h"
#include "platform/temporary_folder.h"
#include "temp_folder.h"

namespace kelbrin::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The inner block bounds the folder's life: removal happens when its owner goes out of scope, and
// the checks after the block look at what is left.
TEST(TemporaryFolder, IsRemovedWithItsContentButNotWhatItLinksTo) {
  TempFolder base;
  ::setenv("TMPDIR", base.path().c_str(), 1);
  std::string kept = base / "outside.txt";
  std::ofstream(kept) << "keep me";
  std::string made;
  {
    auto folder = TemporaryFolder::create("kelbrin-test-");
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(folder) << folder.error().message;
    made = folder->path();
    EXPECT_EQ(fs::path(made).parent_path(), fs::path(base.path()));
    // Only its owner may open it, whatever the process's umask lets through.
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(create_private_directory(made));  // an existing name is never reused
    EXPECT_TRUE(fs::path(made).filename().string().starts_with("kelbrin-test-"));
    fs::create_directories(made + "/a/b");
    std::ofstream(made + "/a/b/file") << "x";
    fs::create_symlink(kept, made + "/a/link-to-file");
    // This link leads back to the folder's own parent, so a removal that followed it would also
    // reach outside.txt.
    fs::create_directory_symlink(base.path(), made + "/a/link-to-base");
    // The path must survive the move, and the moved-from object ends in the same block without
    // harm.
    TemporaryFolder moved = std::move(*folder);
    EXPECT_EQ(moved.path(), made);
  }
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(kept));
  // A tree that is already missing counts as removed.
  EXPECT_TRUE(remove_tree(base / "never-existed").has_value());
}

TEST(ProgramSearch, FindsExecutablesOnThePath) {
  TempFolder dir;
  std::string tool = dir / "kelbrin-tool";
  std::ofstream(tool) << "#!/bin/sh\n";
  // A file made by ofstream has no execute bit, so it is set here; "not-executable" goes without.
  fs::permissions(tool, fs::perms::owner_all);
  std::ofstream(dir / "not-executable") << "x";
  // Folders normally carry execute bits too, so that bit alone must not make a match.
  fs::create_directory(dir / "a-folder");
  const char* saved = std::getenv("PATH");
  // Copied because the setenv below may invalidate the pointer from getenv.
  std::string old = saved != nullptr ? saved : "";
  ::setenv("PATH", ("/nonexistent:" + dir.path()).c_str(), 1);
  auto found = find_program("kelbrin-tool");
  auto plain = find_program("not-executable");
  auto folder = find_program("a-folder");
  auto missing = find_program("kelbrin-no-such-tool");
  ::setenv("PATH", old.c_str(), 1);
  // Results are checked only after PATH is restored, so a failed assertion cannot leave it changed
  // for later tests.
  EXPECT_EQ(found.value_or(""), tool);
  EXPECT_FALSE(plain);
  EXPECT_FALSE(folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "IO_ERROR");
  // A name with slashes comes back unchanged, though the test creates no such file.
  EXPECT_EQ(find_program("/given/as/is").value_or(""), "/given/as/is");
}

}  // namespace
}  // namespace kelbrin::platform
