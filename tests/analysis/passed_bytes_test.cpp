// The bytes a read kept of the sections it did not hold: whatever order
// the ranges came in, overlapping or not, every byte given is read back,
// and ranges that overlap or touch are joined inside a section, never
// across two. The join gives the pool's pages back as it copies them, so a
// byte lost there reads as zero.
#include "analysis/passed_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace kelbrin::analysis {
namespace passed_bytes_test {

// The byte a file holds at `rva`: never zero, so a page given back too
// early shows.
std::uint8_t byte_at(std::uint32_t rva) {
  return static_cast<std::uint8_t>(1 + (rva * 2654435761u >> 24) % 255);
}

struct Given {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

TEST(PassedBytes, EveryByteGivenReadsBackWhateverTheOrder) {
  // Two sections side by side: ranges touching across their bound stay two.
  const std::vector<RvaRange> bounds{{0x10000, 0x40000}, {0x40000, 0x90000}};
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::vector<Given> given;
    // Runs of small ranges in order (texts, slots), a few large ones (a
    // table over several pages), some overlapping those before.
    for (int k = 0; k < 300; ++k) {
      const RvaRange& in = bounds[random() % bounds.size()];
      const std::uint32_t size = random() % 8 == 0 ? 1 + random() % 20000 : 1 + random() % 24;
      const std::uint32_t start = in.start + random() % (in.end - in.start - size);
      given.push_back({start, size});
    }
    given.push_back({0x40000 - 16, 16});  // ends at the bound
    given.push_back({0x40000, 16});       // starts at it
    // Kept in an order neither sorted nor reversed: the read keeps one
    // kind of range as it passes and another when its size is known.
    std::ranges::shuffle(given, random);
    PassedBytes kept;
    for (const Given& g : given) {
      std::vector<std::uint8_t> bytes(g.size);
      for (std::uint32_t k = 0; k < g.size; ++k) bytes[k] = byte_at(g.start + k);
      kept.add(g.start, bytes);
    }
    kept.finish(bounds);
    std::vector<bool> covered(0x90000, false);
    for (const Given& g : given) std::fill_n(covered.begin() + g.start, g.size, true);
    std::size_t kept_bytes = 0;
    for (std::uint32_t rva = 0; rva < covered.size(); ++rva) {
      const std::optional<PassedBytes::Held> held = kept.range_at(rva);
      ASSERT_EQ(held.has_value(), static_cast<bool>(covered[rva])) << std::hex << "rva 0x" << rva;
      if (!held) continue;
      ++kept_bytes;
      ASSERT_EQ(held->bytes[rva - held->start], byte_at(rva)) << std::hex << "rva 0x" << rva;
      // A joined range reaches every byte given after it in its section.
      const std::uint32_t end = held->start + static_cast<std::uint32_t>(held->bytes.size());
      const RvaRange& in = rva < 0x40000 ? bounds[0] : bounds[1];
      ASSERT_LE(end, in.end) << "joined across a section's bound";
      if (end < in.end) {
        ASSERT_FALSE(covered[end]) << std::hex << "not joined at 0x" << end;
      }
    }
    // Once each: what overlapped is kept one time.
    EXPECT_EQ(kept.bytes_kept(), kept_bytes);
  }
}

}  // namespace passed_bytes_test
}  // namespace kelbrin::analysis
