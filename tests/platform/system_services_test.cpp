// Clocks, the random source and UUIDs.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "platform/clock.h"
#include "platform/random.h"

namespace kelbrin::platform {
namespace {

TEST(Clock, WallClockIsUnixMillisAndMonotonicNeverGoesBack) {
  auto system_now = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  std::uint64_t ours = unix_time_millis();
  EXPECT_LE(static_cast<std::uint64_t>(system_now), ours);
  EXPECT_LT(ours - static_cast<std::uint64_t>(system_now), 5000u);
  std::uint64_t previous = monotonic_nanos();
  for (int i = 0; i < 1000; ++i) {
    std::uint64_t now = monotonic_nanos();
    ASSERT_GE(now, previous);
    previous = now;
  }
}

TEST(Random, UuidVersionAndVariantBits) {
  struct Case {
    std::byte fill;
    const char* text;
  };
  const Case cases[] = {
      {std::byte{0x00}, "00000000-0000-4000-8000-000000000000"},
      {std::byte{0xFF}, "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {std::byte{0x5A}, "5a5a5a5a-5a5a-4a5a-9a5a-5a5a5a5a5a5a"},
  };
  for (const auto& c : cases) {
    std::array<std::byte, 16> bytes;
    bytes.fill(c.fill);
    EXPECT_EQ(format_uuid_v4(bytes), c.text);
  }
}

TEST(Random, FreshUuidsDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto uuid = random_uuid_v4();
    ASSERT_TRUE(uuid);
    ASSERT_EQ(uuid->size(), 36u);
    EXPECT_EQ((*uuid)[14], '4');
    EXPECT_NE(std::string("89ab").find((*uuid)[19]), std::string::npos);
    seen.insert(*uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace kelbrin::platform
