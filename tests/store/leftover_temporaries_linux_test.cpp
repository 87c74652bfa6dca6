#include "store/leftover_temporaries.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "analysis/verified_digests.h"
#include "core/sha256.h"
#include "store/asset_retention.h"
#include "store/asset_store.h"
#include "store/mutation_lock.h"
#include "store/staged_sources.h"
#include "store_test_support.h"
#include "store_test_support_linux.h"

namespace kelbrin::store {

void PrintTo(const TemporaryUsage& usage, std::ostream* out) {
  *out << "{files " << usage.files << ", bytes " << usage.bytes << "}";
}

namespace {

using testing::TempHome;
namespace fs = std::filesystem;

// A distinct version-4 UUID text per number.
std::string uuid(int n) {
  std::string digits = std::to_string(n);
  return "0000" + std::string(4 - digits.size(), '0') + digits + "-1111-4222-8333-444455556666";
}

struct LeftoverHome {
  TempHome home;
  Store store = testing::open_or_die(home / "home");
  std::string outside = home / "out";

  LeftoverHome() { fs::create_directories(outside); }
  std::string at(std::string_view relative) const { return store.path(relative); }
  // A file as a killed writer leaves it: present, marked by nobody.
  void leave(const std::string& path, std::string_view bytes) const {
    fs::create_directories(fs::path(path).parent_path());
    testing::write_file(path, bytes);
  }
  TemporaryUsage measured() const {
    auto lock = MutationLock::acquire(store);
    EXPECT_TRUE(lock);
    auto usage = measure_leftover_temporaries(store);
    EXPECT_TRUE(usage) << usage.error().message;
    return usage ? *usage : TemporaryUsage{};
  }
};

// What killed commands leave (files present, no holder) is counted by the
// accounting and the cleanup plan, and removed by the cleanup; what only
// looks like it, or what a claim names without its exact name, stays.
TEST(LeftoverTemporaries, KilledCommandsLeftoversAreCountedThenRemoved) {
  LeftoverHome h;
  const std::string sha = std::string(64, 'a');
  struct Left {
    std::string path;
    std::string bytes;
  };
  const std::vector<Left> leftovers = {
      {h.at("v2/staging/" + uuid(1) + ".tmp"), std::string(100, 's')},
      {h.at("v2/staging/" + uuid(2) + ".gz"), "gzip"},
      {h.at("v2/records/.binary-x.json-" + uuid(3) + ".tmp"), "{\"rec"},
      {h.at("v2/operations/.op.json-" + uuid(4) + ".tmp"), "{}"},
      {h.at("v2/revisions/.r.json-" + uuid(5) + ".tmp"), "r"},
      {h.at("assets/sha256/." + sha + "-" + uuid(6) + ".tmp"), "descriptor"},
      {h.at("v2/.settings.json-" + uuid(7) + ".tmp"), "{\"budgetBytes\""},
      {h.store.root() + "/.kelbrin-migration.json-" + uuid(8) + ".tmp", "m"},
      // An earlier version's record of checked digests, replaced when killed.
      {h.at("v2/cache/.checked-digests-" + uuid(9) + ".tmp"), "kelbrin checked digests 1\n"},
      // Claims: a decoded file, an export folder, one whose file is gone.
      {h.at("v2/staging/" + uuid(10) + ".claim"), h.outside + "/.decode-" + uuid(10) + ".tmp"},
      {h.outside + "/.decode-" + uuid(10) + ".tmp", "decoded half"},
      {h.at("v2/staging/" + uuid(11) + ".claim"), h.outside + "/.kelbrin-export-" + uuid(11)},
      {h.outside + "/.kelbrin-export-" + uuid(11) + "/assets/" + sha, std::string(20, 'e')},
      {h.at("v2/staging/" + uuid(12) + ".claim"), h.outside + "/.decode-" + uuid(12) + ".tmp"},
      // An export killed while it wrote another export into its folder.
      {h.at("v2/staging/" + uuid(13) + ".claim"),
       h.outside + "/.kelbrin-export-" + uuid(11) + "/.kelbrin-export-" + uuid(13)},
      {h.outside + "/.kelbrin-export-" + uuid(11) + "/.kelbrin-export-" + uuid(13) + "/bundle.json", "{}"},
  };
  fs::create_directories(h.outside + "/victim-folder");
  fs::create_directory_symlink(h.outside + "/victim-folder", h.outside + "/link");
  const std::vector<Left> kept = {
      {h.at("v2/staging/notes.tmp"), "n"},
      {h.at("v2/staging/" + uuid(20) + ".txt"), "t"},
      {h.at("v2/records/.x.json-not-a-uuid.tmp"), "x"},
      {h.at("v2/cache/.c.json-" + uuid(21) + ".tmp"), "c"},
      {h.at("v2/records/x.json-" + uuid(22) + ".tmp"), "no leading dot"},
      {h.outside + "/victim", "named by a claim, not a temporary"},
      {h.outside + "/.decode-" + uuid(24) + ".tmp", "named by another uuid's claim"},
      {h.outside + "/victim-folder/.decode-" + uuid(25) + ".tmp", "reached through a link"},
  };
  // Claims whose paths are not trusted: they go, what they name stays.
  const std::vector<Left> untrusted_claims = {
      {h.at("v2/staging/" + uuid(23) + ".claim"), h.outside + "/victim"},
      {h.at("v2/staging/" + uuid(26) + ".claim"), h.outside + "/.decode-" + uuid(24) + ".tmp"},
      {h.at("v2/staging/" + uuid(25) + ".claim"), h.outside + "/link/.decode-" + uuid(25) + ".tmp"},
      {h.at("v2/staging/" + uuid(27) + ".claim"), "relative/.decode-" + uuid(27) + ".tmp"},
  };
  TemporaryUsage expected;
  for (const auto* list : {&leftovers, &untrusted_claims}) {
    for (const Left& left : *list) {
      h.leave(left.path, left.bytes);
      ++expected.files;
      expected.bytes += left.bytes.size();
    }
  }
  // The export folder counts once, with the bytes of the files in it, the
  // inner export's included.
  --expected.files;
  for (const Left& left : kept) h.leave(left.path, left.bytes);

  EXPECT_EQ(h.measured(), expected);
  auto status = asset_storage_status(h.store);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(status->staleTemporaries, expected);
  // Counting removes nothing.
  for (const auto* list : {&leftovers, &untrusted_claims, &kept}) {
    for (const Left& left : *list) EXPECT_TRUE(fs::exists(left.path)) << left.path;
  }

  auto cleaned = collect_unreferenced_assets(h.store);
  ASSERT_TRUE(cleaned) << cleaned.error().message;
  EXPECT_EQ(cleaned->removedTemporaries, expected);
  EXPECT_EQ(cleaned->usage.staleTemporaries, TemporaryUsage{});
  for (const auto* list : {&leftovers, &untrusted_claims}) {
    for (const Left& left : *list) EXPECT_FALSE(fs::exists(left.path)) << left.path;
  }
  EXPECT_FALSE(fs::exists(h.outside + "/.kelbrin-export-" + uuid(11)));
  for (const Left& left : kept) EXPECT_EQ(testing::read_file(left.path), left.bytes) << left.path;
}

// A live writer's temporaries, whether this process or another holds them,
// are neither counted nor removed, and stay usable; once the writer is
// killed they are the cleanup's.
TEST(LeftoverTemporaries, ALiveWritersTemporariesAreLeftWhole) {
  LeftoverHome h;
  // A copy staged before the mutation lock, as a save stages its executable.
  const std::string source = h.home / "game.exe";
  const std::string bytes = std::string(200000, 'g') + "end";
  testing::write_file(source, bytes);
  StagedSources staged;
  VerifiedDigests memo;
  ASSERT_TRUE(staged.stage(h.store, source, memo));
  // A materialization's claim and its decoded file, still being written.
  auto claimed = OutsideTemporary::claim(h.store, h.outside, OutsideKind::decoded_file);
  ASSERT_TRUE(claimed) << claimed.error().message;
  std::optional<OutsideTemporary> claim(std::move(*claimed));
  h.leave(claim->path(), "decoding");
  // A document's temporary sibling another process holds.
  const std::string sibling = h.at("v2/records/.r.json-" + uuid(1) + ".tmp");
  h.leave(sibling, "sibling");
  testing::OutsideLockHolder holder(sibling);
  ASSERT_TRUE(holder.locked());

  EXPECT_EQ(h.measured(), TemporaryUsage{});
  auto cleaned = collect_unreferenced_assets(h.store);
  ASSERT_TRUE(cleaned) << cleaned.error().message;
  EXPECT_EQ(cleaned->removedTemporaries, TemporaryUsage{});
  EXPECT_EQ(testing::folder_names(h.at("v2/staging")).size(), 2u) << "the staged copy and the claim";
  EXPECT_EQ(testing::read_file(claim->path()), "decoding");
  EXPECT_EQ(testing::read_file(sibling), "sibling");

  // The staged copy is still the one the import publishes.
  {
    auto lock = MutationLock::acquire(h.store);
    ASSERT_TRUE(lock);
    auto ref = import_asset_file(h.store, lock->token(), AssetInput{source, "evidence", {}, {}, {}}, &memo, &staged);
    ASSERT_TRUE(ref) << ref.error().message;
    EXPECT_EQ(testing::read_file(h.at("assets/sha256/" + sha256_hex(bytes))), bytes);
  }
  fs::remove(claim->path());
  claim.reset();
  EXPECT_TRUE(testing::folder_names(h.at("v2/staging")).empty());

  holder.kill();
  EXPECT_EQ(h.measured(), (TemporaryUsage{1, 7}));
  cleaned = collect_unreferenced_assets(h.store);
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->removedTemporaries, (TemporaryUsage{1, 7}));
  EXPECT_FALSE(fs::exists(sibling));
}

}  // namespace
}  // namespace kelbrin::store
