/*
 * Checks the file primitives under the store: path containment, publishing of files, bounded JSON
 * reading, hashing and closure paths. Publishing writes a temporary sibling, flushes it, gives it
 * the target name and then syncs the folder; the tests follow that order through recorded file
 * calls and inject errors along it. After success or failure alike, no temporary file may remain.
 * Tests that need injected errors depend on file hooks being built in and are skipped or cut short
 * otherwise.
 */
#include "store/store_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/sha256.h"
#include "platform/path.h"
#include "store/store_errors.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

TEST(ContainedPath, RefusesParentComponentsAndLinksButAcceptsMissingTails) {
  TempHome dir;
  fs::create_directories(dir / "real/a");

  EXPECT_TRUE(contained_path(dir / "real/a/not/yet/there.json"));
  // The path leads back to real/a, which exists, but the ".." component is refused as written,
  // wherever it ends up.
  auto traversal = contained_path(dir / "real/a/../a");
  ASSERT_FALSE(traversal);
  EXPECT_EQ(traversal.error().code, "ASSET_PATH_ESCAPE");
  EXPECT_EQ(traversal.error().message, "parent traversal is refused");
  // Symlinks cannot be made everywhere, so this part comes last and the checks above still run
  // where it is skipped.
  if (auto why = testing::make_symlink(dir / "real", dir / "link", true)) GTEST_SKIP() << *why;
  auto link = contained_path(dir / "link/a/x.json");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().code, "ASSET_PATH_ESCAPE");
  // The message names the link itself, not the longer path that was asked for.
  EXPECT_EQ(link.error().message, "symlinks and reparse points are refused: " + (dir / "link"));
}

TEST(WriteImmutableFile, SameBytesAreANoOpOtherBytesConflictAndNothingIsLeftBehind) {
  TempHome dir;
  const std::string target = dir / "docs/x.json";
  ASSERT_TRUE(write_immutable_file(target, "{\"a\":1}", WriteMode::immutable));
  auto written_at = fs::last_write_time(target);

  ASSERT_TRUE(write_immutable_file(target, "{\"a\":1}", WriteMode::immutable));
  // An unchanged modification time shows that equal bytes were recognised and the file was not
  // written again.
  EXPECT_EQ(fs::last_write_time(target), written_at);
  auto conflict = write_immutable_file(target, "{\"a\":2}", WriteMode::immutable);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "IMMUTABLE_CONFLICT");
  EXPECT_EQ(testing::read_file(target), "{\"a\":1}");

  ASSERT_TRUE(write_immutable_file(target, "replaced", WriteMode::replaceable));
  EXPECT_EQ(testing::read_file(target), "replaced");
  EXPECT_EQ(testing::folder_names(dir / "docs"), std::vector<std::string>{"x.json"});
}

TEST(WriteImmutableFile, FailedPublicationLeavesTargetAndNoTemporaryFile) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  TempHome dir;
  const std::string target = dir / "x.json";
  testing::write_file(target, "old");
  // The two points of failure lie on either side of the finished content: flush fails before the
  // temporary file may be published, rename fails while it is being published. Each round installs
  // its own recorder.
  for (platform::FileCall failing : {platform::FileCall::flush, platform::FileCall::rename}) {
    testing::FileCallRecorder recorder([&](platform::FileCall call, std::string_view) -> std::optional<Error> {
      if (call == failing) return new_error("IO_ERROR", "injected");
      return std::nullopt;
    });
    auto result = write_immutable_file(target, "new", WriteMode::replaceable);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "injected");
  }
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(testing::folder_names(dir.path()), std::vector<std::string>{"x.json"});
}

TEST(WriteImmutableFile, AnUnreadableTargetIsAnErrorNotAbsence) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  TempHome dir;
  const std::string target = dir / "x.json";
  testing::write_file(target, "old");
  testing::FileCallRecorder recorder([&](platform::FileCall call, std::string_view path) -> std::optional<Error> {
    // Only the attribute lookup of the target fails. Were that read as absence, the write would go
    // on towards a file that is there.
    if (call == platform::FileCall::attributes && path == target) return new_error("IO_ERROR", "EIO");
    return std::nullopt;
  });
  auto result = write_immutable_file(target, "new", WriteMode::immutable);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "IO_ERROR");
  EXPECT_EQ(testing::read_file(target), "old");
}

TEST(WriteImmutableFile, TemporarySiblingName) {
  TempHome dir;
  auto made = create_temporary_sibling(dir.path(), dir / "x.json");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->path, dir / (".x.json-" + made->uuid + ".tmp"));
  // The target name may itself contain a dash, as in "a-b", so the first dash does not mark where
  // the UUID starts. The last case has a dash moved out of place but still 36 characters in that
  // part, so length alone is not enough to accept a name.
  const struct {
    std::string_view name;
    bool sibling;
  } cases[] = {
      {".x.json-0f8e2c1a-5b7d-4e3f-9a6b-1c2d3e4f5a6b.tmp", true},
      {".a-b-0f8e2c1a-5b7d-4e3f-9a6b-1c2d3e4f5a6b.tmp", true},
      {".-0f8e2c1a-5b7d-4e3f-9a6b-1c2d3e4f5a6b.tmp", false},        // no target name
      {"x.json-0f8e2c1a-5b7d-4e3f-9a6b-1c2d3e4f5a6b.tmp", false},    // no leading dot
      {".x.json-0F8E2C1A-5B7D-4E3F-9A6B-1C2D3E4F5A6B.tmp", false},   // upper case
      {".x.json-0f8e2c1a-5b7d-4e3f-9a6b-1c2d3e4f5a6b.gz", false},
      {".x.json_0f8e2c1a-5b7d-4e3f-9a6b-1c2d3e4f5a6b.tmp", false},
      {".x.json-0f8e2c1a5b7d-4e3f-9a6b-1c2d3e4f5a6b0.tmp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_temporary_sibling_name(c.name), c.sibling) << c.name;
  EXPECT_TRUE(is_temporary_sibling_name(platform::path_file_name(made->path)));
}

// Every name change is made durable before the next change that depends on it.
TEST(WriteImmutableFile, FlushesTheFolderAfterEveryNameChange) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  TempHome dir;
  for (WriteMode mode : {WriteMode::immutable, WriteMode::replaceable}) {
    testing::FileCallRecorder recorder;
    // The first round also has to create the folder "new", which brings a make_folder call under
    // the check; the second round finds it there.
    ASSERT_TRUE(write_immutable_file(dir / (mode == WriteMode::immutable ? "new/a.json" : "new/b.json"), "x", mode));
    const auto& calls = recorder.calls;
    using platform::FileCall;
    bool saw_temporary_flush = false;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].call == FileCall::flush) saw_temporary_flush = true;
      if (calls[i].call == FileCall::link || calls[i].call == FileCall::rename) {
        EXPECT_TRUE(saw_temporary_flush) << "published before the content was flushed";
      }
      bool changes_a_name = calls[i].call == FileCall::link || calls[i].call == FileCall::rename ||
                            calls[i].call == FileCall::remove || calls[i].call == FileCall::make_folder;
      if (!changes_a_name) continue;
      // A name change as the very last call would have no folder sync after it, and the lookups of
      // i + 1 below would run past the end.
      ASSERT_LT(i + 1, calls.size()) << platform::file_call_name(calls[i].call) << " was the last call";
      EXPECT_EQ(calls[i + 1].call, FileCall::sync_folder)
          << platform::file_call_name(calls[i].call) << " " << calls[i].path;
      // The sync has to be of the folder that holds the changed name; syncing another one would
      // not make this change durable.
      EXPECT_EQ(calls[i + 1].path, platform::parent_path(calls[i].path).value_or(""));
    }
  }
}

TEST(ReadBoundedJsonFile, AcceptsTheLimitAndRefusesOneByteMore) {
  TempHome dir;
  // A single digit followed by spaces is valid JSON of any length, so size alone decides between
  // the two results.
  std::string document(bounded_json_limit_bytes, ' ');
  document[0] = '1';
  testing::write_file(dir / "at-limit.json", document);
  auto at_limit = read_bounded_json_file(dir / "at-limit.json");
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(*at_limit, json::Value(1));

  document.push_back(' ');
  testing::write_file(dir / "over.json", document);
  auto over = read_bounded_json_file(dir / "over.json");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "MANIFEST_INVALID");
  EXPECT_EQ(over.error().message, "manifest is not a bounded regular file");

  auto folder = read_bounded_json_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "MANIFEST_INVALID");

  // The value is missing on the second line, so the error must count lines; the column is left
  // open.
  testing::write_file(dir / "bad.json", "{\n  \"a\": }");
  auto bad = read_bounded_json_file(dir / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "JSON_INVALID");
  EXPECT_NE(bad.error().message.find(" at line 2 column"), std::string::npos) << bad.error().message;
}

TEST(HashRegularFile, DigestsRefusesFoldersAndNoticesAChangeWhileReading) {
  TempHome dir;
  std::string content(200000, 'k');
  testing::write_file(dir / "f.bin", content);
  auto digest = hash_regular_file(dir / "f.bin");
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, (FileDigest{sha256_hex(content), content.size()}));

  auto folder = hash_regular_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, "ASSET_SOURCE_INVALID");

  // A plain return and not a skip, because the checks above have already run and should count as
  // passed.
  if (!platform::file_hooks_enabled) return;
  // Another writer appends between the first and the second look.
  int looks = 0;
  testing::FileCallRecorder recorder([&](platform::FileCall call, std::string_view path) -> std::optional<Error> {
    // The increment comes last in the condition, so only attribute calls on this file are counted,
    // and the append happens at the third.
    if (call == platform::FileCall::attributes && path == dir / "f.bin" && ++looks == 3) {
      std::ofstream(dir / "f.bin", std::ios::app) << "more";
    }
    return std::nullopt;
  });
  auto changed = hash_regular_file(dir / "f.bin");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "ASSET_SOURCE_CHANGED");
  EXPECT_EQ(changed.error().message, "file changed while hashing: " + (dir / "f.bin"));
}

TEST(ClosureRelativePath, AcceptsPlainRelativePathsOnly) {
  // Names that merely start with dots, such as ".hidden" or "...", are ordinary components; the
  // result must equal the input unchanged.
  for (std::string_view good : {"a/b.js", "x/.hidden/y", "a/.../b", "file"}) {
    auto r = closure_relative_path(good);
    ASSERT_TRUE(r) << good;
    EXPECT_EQ(*r, good);
  }
  // "a//b" and "a/" contain an empty component. The backslash and the drive prefix are refused on
  // every platform, so a path accepted on one is not read differently on another.
  for (std::string_view bad : {"", "a//b", "a/", "./a", "a/./b", "a/../b", "/a", "a\\b", "C:a", ".", ".."}) {
    auto r = closure_relative_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "ASSET_PATH_ESCAPE");
    EXPECT_EQ(r.error().message, "file closure paths must be normalized relative paths");
  }
}

}  // namespace
}  // namespace kelbrin::store
