// The memory fixture source: loading and its refusals, reads over
// overlapping segments, unreadable regions and mutations, derived and given
// regions, module look-ups and ranges.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/memory/memory_fixture.h"

namespace kelbrin::runtime {
namespace {

using testing::bytes_of;
using testing::FixtureBuilder;
using testing::parse;

std::string read_bytes(MemoryFixture& f, std::uint64_t address, std::uint64_t size) {
  auto r = f.read(address, size);
  EXPECT_TRUE(r);
  return r ? *decode_read_payload(*r) : std::string();
}

TEST(FixtureLoading, OtherSchemasNeedMigrationBeforeValidation) {
  struct Case {
    const char* document;
    const char* schema_detail;
  };
  const Case cases[] = {
      {R"({"schema":"kelbrin.memory-fixture.v1","bogus":1})", R"("kelbrin.memory-fixture.v1")"},
      {R"({"identity":{}})", "null"},
      {R"([1,2])", "null"},
      {R"({"schema":7})", "7"},
  };
  for (const Case& c : cases) {
    auto f = load_memory_fixture(parse(c.document));
    ASSERT_FALSE(f) << c.document;
    EXPECT_EQ(f.error().code, "ASSET_MIGRATION_REQUIRED");
    EXPECT_EQ(f.error().message, "fixture requires explicit conversion to kelbrin.memory-fixture.v2");
    EXPECT_EQ(*f.error().details.find("schema"), parse(c.schema_detail));
    EXPECT_EQ(*f.error().details.find("nextAction"),
              json::Value("kelbrin assets migrate --kind fixture --input <file> --out <current-fixture>"));
  }
}

TEST(FixtureLoading, CatalogValidationComesBeforeReading) {
  json::Value doc = FixtureBuilder().segment(0x1000, "ab").document();
  doc.as_object().set("extra", 1);
  EXPECT_EQ(load_memory_fixture(doc).error().code, "SCHEMA_VALIDATION_FAILED");
  json::Value bad_hex = FixtureBuilder().document();
  bad_hex.find("segments")->as_array().push_back(parse(R"({"address":"0x10","dataHex":"abc"})"));
  EXPECT_EQ(load_memory_fixture(bad_hex).error().code, "SCHEMA_VALIDATION_FAILED");
}

TEST(FixtureReads, EmptyFixtureAnswersNothingWithTheAddress) {
  auto f = FixtureBuilder().load();
  auto r = *f->read(0x5000, 8);
  EXPECT_EQ(r.bytesRead, 0u);
  EXPECT_FALSE(r.complete);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, "PAGE_UNREADABLE");
  EXPECT_EQ(r.error->message, "fixture has a missing or inaccessible page");
  EXPECT_EQ(r.error->details, parse(R"({"address":"0x5000"})"));
}

TEST(FixtureReads, LaterSegmentAtTheSameAddressReplacesTheEarlier) {
  auto f = FixtureBuilder().segment(0x1000, "aaaa").segment(0x1000, "bb").load();
  auto r = *f->read(0x1000, 4);
  EXPECT_EQ(*decode_read_payload(r), "bb");
  EXPECT_EQ(r.error->details, parse(R"({"address":"0x1002"})"));
}

TEST(FixtureReads, GreatestStartWinsInsideOverlaps) {
  auto f = FixtureBuilder()
               .segment(0x1000, std::string(16, 'o'))
               .segment(0x1008, "iiii")
               .segment(0x100a, "")
               .load();
  EXPECT_EQ(read_bytes(*f, 0x1000, 16), "ooooooooiiiioooo");
  EXPECT_EQ(read_bytes(*f, 0x1009, 2), "ii");
  auto partial = *f->read(0x1000, 32);
  EXPECT_EQ(partial.bytesRead, 16u);
  EXPECT_EQ(partial.error->details, parse(R"({"address":"0x1010"})"));
}

TEST(FixtureReads, UnreadableRegionStopsEvenWhereSegmentsHoldBytes) {
  auto f = FixtureBuilder()
               .segment(0x1000, std::string(32, 'x'))
               .region(0x1010, 0x10, false)
               .load();
  auto r = *f->read(0x1000, 32);
  EXPECT_EQ(r.bytesRead, 16u);
  EXPECT_EQ(r.error->details, parse(R"({"address":"0x1010"})"));
  EXPECT_EQ(read_bytes(*f, 0x1000, 16), std::string(16, 'x')) << "outside every region still served";
}

TEST(FixtureReads, MutationsTakeEffectAtTheirReadAndStay) {
  auto f = FixtureBuilder()
               .segment(0x1000, bytes_of("0011223344556677"))
               .mutation(2, 0x1004, bytes_of("aabb"))
               .mutation(99, 0x1000, bytes_of("ff"))
               .load();
  EXPECT_EQ(read_bytes(*f, 0x1000, 8), bytes_of("0011223344556677"));
  EXPECT_TRUE(f->identity());
  EXPECT_TRUE(f->regions(0, 0x2000, 10));
  EXPECT_EQ(f->reads_served(), 1u) << "only reads count";
  EXPECT_EQ(read_bytes(*f, 0x1000, 8), bytes_of("00112233aabb6677"));
  EXPECT_EQ(read_bytes(*f, 0x1000, 8), bytes_of("00112233aabb6677"));
}

TEST(FixtureRegions, DerivedFromTouchingSegments) {
  auto merged = FixtureBuilder().segment(0x1000, std::string(16, 'a')).segment(0x1010, std::string(16, 'b')).load();
  ASSERT_EQ(merged->region_list().size(), 1u);
  EXPECT_EQ(merged->region_list()[0], (Region{0x1000, 32, 0x1000, 0x04, 0x20000, true}));
  auto apart = FixtureBuilder().segment(0x1000, std::string(16, 'a')).segment(0x1011, std::string(16, 'b')).load();
  EXPECT_EQ(apart->region_list().size(), 2u);
  auto top = FixtureBuilder().segment(0xfffffffffffffff0, std::string(16, 'a')).segment(0xfffffffffffffff8, "bb").load();
  ASSERT_EQ(top->region_list().size(), 1u);
  EXPECT_EQ(top->region_list()[0].size, 15u) << "ends saturate at the top of the address space";
}

TEST(FixtureRegions, QueryTruncatesAtMaxRegions) {
  auto f = FixtureBuilder().region(0x3000, 0x1000, true).region(0x1000, 0x1000, true).region(0x9000, 0x10, true).load();
  auto one = *f->regions(0x1000, 0x5000, 1);
  ASSERT_EQ(one.regions.size(), 1u);
  EXPECT_EQ(one.regions[0].base, 0x1000u);
  EXPECT_TRUE(one.truncated);
  EXPECT_EQ(one.nextAddress, 0x2000u);
  auto two = *f->regions(0x1000, 0x5000, 2);
  EXPECT_EQ(two.regions.size(), 2u);
  EXPECT_FALSE(two.truncated);
  EXPECT_EQ(two.nextAddress, 0x5000u);

  auto wrap = FixtureBuilder().region(0xfffffffffffff000, 0x2000, true).region(0xfffffffffffff800, 0x10, true).load();
  auto last = *wrap->regions(0xffffffffffff0000, 0xffffffffffffffff, 1);
  EXPECT_EQ(last.nextAddress, 0xffffffffffffffffu) << "saturates instead of wrapping";
}

TEST(FixtureModules, ByNameAndByRange) {
  auto f = FixtureBuilder()
               .module("Wow.exe", 0x140000000, 0x1000)
               .module("wow.exe", 0x150000000, 0x1000)
               .module("top.dll", 0xfffffffffffff000, 0x2000)
               .load();
  EXPECT_EQ(f->module_by_name("WOW.EXE")->base, 0x140000000u);
  auto missing = f->module_by_name("gone.dll");
  EXPECT_EQ(missing.error().code, "MODULE_NOT_FOUND");
  EXPECT_EQ(missing.error().message, "gone.dll");
  EXPECT_EQ(f->modules_in_range(0x140000fff, 0x140001000)->size(), 1u);
  EXPECT_EQ(f->modules_in_range(0x140001000, 0x150000000)->size(), 0u);
  EXPECT_EQ(f->modules_in_range(0xfffffffffffff800, 0xffffffffffffffff)->size(), 0u)
      << "a module whose end overflows is never answered";
}

}  // namespace
}  // namespace kelbrin::runtime
