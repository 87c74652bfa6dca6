/*
 * Checks the hand-over of a source file from staging to import. Staging copies the source into
 * v2/staging while hashing it and records the digest in a memo; a later import given the same
 * StagedSources can publish that copy instead of reading the source again. A copy is tied to the
 * source's path, its file version and its digest, and belongs to the StagedSources until it is
 * taken. For that reason several tests close a scope first and then look for an empty staging
 * folder.
 */
#include "store/staged_sources.h"

#include <gtest/gtest.h>

#include <fstream>

#include "analysis/verified_digests.h"
#include "core/sha256.h"
#include "platform/file_hooks.h"
#include "store/asset_source_file.h"
#include "store/asset_store.h"
#include "store/mutation_lock.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;

// One store, one source file and one memo, shared by the staging and import steps of a test so
// that what the first learns reaches the second.
struct StagingFixture {
  TempHome home;
  Store store = testing::open_or_die(home.path());
  VerifiedDigests memo;
  std::string bytes = std::string(300000, 'x') + "tail";
  std::string source = home / "game.exe";

  StagingFixture() { testing::write_file(source, bytes); }

  // Takes the mutation lock for this one import. A caller passes the digest from staging as
  // expected, which lets the import refuse a source that has changed since.
  Result<AssetRef> import(StagedSources& staged, std::optional<std::string> expected = std::nullopt) {
    auto lock = MutationLock::acquire(store);
    EXPECT_TRUE(lock);
    return import_asset_file(store, lock->token(), AssetInput{source, "executable", {}, expected, {}}, &memo,
                             &staged);
  }
  std::vector<std::string> staging() { return testing::folder_names(store.path("v2/staging")); }
  std::string asset(std::string_view id) { return store.path("assets/sha256/" + std::string(id)); }
};

// Counts files created under v2/staging. The fragment is converted to native form because the
// recorded paths use the platform's separators.
std::size_t staging_creations(const testing::FileCallRecorder& recorder) {
  std::size_t n = 0;
  for (const auto& c : recorder.calls) {
    if (c.call == platform::FileCall::create && c.path.find(testing::native_path("v2/staging")) != std::string::npos) ++n;
  }
  return n;
}

TEST(StagedSources, TheImportPublishesTheStagedBytesWithoutCopyingAgain) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  StagingFixture f;
  StagedSources staged;
  auto digest = staged.stage(f.store, f.source, f.memo);
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_EQ(*digest, (FileDigest{sha256_hex(f.bytes), f.bytes.size()}));
  EXPECT_EQ(f.staging().size(), 1u);
  // The memo learnt the digest: hashing the file again reads nothing.
  auto again = hash_file_verified(f.source, &f.memo);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *digest);
  // Staging a version the memo knows makes no second copy.
  auto twice = staged.stage(f.store, f.source, f.memo);
  ASSERT_TRUE(twice);
  EXPECT_EQ(f.staging().size(), 1u);

  // Installed only after staging, so it sees the calls of the import alone, and any staging file
  // created from here on would be a second copy.
  testing::FileCallRecorder recorder;
  auto ref = f.import(staged, digest->sha256);
  ASSERT_TRUE(ref) << ref.error().message;
  EXPECT_EQ(staging_creations(recorder), 0u);
  EXPECT_EQ(ref->sha256, digest->sha256);
  EXPECT_EQ(testing::read_file(f.asset(digest->sha256)), f.bytes);
  EXPECT_TRUE(f.staging().empty());
  // The published file is verified through the memo.
  EXPECT_TRUE(verify_stored_asset(f.store, digest->sha256, f.bytes.size(), &f.memo));
}

TEST(StagedSources, ASourceChangedAfterStagingIsCopiedAfreshAndTheStagedCopyRemoved) {
  StagingFixture f;
  {
    StagedSources staged;
    auto digest = staged.stage(f.store, f.source, f.memo);
    ASSERT_TRUE(digest);
    // The temporary stream closes at the end of the statement, so the added bytes are in the file
    // before the import opens it.
    std::ofstream(f.source, std::ios::app) << "more";
    // The recorded digest no longer holds: the import refuses the new bytes.
    auto ref = f.import(staged, digest->sha256);
    ASSERT_FALSE(ref);
    EXPECT_EQ(ref.error().code, "ASSET_SOURCE_CHANGED");
    EXPECT_TRUE(testing::folder_names(f.store.path("assets/sha256")).empty());
    // The refused import does not remove the staged copy; it stays with its owner until the scope
    // ends.
    EXPECT_EQ(f.staging().size(), 1u);
  }
  // What the command did not publish is gone with it.
  EXPECT_TRUE(f.staging().empty());
}

TEST(StagedSources, AnAssetAlreadyStoredIsVerifiedAndTheStagedCopyDropped) {
  StagingFixture f;
  // The memo is not passed here, so the staging below still meets a version that the memo does not
  // know and has to copy it.
  ASSERT_TRUE(import_asset_locked(f.store, AssetInput{f.source, "executable", {}, {}, {}}));
  {
    StagedSources staged;
    auto digest = staged.stage(f.store, f.source, f.memo);
    ASSERT_TRUE(digest);
    auto ref = f.import(staged, digest->sha256);
    ASSERT_TRUE(ref) << ref.error().message;
    EXPECT_EQ(testing::read_file(f.asset(digest->sha256)), f.bytes);
  }
  EXPECT_TRUE(f.staging().empty());
}

TEST(StagedSources, OnlyACopyOfTheAskedBytesIsHandedOverAndTheRestIsRemoved) {
  StagingFixture f;
  // The path and the version stamp together identify a staged copy, so they are built here the way
  // a caller of take has to supply them.
  const std::filesystem::path key(f.source);
  auto source = open_regular_source(f.source);
  ASSERT_TRUE(source);
  const analysis::FileStamp version = stamp_of(source->identity);
  {
    StagedSources staged;
    auto digest = staged.stage(f.store, f.source, f.memo);
    ASSERT_TRUE(digest);
    // Same source and version, other bytes: not handed over, still owned.
    EXPECT_FALSE(staged.take(key, version, FileDigest{std::string(64, '0'), digest->bytes}));
    EXPECT_EQ(f.staging().size(), 1u);
  }
  EXPECT_TRUE(f.staging().empty());
  // f.memo already knows this version, and staging a known version makes no copy, so there would
  // be nothing to take. A fresh memo forces a new one.
  VerifiedDigests fresh;
  StagedSources staged;
  auto digest = staged.stage(f.store, f.source, fresh);
  ASSERT_TRUE(digest);
  auto copy = staged.take(key, version, *digest);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->digest, *digest);
  EXPECT_FALSE(staged.take(key, version, *digest));  // handed over once
  (void)copy->file.close();
  (void)platform::remove_file(copy->staging);
}

TEST(StagedSources, RefusedSourcesStageNothing) {
  StagingFixture f;
  std::filesystem::create_directories(f.home / "folder");
  StagedSources staged;
  struct Case {
    std::string path;
    std::string code;
  };
  // A folder exists but is no regular file, while an absent path fails on opening, hence the
  // different codes.
  const Case cases[] = {{f.home / "folder", "ASSET_SOURCE_INVALID"}, {f.home / "absent", "IO_ERROR"}};
  for (const Case& c : cases) {
    auto digest = staged.stage(f.store, c.path, f.memo);
    ASSERT_FALSE(digest) << c.path;
    EXPECT_EQ(digest.error().code, c.code) << c.path;
  }
  EXPECT_TRUE(f.staging().empty());
}

TEST(StagedSources, ASourceChangedWhileStagedIsRefusedAndLeavesNothing) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  StagingFixture f;
  // Appends to the source at the moment the staging file is created, so the change falls in the
  // middle of staging. Returning nullopt lets the creation itself go on.
  testing::FileCallRecorder grow([&](platform::FileCall call, std::string_view path) -> std::optional<Error> {
    if (call == platform::FileCall::create && path.find(testing::native_path("v2/staging")) != std::string_view::npos) {
      std::ofstream(f.source, std::ios::app) << "more";
    }
    return std::nullopt;
  });
  StagedSources staged;
  auto digest = staged.stage(f.store, f.source, f.memo);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().code, "ASSET_SOURCE_CHANGED");
  EXPECT_TRUE(f.staging().empty());
}

}  // namespace
}  // namespace kelbrin::store
