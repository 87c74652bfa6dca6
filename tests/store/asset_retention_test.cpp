/*
 * Checks which assets are kept, how the reclaimable bytes are counted and what a cleanup deletes.
 * One test fills a store with assets that are held in different ways, by records, operations,
 * legacy reference files or a side file, then collects the roots, reads the usage and runs the
 * cleanup on that same state. The steps build on each other, so moving one changes the numbers
 * that later ones expect.
 */
#include "store/asset_retention.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "store/asset_store.h"
#include "store/operations.h"
#include "store/records.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

// The store is opened from the home's path, so home must stay declared first: members are built in
// this order and destroyed in reverse, which also ends the store before its folder.
struct RetentionHome {
  TempHome home;
  Store store = testing::open_or_die(home.path());
  AssetRef add(std::string bytes) {
    // The same source path is overwritten for each asset. That works because the store keeps its
    // own copy under the content's hash.
    testing::write_file(home / "src", bytes);
    auto ref = import_asset_locked(store, AssetInput{home / "src", "data", {}, {}, {}});
    EXPECT_TRUE(ref);
    return *ref;
  }
  std::string file(const AssetRef& ref) { return store.path("assets/sha256/" + ref.sha256); }
};

std::vector<std::string> labels(const std::vector<RetentionRoot>& roots) {
  std::vector<std::string> out;
  for (const RetentionRoot& root : roots) out.push_back(root.label);
  return out;
}

TEST(AssetRetention, RootsAccountingAndCleanup) {
  RetentionHome h;
  AssetRef kept = h.add("kept by a record");
  AssetRef shared = h.add("kept by two roots");
  AssetRef loose = h.add("nobody keeps this");
  AssetRef side = h.add("spared by a side file");
  AssetRef legacy = h.add("legacy root");
  AssetRef legacy_dep = h.add("legacy dependency");
  AssetRef pending = h.add("pending operation");
  ASSERT_TRUE(put_record(h.store, "note", "a", json::Value::object(), {kept, shared}));
  ASSERT_TRUE(put_record(h.store, "note", "b", json::Value::object(), {shared}));
  // Only the unfinished operation acts as a root. The complete one names loose, which must still
  // be deleted.
  for (auto [id, state, ref] : {std::tuple{"done", "complete", loose}, std::tuple{"open", "running", pending}}) {
    PersistentOperation op{"kelbrin.operation.v2", id, "asset-import", "f", state, json::Value::object(), {ref}, 0};
    ASSERT_TRUE(put_operation(h.store, op));
  }
  // A file beside the asset, with the asset's name plus an extension, spares it from deletion
  // without making it a root.
  testing::write_file(h.file(side) + ".i64", "x");
  fs::create_directories(h.store.path("assets/references"));
  fs::create_directories(h.store.path("assets/closures"));
  testing::write_file(h.store.path("assets/references/r.json"), R"({"sha256":")" + legacy.sha256 + "\"}");
  // The cache role makes this reference no root, so loose stays unretained although two places
  // name it.
  testing::write_file(h.store.path("assets/references/c.json"), R"({"sha256":")" + loose.sha256 + R"(","role":"cache"})");
  // A cycle through the closure documents is walked once per asset.
  testing::write_file(h.store.path("assets/closures/" + legacy.sha256 + ".json"),
                      R"({"dependencies":[")" + legacy_dep.sha256 + "\"]}");
  testing::write_file(h.store.path("assets/closures/" + legacy_dep.sha256 + ".json"),
                      R"({"dependencies":[")" + legacy.sha256 + "\"]}");

  auto roots = collect_retention_roots(h.store);
  ASSERT_TRUE(roots) << roots.error().message;
  EXPECT_EQ(labels(*roots), (std::vector<std::string>{"record:note:a", "record:note:b",
                                                      "operation:asset-import:open", "legacy:unknown"}));
  // The reference file names legacy alone; legacy_dep joins the same root through the closure
  // document.
  EXPECT_EQ(roots->back().assets.size(), 2u);

  auto usage = asset_storage_status(h.store);
  ASSERT_TRUE(usage);
  // The usage counts the spared asset as reclaimable too: 17 bytes of loose plus 21 of side make
  // 38. The cleanup then frees just the 17, and the 21 remain in the usage it returns.
  const std::uint64_t loose_and_side = loose.bytes + side.bytes;
  EXPECT_EQ(usage->reclaimableBytes, loose_and_side);
  EXPECT_EQ(usage->budgetBytes, 2147483648u);

  // A corrupt unretained asset stops the cleanup before anything goes.
  testing::write_file(h.file(loose), "nobody keeps thiS");
  EXPECT_EQ(collect_unreferenced_assets(h.store).error().code, "ASSET_HASH_MISMATCH");
  EXPECT_TRUE(fs::exists(h.file(loose)));
  testing::write_file(h.file(loose), "nobody keeps this");

  auto cleaned = collect_unreferenced_assets(h.store);
  ASSERT_TRUE(cleaned) << cleaned.error().message;
  EXPECT_EQ(cleaned->deleted, 1u);
  EXPECT_EQ(cleaned->reclaimedBytes, loose.bytes);
  EXPECT_FALSE(fs::exists(h.file(loose)));
  for (const AssetRef& ref : {kept, shared, side, legacy, legacy_dep, pending}) EXPECT_TRUE(fs::exists(h.file(ref)));
  EXPECT_EQ(cleaned->usage.reclaimableBytes, side.bytes);

  // Zero is accepted as a budget and does not mean that the default applies.
  auto budget = set_asset_budget(h.store, 0);
  ASSERT_TRUE(budget);
  EXPECT_EQ(budget->budgetBytes, 0u);
}

}  // namespace
}  // namespace kelbrin::store
