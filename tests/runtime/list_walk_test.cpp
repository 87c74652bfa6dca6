// Linked-list walks over fixtures: node reads and items, terminations, tag
// masks, the node bound, cycles, invalid links and the consistency re-read.
#include <gtest/gtest.h>

#include "memory_test_support.h"
#include "runtime/memory/list_walk.h"
#include "runtime/memory/runtime_operations.h"
#include "support/record_properties.h"

namespace kelbrin::runtime {
namespace {

using testing::FixtureBuilder;
using testing::le64;
using testing::parse;

/// Nodes of 16 bytes {u64 value, u64 next} at 0x1000, 0x2000, 0x3000.
FixtureBuilder three_nodes(std::uint64_t last_link = 0) {
  // Each segment is 64 bytes: value, link and 48 zeros, which leaves room for larger strides and
  // link offsets. The second link is 0x3003, not 0x3000, so the walk reaches the third node only
  // if a mask clears the low bits. By default the last link is 0 and ends the list.
  return FixtureBuilder()
      .segment(0x1000, le64(1) + le64(0x2000) + std::string(48, '\0'))
      .segment(0x2000, le64(2) + le64(0x3003) + std::string(48, '\0'))
      .segment(0x3000, le64(3) + le64(last_link) + std::string(48, '\0'));
}

// Splices the members into the operation's JSON text. They must be given without braces and must
// not be empty, since a comma comes before them.
Result<json::Value> walk(MemorySession& s, const std::string& members) {
  return run_runtime_operation(s, parse(R"({"op":"walkList",)" + members + "}"));
}

// An item's address has the mask applied, while `next` and the data stay as read. 0x3003 with the
// bits of 7 cleared is 0x3000, so item 1 shows 0x3003 and item 2 shows 0x3000.
TEST(ListWalk, ItemsCarryClearedAddressesAndRawLinks) {
  auto s = three_nodes().session();
  auto r = walk(s, R"("head":"0x1000","clearMask":7)");
  ASSERT_TRUE(r) << r.error().message;
  const json::Array& items = r->as_array();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1], parse(R"({"address":"0x2000","next":"0x3003","dataHex":"02000000000000000330000000000000"})"));
  EXPECT_EQ(*items[2].find("address"), json::Value("0x3000"));
  EXPECT_EQ(s.iterations(), 3u);
  // Three reads walk the list and three more repeat the nodes for the consistency check;
  // iterations count the walk alone.
  EXPECT_EQ(s.reads(), 6u) << "each node read twice";
}

struct WalkCase {
  const char* members;
  const char* outcome;  // number of items, or an error code
};

// A zero head ends the walk before stride or maxItems is looked at, and a stop bit in the head
// itself gives an empty list. When both bounds are given, maxItems 3 prevails over maxNodes 2. A
// link at offset 72 would end at 80, past the 64-byte segment, and so gives a partial read.
TEST(ListWalk, CasesOverThreeNodes) {
  const WalkCase cases[] = {
      {R"("head":0,"stride":99999999999)", "0"},
      {R"("head":"0x1001","stopMask":1)", "0"},
      {R"("head":"0x1000","stopMask":2,"tagMask":4)", "2"},  // stopMask wins: 0x3003 stops
      {R"("head":"0x1000","tagMask":1)", "2"},
      {R"("head":"0x1000","clearMask":7,"maxItems":3)", "3"},
      {R"("head":"0x1000","clearMask":7,"maxItems":2)", "LIST_LIMIT"},
      {R"("head":"0x1000","clearMask":7,"maxItems":3,"maxNodes":2)", "3"},
      {R"("head":"0x1000","clearMask":7,"maxNodes":2)", "LIST_LIMIT"},
      {R"("head":"0x1000","maxItems":0)", "LIST_LIMIT"},
      {R"("head":0,"maxItems":0)", "0"},
      {R"("head":"0x1000","maxItems":100001)", "INVALID_SIZE"},
      {R"("head":"0x1000","clearMask":"0xfffffffffffff")", "POINTER_INVALID"},
      {R"("head":"0x800000000000")", "POINTER_INVALID"},
      {R"("head":"0x1000","clearMask":7,"stride":16777217)", "INVALID_SIZE"},
      {R"("nextOffset":8)", "INTEGER_INVALID"},
      {R"("head":"0x1000","nextOffset":"0xfffffffffffffff8")", "ADDRESS_OVERFLOW"},
      {R"("head":"0x1000","clearMask":7,"nextOffset":72)", "PARTIAL_READ"},
  };
  for (const WalkCase& c : cases) {
    // Every row gets its own session, so reads and iterations do not add up from row to row.
    auto s = three_nodes().session();
    auto r = walk(s, c.members);
    SCOPED_TRACE(c.members);
    // Error codes start with a letter, so a leading digit tells an expected item count from an
    // expected code.
    if (std::isdigit(static_cast<unsigned char>(c.outcome[0]))) {
      ASSERT_TRUE(r) << r.error().code;
      EXPECT_EQ(r->as_array().size(), std::stoul(c.outcome));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, c.outcome);
    }
  }
}

// A node is read up to its stride or the end of its link, whichever is further. By default the
// link ends at 8 + 8 = 16 bytes, or 32 hex digits; stride 4 with a link at 16 still reads 24
// bytes, or 48 digits.
TEST(ListWalk, NodeReadSizeIsStrideOrLinkEnd) {
  struct Case {
    const char* members;
    std::size_t hex_digits;
  };
  for (Case c : {Case{R"("head":"0x3000")", 32}, Case{R"("head":"0x3000","stride":64)", 128},
                 Case{R"("head":"0x3000","stride":4,"nextOffset":16)", 48}}) {
    auto s = three_nodes().session();
    auto r = walk(s, c.members);
    ASSERT_TRUE(r) << c.members << " " << r.error().code;
    EXPECT_EQ(r->as_array()[0].find("dataHex")->as_string().size(), c.hex_digits) << c.members;
  }
}

// Cycles are found by the cleared address: a last link of 0x1005 leads back to 0x1000. That walk
// already holds its maximum of 3 items, yet the cycle is reported and not LIST_LIMIT.
TEST(ListWalk, CyclesAreExactAndComeBeforeTheBound) {
  auto self = FixtureBuilder().segment(0x1000, le64(0) + le64(0x1000)).session();
  auto r = walk(self, R"("head":"0x1000")");
  EXPECT_EQ(r.error().code, "POINTER_CYCLE");
  EXPECT_EQ(r.error().message, "list revisits node");
  auto tagged_back = three_nodes(0x1005).session();
  EXPECT_EQ(walk(tagged_back, R"("head":"0x1000","clearMask":7,"maxItems":3)").error().code, "POINTER_CYCLE");
}

TEST(ListWalk, ChangedNodeFailsTheConsistencyStep) {
  // Reads 1-3 walk the nodes; read 4 re-reads the first node.
  auto s = three_nodes().mutation(4, 0x1000, le64(99) + le64(0x2000) + std::string(48, '\0')).session();
  auto r = walk(s, R"("head":"0x1000","clearMask":7)");
  EXPECT_EQ(r.error().code, "CONSISTENCY_CHANGED");
  EXPECT_EQ(r.error().message, "list links changed");
}

// The walk makes six reads, and a fault in each must surface with its own code. Position 7 is
// never reached, so that walk succeeds, which also proves that the six positions cover all reads.
TEST(ListWalk, EveryFailedReadFailsTheWalk) {
  for (int n = 1; n <= 7; ++n) {
    MemorySession s(std::make_unique<testing::FaultySource>(three_nodes().load(), n), SessionLimits{});
    auto r = walk(s, R"("head":"0x1000","clearMask":7)");
    if (n == 7) {
      EXPECT_EQ(r->as_array().size(), 3u);
    } else {
      ASSERT_FALSE(r) << "read " << n;
      EXPECT_EQ(r.error().code, "INJECTED_FAULT");
    }
  }
}

TEST(ListWalk, IterationBudgetPassesThrough) {
  SessionLimits limits;
  // One short of the three nodes, so the walk runs out at the third. The session's own error code
  // must come through unchanged, not as a list error.
  limits.maxIterations = 2;
  auto s = three_nodes().session(limits);
  EXPECT_EQ(walk(s, R"("head":"0x1000","clearMask":7)").error().code, "ITERATION_BUDGET");
}

KELBRIN_RECORD_PROPERTIES(ListWalkRecords, &list_node_item_record())

}  // namespace
}  // namespace kelbrin::runtime
