// Table lookups over fixtures: both key modes, every bound, the exactly-one
// rule, object checks and the confirming reads that catch moving memory.
#include <gtest/gtest.h>

#include "memory_test_support.h"
#include "runtime/memory/runtime_operations.h"
#include "runtime/memory/table_lookup.h"

namespace kelbrin::runtime {
namespace {

using testing::FixtureBuilder;
using testing::le32;
using testing::le64;
using testing::parse;

constexpr std::uint64_t table_at = 0x10000;
constexpr std::uint64_t object_a = 0x20000;
constexpr std::uint64_t object_b = 0x30000;

/// Three 16-byte entries {u64 key, u64 object}, the count, a pointer to the
/// table, a memory-held key and two objects that carry their key at +8.
FixtureBuilder table_fixture() {
  std::string entries = le64(7) + le64(object_a) + le64(9) + le64(object_b) + le64(11) + le64(0);
  return FixtureBuilder()
      .segment(table_at, entries)
      .segment(0x11000, le32(3))
      .segment(0x11008, le64(table_at))
      .segment(0x11010, le64(9))
      .segment(0x11018, std::string(8, '\0'))
      .segment(object_a, le64(0) + le64(7))
      .segment(object_b, le64(9) + le64(42));
}

Result<json::Value> lookup(MemorySession& s, const std::string& members) {
  return run_runtime_operation(s, parse(R"({"op":"lookup",)" + members + "}"));
}

struct LookupCase {
  const char* members;
  const char* result;  // address text, or an error code
  const char* message = "";
};

TEST(TableLookup, CasesOverOneTable) {
  const LookupCase cases[] = {
      {R"("table":65536,"count":3,"stride":16,"keyHex":"0700000000000000","valueOffset":8)", "0x20000"},
      {R"("address":65536,"count":3,"stride":16,"key":"0700000000000000","valueOffset":8)", "0x20000"},
      {R"("table":65536,"count":"0x11000","keySize":8,"key":"0x11010","stride":16,"valueOffset":8)", "0x30000"},
      {R"("table":65536,"count":3,"stride":16,"keySize":8,"keyHex":"0900000000000000","valueOffset":8)", "0x30000"},
      {R"("table":65536,"tablePointer":"0x11008","count":3,"stride":16,"keyHex":"07","valueOffset":8)", "0x20000"},
      {R"("table":65536,"count":3,"stride":16,"keyHex":"07","valueOffset":8,"objectKeyOffset":8)", "0x20000"},
      {R"("table":65536,"count":3,"stride":16,"keyHex":"09","valueOffset":8,"objectKeyOffset":8)",
       "LOOKUP_OBJECT_MISMATCH", "object identity differs"},
      {R"("table":65536,"tablePointer":"0x11010","count":3,"stride":16,"keyHex":"07","valueOffset":8)",
       "LOOKUP_CHANGED", "table pointer differs"},
      {R"("count":3,"stride":16,"keyHex":"07","valueOffset":8)", "INTEGER_INVALID"},
      {R"("table":65536,"count":3,"stride":16,"keyHex":"0b","valueOffset":8)", "POINTER_INVALID", "invalid lookup object"},
      {R"("table":65536,"count":3,"stride":16,"keyHex":"05","valueOffset":8)", "LOOKUP_NOT_FOUND",
       "key must match exactly one entry"},
      {R"("table":65536,"count":3,"stride":16,"entryKeyOffset":1,"keyHex":"00","valueOffset":8)", "LOOKUP_AMBIGUOUS",
       "key must match exactly one entry"},
      {R"("table":65536,"count":0,"stride":16,"keyHex":"07","valueOffset":8)", "LOOKUP_NOT_FOUND", "empty table"},
      {R"("table":65536,"count":0,"stride":0,"keyHex":"07","valueOffset":0)", "LOOKUP_LIMIT", "lookup scope exceeds bounds"},
      {R"("table":65536,"count":70000,"stride":16,"keyHex":"07","valueOffset":8)", "INVALID_SIZE", "size exceeds limit"},
      {R"("table":65536,"count":3,"stride":4097,"keyHex":"07","valueOffset":8)", "INVALID_SIZE"},
      {R"("table":65536,"count":3,"maxItems":2,"stride":16,"keyHex":"07","valueOffset":8)", "LOOKUP_LIMIT"},
      {R"("table":65536,"count":4096,"stride":257,"keyHex":"07","valueOffset":8)", "LOOKUP_LIMIT"},
      {R"("table":65536,"count":"0x11000","keySize":8,"key":"0x11000","maxItems":2,"stride":16,"valueOffset":8)",
       "LOOKUP_LIMIT"},
      {R"("table":65536,"count":"0x11000","keySize":8,"key":"0x11018","stride":16,"valueOffset":8)",
       "LOOKUP_KEY_EMPTY", "key empty"},
      {R"("table":65536,"count":"0x11000","keySize":0,"key":"0x11010","stride":16,"valueOffset":8)",
       "INVALID_SIZE", "invalid read range/size"},
      {R"("table":65536,"count":"0x11000","keySize":65,"key":"0x11010","stride":16,"valueOffset":8)",
       "INVALID_SIZE", "size exceeds limit"},
      {R"("table":65536,"count":"0x11000","keySize":8,"key":"0xffffffffffffffff","keyOffset":1,"stride":16,"valueOffset":8)",
       "ADDRESS_OVERFLOW", "key offset overflow"},
      {R"("table":65536,"count":3,"stride":16,"keyHex":"","valueOffset":8)", "LOOKUP_INVALID", "entry fields exceed stride"},
      {R"("table":65536,"count":3,"stride":16,"keyHex":"07","valueOffset":9)", "LOOKUP_INVALID"},
      {R"("table":65536,"count":3,"stride":16,"keyHex":"07","valueOffset":17)", "INVALID_SIZE"},
      {R"("table":65536,"count":3,"stride":16,"entryKeyOffset":12,"keyHex":"0000000000","valueOffset":8)", "LOOKUP_INVALID"},
      {R"("table":65536,"count":3,"stride":16,"keyHex":"zz","valueOffset":8)", "HEX_INVALID"},
      {R"("table":65536,"count":3,"stride":16,"valueOffset":8)", "HEX_INVALID", "expected hexadecimal bytes"},
      {R"("table":65536,"count":4,"stride":16,"keyHex":"07","valueOffset":8)", "PARTIAL_READ"},
  };
  for (const LookupCase& c : cases) {
    auto s = table_fixture().session();
    auto r = lookup(s, c.members);
    SCOPED_TRACE(c.members);
    if (std::string(c.result).starts_with("0x")) {
      ASSERT_TRUE(r) << r.error().code << ": " << r.error().message;
      EXPECT_EQ(*r, json::Value(c.result));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, c.result);
      if (*c.message) {
        EXPECT_EQ(r.error().message, c.message);
      }
    }
  }
}

TEST(TableLookup, ScopeBoundIsExactlyOneMebibyte) {
  // Built from page-sized segments: one megabyte of hexadecimal text in a
  // single string is more than the catalog's pattern check takes.
  FixtureBuilder b;
  b.segment(table_at, le64(1) + le64(object_a) + std::string(4096 - 16, '\0'));
  for (std::uint64_t page = 1; page < 256; ++page) b.segment(table_at + page * 4096, std::string(4096, '\0'));
  auto s = b.session();
  auto exact = lookup(s, R"("table":65536,"count":4096,"stride":256,"keyHex":"01","valueOffset":8)");
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(*exact, json::Value("0x20000"));
}

TEST(TableLookup, ReadsAreBoundedAndSuccessfulLookupsConfirmEverything) {
  auto s = table_fixture().session();
  s.start_recording();
  auto all = lookup(s, R"("table":65536,"tablePointer":"0x11008","count":"0x11000","keySize":8,"key":"0x11010","stride":16,"valueOffset":8,"objectKeyOffset":0)");
  ASSERT_TRUE(all) << all.error().message;
  // pointer, count, key, table, object key, table again, four confirmations
  EXPECT_EQ(s.reads(), 10u);
  EXPECT_EQ(s.events()->size(), 10u);
}

TEST(TableLookup, MemoryThatMovesFailsTheLookup) {
  // 8 reads: count(1), key(2), table(3), table again(4). Change the table at read 4.
  auto table_moves = table_fixture().mutation(4, table_at + 24, le64(object_a)).session();
  auto r = lookup(table_moves, R"("table":65536,"count":"0x11000","keySize":8,"key":"0x11010","stride":16,"valueOffset":8)");
  EXPECT_EQ(r.error().code, "LOOKUP_CHANGED");
  EXPECT_EQ(r.error().message, "table changed during lookup");
  // The key changes after it was read: seen by the confirming read (read 5).
  auto key_moves = table_fixture().mutation(5, 0x11010, le64(10)).session();
  auto k = lookup(key_moves, R"("table":65536,"count":"0x11000","keySize":8,"key":"0x11010","stride":16,"valueOffset":8)");
  EXPECT_EQ(k.error().code, "LOOKUP_CHANGED");
  EXPECT_EQ(k.error().message, "lookup identity changed");
}

TEST(TableLookup, EveryFailedReadFailsTheLookup) {
  const std::string request =
      R"("table":65536,"tablePointer":"0x11008","count":"0x11000","keySize":8,"key":"0x11010","stride":16,"valueOffset":8,"objectKeyOffset":0)";
  for (int n = 1; n <= 11; ++n) {
    MemorySession s(std::make_unique<testing::FaultySource>(table_fixture().load(), n), SessionLimits{});
    auto r = lookup(s, request);
    if (n == 11) {
      EXPECT_EQ(*r, json::Value("0x30000")) << "ten reads, none failed";
    } else {
      ASSERT_FALSE(r) << "read " << n;
      EXPECT_EQ(r.error().code, "INJECTED_FAULT");
      EXPECT_EQ(s.reads(), static_cast<std::uint64_t>(n)) << "the failed read stays charged";
    }
  }
}

TEST(TableLookup, ObjectPointerBounds) {
  for (auto [object, ok] : {std::pair{0x7fffffffffffull, true}, std::pair{0x800000000000ull, false}}) {
    auto s = FixtureBuilder().segment(table_at, le64(1) + le64(object)).session();
    auto r = lookup(s, R"("table":65536,"count":1,"stride":16,"keyHex":"01","valueOffset":8)");
    EXPECT_EQ(static_cast<bool>(r), ok);
  }
  EXPECT_EQ(matching_entries(std::string(40, '\0'), 16, 0, std::string(1, '\0')).size(), 2u)
      << "whole entries only";
}

}  // namespace
}  // namespace kelbrin::runtime
