/*
 * Checks that a timed stage adds up its calls, and the hashing done inside them, under the stage's
 * name.
 */
#include "store/stage_timing.h"

#include <gtest/gtest.h>

#include "store/asset_store.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

TEST(StageTiming, CountsTimeCallsAndHashingEvenOnFailure) {
  testing::TempHome home;
  testing::write_file(home / "f.bin", "twelve bytes");
  StageTimings timings;
  auto hashed = timed_stage(timings, "storeIO", [&] { return hash_file_verified(home / "f.bin", nullptr); });
  ASSERT_TRUE(hashed);
  auto failed = timed_stage(timings, "storeIO", [&]() -> Result<int> { return fail("X", "failed"); });
  ASSERT_FALSE(failed);
  ASSERT_EQ(timings.size(), 1u);
  // Both calls land in one entry, the failed one included, but only the first hashed: 2 calls, 1
  // hash, 12 bytes. Elapsed time includes the hashing time.
  const StageTiming& io = timings.at("storeIO");
  EXPECT_EQ(io.calls, 2u);
  EXPECT_EQ(io.hashCalls, 1u);
  EXPECT_EQ(io.hashedBytes, 12u);
  EXPECT_GE(io.elapsedNanos, io.hashVerificationNanos);

  // Hashing outside a timed call is not attributed to any stage.
  ASSERT_TRUE(hash_file_verified(home / "f.bin", nullptr));
  EXPECT_EQ(timings.at("storeIO").hashCalls, 1u);
}

}  // namespace
}  // namespace kelbrin::store
