#include "store/operation_inputs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/sha256.h"
#include "json/reader.h"
#include "store/asset_refs.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

PersistentOperation job(std::string fingerprint = "fp-1") {
  return pending_operation_for_save("capture-1", "build-capture", std::move(fingerprint),
                                    *json::parse_json(R"({"step":1})"));
}

AssetInput input(const std::string& source, std::string kind, std::optional<std::string> path,
                 std::optional<std::string> expected = std::nullopt) {
  AssetInput in;
  in.source = source;
  in.kind = std::move(kind);
  in.path = std::move(path);
  in.expectedSha256 = std::move(expected);
  return in;
}

TEST(OperationInputs, RetainsInputsAndListsTheMissingOnes) {
  TempHome dir;
  Store store = testing::open_or_die(dir / "home");
  testing::write_file(dir / "a.bin", "alpha");
  testing::write_file(dir / "b.bin", "beta");
  std::vector<AssetInput> inputs = {input(dir / "a.bin", "runtime-bytes", "m/a.bin"),
                                    input(dir / "b.bin", "runtime-bytes", "m/b.bin", sha256_hex("beta")),
                                    input(dir / "gone.bin", "runtime-bytes", "m/gone.bin")};
  auto missing = put_operation_with_inputs(store, job(), inputs);
  ASSERT_TRUE(missing) << missing.error().code << ": " << missing.error().message;
  EXPECT_EQ(missing->state, "missing-input");
  EXPECT_EQ(missing->data.find("missingFiles")->as_array(), json::Array{json::Value(dir / "gone.bin")});
  EXPECT_EQ(missing->assets.size(), 2u);
  EXPECT_TRUE(fs::exists(*asset_path(store, sha256_hex("alpha"))));

  // Once the source is back, the same call completes; a retained input whose
  // source is gone is known by its earlier reference and not listed missing.
  testing::write_file(dir / "gone.bin", "gamma");
  fs::remove(dir / "a.bin");
  PersistentOperation again = job();
  again.assets = missing->assets;
  auto ready = put_operation_with_inputs(store, again, inputs);
  ASSERT_TRUE(ready) << ready.error().code << ": " << ready.error().message;
  EXPECT_EQ(ready->state, "assets-ready");
  EXPECT_TRUE(ready->data.find("missingFiles")->as_array().empty());
  EXPECT_EQ(ready->assets.size(), 3u);
  EXPECT_EQ(*read_operation(store, "capture-1"), *ready);
}

TEST(OperationInputs, RefusalsLeaveTheStoredDocumentAlone) {
  TempHome dir;
  Store store = testing::open_or_die(dir / "home");
  testing::write_file(dir / "a.bin", "alpha");
  ASSERT_TRUE(put_operation_with_inputs(store, job(), {}));
  const std::string stored = testing::read_file(operation_path(store, "capture-1"));

  auto conflict = put_operation_with_inputs(store, job("fp-2"), {});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "OPERATION_CONFLICT");
  EXPECT_EQ(conflict.error().message, "operation id belongs to different inputs");

  auto changed = put_operation_with_inputs(
      store, job(), {input(dir / "a.bin", "runtime-bytes", std::nullopt, sha256_hex("other"))});
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "ASSET_SOURCE_CHANGED");
  EXPECT_EQ(changed.error().message, "operation file differs from declared identity");

  PersistentOperation reserved = job();
  reserved.kind = "binary-recipe-validation";
  EXPECT_EQ(put_operation_with_inputs(store, reserved, {}).error().code, "RESERVED_OPERATION_KIND");
  EXPECT_EQ(testing::read_file(operation_path(store, "capture-1")), stored);
}

}  // namespace
}  // namespace kelbrin::store
