// Find, pointer search, value scans and snapshots over generated fixtures
// whose declared regions and segments overlap, compared with a plain
// byte-by-byte reading of the same fixture: every address is walked once,
// no hit is repeated or made of bytes from two places, and nothing readable
// is missed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/scan/memory_snapshot.h"
#include "runtime/scan/pointer_search.h"
#include "runtime/scan/region_search.h"
#include "runtime/scan/scan_source.h"
#include "runtime/scan/value_scan.h"

namespace kelbrin::runtime::scan {
namespace {

using runtime::testing::FixtureBuilder;

constexpr std::uint64_t page = 0x1000;
constexpr std::uint64_t arena = 0x100000;
constexpr std::uint64_t arena_pages = 3;
constexpr std::uint64_t arena_end = arena + arena_pages * page;

struct ModelRegion {
  std::uint64_t base;
  std::uint64_t size;
  bool readable;
};

// The fixture as plain data, read one byte at a time by the fixture's own
// rules: a byte inside any unreadable region is refused; otherwise the
// segment with the greatest start that reaches it supplies it.
// Unreadability is kept page-granular (unreadable regions and segment holes
// start and end on page borders), so that what a chunked reader can see is
// exactly what this model can read.
struct Model {
  std::map<std::uint64_t, std::string> segments;
  std::vector<ModelRegion> regions;  // in document order

  // Both answers for every address of [window_low, window_high), worked out
  // once from the rules below.
  static constexpr std::uint64_t window_low = arena - 2 * page;
  static constexpr std::uint64_t window_high = arena_end + 2 * page;
  std::vector<int> bytes;  // -1: not readable
  std::vector<bool> in_region;

  void settle() {
    bytes.clear();
    in_region.clear();
    for (std::uint64_t a = window_low; a < window_high; ++a) {
      std::optional<std::uint8_t> b = read_byte(a);
      bytes.push_back(b ? *b : -1);
      in_region.push_back(in_some_region(a));
    }
  }
  std::optional<std::uint8_t> byte(std::uint64_t a) const {
    if (a < window_low || a >= window_high) return read_byte(a);
    const int b = bytes[a - window_low];
    return b < 0 ? std::nullopt : std::optional<std::uint8_t>(static_cast<std::uint8_t>(b));
  }
  bool listed(std::uint64_t a) const {
    if (a < window_low || a >= window_high) return in_some_region(a);
    return in_region[a - window_low];
  }

 private:
  std::optional<std::uint8_t> read_byte(std::uint64_t a) const {
    for (const ModelRegion& r : regions) {
      if (!r.readable && r.base <= a && a - r.base < r.size) return std::nullopt;
    }
    for (auto it = segments.upper_bound(a); it != segments.begin();) {
      --it;
      if (a - it->first < it->second.size()) {
        return static_cast<std::uint8_t>(it->second[a - it->first]);
      }
    }
    return std::nullopt;
  }
  bool in_some_region(std::uint64_t a) const {
    return std::any_of(regions.begin(), regions.end(),
                       [&](const ModelRegion& r) { return r.base <= a && a - r.base < r.size; });
  }
};

struct Generated {
  Model model;
  FixtureBuilder fixture;
};

std::string random_bytes(std::mt19937_64& rng, std::size_t n) {
  // Mostly zeros, so that 8-byte windows often read as small pointer values.
  static constexpr char alphabet[] = {0, 0, 0, 1, 0x10};
  std::string out(n, '\0');
  for (char& c : out) c = alphabet[rng() % sizeof alphabet];
  return out;
}

Generated generate(std::mt19937_64& rng) {
  Generated g;
  std::vector<bool> present(arena_pages);
  for (std::size_t p = 0; p < arena_pages; ++p) present[p] = rng() % 5 != 0;
  auto add_segment = [&](std::uint64_t at, std::string bytes) {
    g.model.segments[at] = bytes;
    g.fixture.segment(at, bytes);
  };
  // One segment per run of present pages, then smaller ones laid over it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (std::size_t p = 0; p < arena_pages;) {
    if (!present[p]) {
      ++p;
      continue;
    }
    std::size_t q = p;
    while (q < arena_pages && present[q]) ++q;
    runs.emplace_back(arena + p * page, arena + q * page);
    add_segment(arena + p * page, random_bytes(rng, (q - p) * page));
    p = q;
  }
  for (int i = 0; i < 6 && !runs.empty(); ++i) {
    const auto [run_start, run_end] = runs[rng() % runs.size()];
    const std::uint64_t at = run_start + rng() % (run_end - run_start);
    const std::uint64_t n = std::min<std::uint64_t>(1 + rng() % 700, run_end - at);
    if (at == run_start) continue;  // would replace the run's own segment
    add_segment(at, random_bytes(rng, n));
  }
  // Readable regions anywhere around the arena, some sharing a base;
  // unreadable ones on page borders.
  std::vector<ModelRegion> regions;
  const int readable_count = 2 + static_cast<int>(rng() % 4);
  for (int i = 0; i < readable_count; ++i) {
    const std::uint64_t base = arena - 0x80 + rng() % (arena_pages * page + 0x100);
    regions.push_back({base, 1 + rng() % 0x1800, true});
  }
  regions.push_back({regions[0].base, 1 + rng() % 0x800, true});
  const int unreadable_count = static_cast<int>(rng() % 3);
  for (int i = 0; i < unreadable_count; ++i) {
    const std::uint64_t first = rng() % arena_pages;
    regions.push_back({arena + first * page, page * (1 + rng() % (arena_pages - first)), false});
  }
  std::shuffle(regions.begin(), regions.end(), rng);
  for (const ModelRegion& r : regions) g.fixture.region(r.base, r.size, r.readable);
  g.model.regions = regions;
  g.model.settle();
  return g;
}

MemorySession open_session(const Generated& g) {
  SessionLimits limits;
  limits.maxResults = 1 << 20;
  return g.fixture.session(limits);
}

// The complete coverage must be exactly the listed, readable addresses of
// the range, and the entries must tile the range in ascending order.
void expect_coverage_matches_model(const Model& model, const std::vector<Coverage>& coverage,
                                   std::uint64_t start, std::uint64_t end) {
  std::uint64_t at = start;
  for (const Coverage& c : coverage) {
    ASSERT_EQ(c.start, at) << "coverage entries overlap or leave a hole";
    ASSERT_LE(c.start, c.end);
    for (std::uint64_t a = c.start; a < c.end; ++a) {
      const bool seen = model.listed(a) && model.byte(a).has_value();
      if (c.complete != seen) FAIL() << "coverage disagrees at " << json::hex_address(a);
    }
    at = c.end;
  }
  EXPECT_EQ(at, end);
}

// Slots from `start` at `alignment` whose `width` bytes the walk could see.
template <class Test>
std::vector<std::string> expected_slots(const Model& model, std::uint64_t start, std::uint64_t end,
                                        std::uint64_t alignment, std::uint64_t width,
                                        Test accept) {
  std::vector<std::string> slots;
  for (std::uint64_t a = start; a + width <= end; a += alignment) {
    std::string bytes;
    for (std::uint64_t i = 0; i < width; ++i) {
      if (!model.listed(a + i)) break;
      std::optional<std::uint8_t> b = model.byte(a + i);
      if (!b) break;
      bytes += static_cast<char>(*b);
    }
    if (bytes.size() == width && accept(bytes)) slots.push_back(json::hex_address(a));
  }
  return slots;
}

std::uint64_t le_value(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = v << 8 | static_cast<std::uint8_t>(bytes[i]);
  return v;
}

TEST(OverlappingFixtureWalk, AgreesWithAByteByByteReading) {
  std::mt19937_64 rng(0x6b656c6272696eULL);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Generated g = generate(rng);
    const Model& model = g.model;
    const std::uint64_t start = arena - 0x100 + rng() % 0x200;
    const std::uint64_t end = arena_end - 0x100 + rng() % 0x200;

    {  // pattern find with wildcards at a random alignment
      const std::uint64_t alignment = 1 + rng() % 4;
      const std::size_t width = 1 + rng() % 3;
      std::vector<PatternToken> pattern;
      for (std::size_t i = 0; i < width; ++i) {
        const bool wildcard = rng() % 3 == 0;
        pattern.push_back(PatternToken{!wildcard, static_cast<std::uint8_t>(rng() % 2)});
      }
      MemorySession session = open_session(g);
      SessionScanSource source(session);
      Result<FindResult> found = search_region_pattern(
          source, FindRequest{pattern, start, end, alignment, 1 << 20, 0x100 + rng() % 0x2000});
      ASSERT_TRUE(found) << found.error().message;
      EXPECT_FALSE(found->truncated);
      expect_coverage_matches_model(model, found->coverage, start, end);
      const auto expected =
          expected_slots(model, start, end, alignment, width, [&](std::string_view bytes) {
            for (std::size_t i = 0; i < width; ++i) {
              if (pattern[i].literal && static_cast<std::uint8_t>(bytes[i]) != pattern[i].byte)
                return false;
            }
            return true;
          });
      EXPECT_EQ(found->matches, expected);
    }
    {  // pointer search: 8-aligned values in [1, target]
      const std::uint64_t target = 0x101010;
      MemorySession session = open_session(g);
      SessionScanSource source(session);
      Result<FindResult> found = search_pointers(source, start, end, target, target, 1 << 20);
      ASSERT_TRUE(found) << found.error().message;
      expect_coverage_matches_model(model, found->coverage, start, end);
      EXPECT_EQ(found->matches, expected_slots(model, start, end, 8, 8, [&](std::string_view b) {
                  const std::uint64_t v = le_value(b);
                  return v >= 1 && v <= target;
                }));
    }
    {  // first round of a value scan, then a refinement that accepts it
      MemorySession session = open_session(g);
      SessionScanSource source(session);
      Result<ValueScan> scan = start_value_scan(source, start, end, "u16", 1 << 20);
      ASSERT_TRUE(scan) << scan.error().message;
      std::vector<std::string> addresses;
      for (const ValueCandidate& c : scan->values) {
        addresses.push_back(c.address);
        std::uint64_t a = *parse_unsigned(json::Value(c.address));
        std::string bytes{static_cast<char>(*model.byte(a)), static_cast<char>(*model.byte(a + 1))};
        EXPECT_EQ(c.dataHex, hex_encode(bytes)) << c.address;
      }
      EXPECT_EQ(addresses,
                expected_slots(model, start, end, 2, 2, [](std::string_view) { return true; }));
      EXPECT_TRUE(validate_value_scan(*scan));
      Result<ValueScan> refined = refine_value_scan(source, *scan, Refinement{});
      EXPECT_TRUE(refined) << refined.error().code << ": " << refined.error().message;
    }
    {  // snapshot from a page border, read a page at a time
      const std::uint64_t snap_start = arena - page;
      MemorySession session = open_session(g);
      SessionScanSource source(session);
      Result<Snapshot> snapshot = capture_memory_snapshot(source, snap_start, arena_end, page);
      ASSERT_TRUE(snapshot) << snapshot.error().message;
      std::uint64_t at = snap_start;
      for (const Coverage& c : snapshot->coverage) {
        ASSERT_EQ(c.start, at);
        for (std::uint64_t a = c.start; a < c.end; ++a) {
          if (c.complete != model.byte(a).has_value())
            FAIL() << "snapshot coverage disagrees at " << json::hex_address(a);
        }
        at = c.end;
      }
      EXPECT_EQ(at, arena_end);
      for (const ReadResult& read : snapshot->reads) {
        const std::string bytes = *decode_read_payload(read);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          if (static_cast<std::uint8_t>(bytes[i]) != model.byte(read.address + i))
            FAIL() << "snapshot byte differs at " << json::hex_address(read.address + i);
        }
      }
    }
  }
}

}  // namespace
}  // namespace kelbrin::runtime::scan
