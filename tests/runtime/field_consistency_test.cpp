// Consistency re-reads on their own: which lists are re-read, in what
// order, with what count, and what a difference reports.
#include <gtest/gtest.h>

#include "eval_test_support.h"
#include "runtime/evaluation/consistency_rereads.h"
#include "runtime/evaluation/field_value_decoding.h"
#include "core/unsigned_integer.h"

namespace kelbrin::runtime::eval_test {
namespace {

using evaluation::PointerSource;
using evaluation::WatchedRead;
using evaluation::WatchLists;

FixtureBuilder memory() {
  FixtureBuilder f = base_fixture();
  f.segment(0x10000, le64(0x20000) + le64(0x30000));
  return f;
}

TEST(FieldConsistency, WhatIsReread) {
  const WatchedRead watched{le64(0x20000), 0x10000, "CONSISTENCY_CHANGED"};
  const PointerSource first{0x10000, le64(0x20000)};
  const PointerSource second{0x10008, le64(0x30000)};
  const struct {
    const char* name;
    std::vector<WatchedRead> watched;
    std::vector<PointerSource> sources;
    bool include_sources;
    std::uint64_t count;
    std::vector<std::uint64_t> addresses;  // re-read order
  } cases[] = {
      {"sources only, not included", {}, {first, second}, false, 0, {}},
      {"sources only, included", {}, {first, second}, true, 2, {0x10008, 0x10000}},
      {"watched first, then sources newest first", {watched}, {first, second}, false, 3, {0x10000, 0x10008, 0x10000}},
      {"nothing", {}, {}, true, 0, {}},
  };
  for (const auto& c : cases) {
    Harness h(memory(), {}, true);
    WatchLists lists{c.watched, c.sources};
    auto count = evaluation::recheck_field_sources(lists, *h.run, c.include_sources);
    ASSERT_TRUE(count) << c.name;
    EXPECT_EQ(*count, c.count) << c.name;
    std::vector<std::uint64_t> addresses;
    for (const ExplanationStep& step : h.recorder->steps()) {
      EXPECT_EQ(step.kind, "consistency-check");
      addresses.push_back(*parse_unsigned(*step.input.find("address")));
    }
    EXPECT_EQ(addresses, c.addresses) << c.name;
    EXPECT_EQ(lists.watched_reads.size(), c.watched.size()) << "lists are left as they are";
  }
}

TEST(FieldConsistency, DifferencesReportTheirOwnCode) {
  Harness h(memory(), {}, true);
  WatchLists lists;
  lists.watched_reads.push_back({le64(0x20000), 0x10000, "SELECTOR_CHANGED"});
  lists.watched_reads.push_back({le64(1), 0x10008, "LOOKUP_CHANGED"});
  auto r = evaluation::recheck_field_sources(lists, *h.run, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "LOOKUP_CHANGED");
  EXPECT_EQ(json::to_compact_string(r.error().details),
            R"({"address":"0x10008","after":"0000030000000000","before":"0100000000000000"})");
  ASSERT_EQ(h.recorder->steps().size(), 2u);
  EXPECT_EQ(h.recorder->steps()[1].status, "failure");

  WatchLists moved;
  moved.pointer_sources.push_back({0x10000, le64(0x1234)});
  auto p = evaluation::recheck_field_sources(moved, *h.run, true);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, "RESOLUTION_CHANGED");
  EXPECT_EQ(p.error().message, "pointer source changed after payload");

  evaluation::clear_watch_lists(lists);
  EXPECT_EQ(*evaluation::recheck_field_sources(lists, *h.run, true), 0u);
}

TEST(FieldConsistency, PointerDecodeKeepsItsSourceWithOrWithoutARecorder) {
  for (const bool record : {false, true}) {
    Harness h(memory(), {}, record);
    const json::Value profile = parse("{}");
    evaluation::FieldRunContext context(*h.run, profile, test_module(), {});
    auto bytes = evaluation::record_pointer_decode(context, 0x10000);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(evaluation::little_endian_u64(*bytes), 0x20000u);
    ASSERT_EQ(context.lists.pointer_sources.size(), 1u);
    EXPECT_EQ(context.lists.pointer_sources[0].address, 0x10000u);
    if (record) {
      ASSERT_EQ(h.recorder->steps().size(), 1u);
      EXPECT_EQ(json::to_compact_string(h.recorder->steps()[0].input),
                R"({"address":"0x10000","dataHex":"0000020000000000","type":"pointer"})");
      EXPECT_EQ(json::to_compact_string(h.recorder->steps()[0].output), R"({"value":"0x20000"})");
    }
    EXPECT_FALSE(evaluation::record_pointer_decode(context, 0x90000));
    EXPECT_EQ(context.lists.pointer_sources.size(), 1u);
  }
}

}  // namespace
}  // namespace kelbrin::runtime::eval_test
