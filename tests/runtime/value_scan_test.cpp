// Value scans: the first round, every refinement comparison, validation,
// and the rules that keep a refined document valid.
#include "runtime/scan/value_scan.h"

#include <gtest/gtest.h>

#include "core/hex.h"
#include "json/reader.h"
#include "memory_test_support.h"
#include "runtime/scan/scan_scalar.h"
#include "scan_fake_memory.h"

namespace kelbrin::runtime::scan {
namespace {

using testing::FakeMemory;
using testing::make_session;
using testing::unhex;

using runtime::testing::parse;

std::vector<std::string> addresses(const ValueScan& scan) {
  std::vector<std::string> out;
  for (const ValueCandidate& c : scan.values) out.push_back(c.address);
  return out;
}

TEST(ValueScanFirstRound, RecordsEverySlotAndTheGaps) {
  auto fake = FakeMemory().area(0x1000, unhex("0100000002000000030000000400000005000000"));
  fake.area(0x2000, std::string(0x10, '\0'), false);
  auto s = make_session(fake);
  Result<ValueScan> got = start_value_scan(s->source, 0x1004, 0x2010, "u32", 1024);
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->schema, "kelbrin.value-scan.v2");
  EXPECT_EQ(addresses(*got), (std::vector<std::string>{"0x1004", "0x1008", "0x100c", "0x1010"}));
  EXPECT_EQ(got->values[0].dataHex, "02000000");
  EXPECT_EQ(got->alignment, 4u);
  EXPECT_EQ(got->round, 0u);
  ASSERT_EQ(got->gaps.size(), 2u);
  EXPECT_EQ(got->gaps[0].error->code, "REGION_GAP");
  EXPECT_EQ(got->gaps[1].error->code, "PAGE_UNREADABLE");
  EXPECT_EQ(got->nextAddress, "0x2010");
  EXPECT_FALSE(got->truncated);
  EXPECT_EQ(got->process, s->memory->identity_value);
  EXPECT_TRUE(validate_value_scan(*got));

  auto empty = make_session(FakeMemory().area(0x1000, std::string(16, '\0'), false));
  Result<ValueScan> none = start_value_scan(empty->source, 0x1000, 0x1010, "u8", 1024);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->values.empty());
  EXPECT_EQ(none->gaps.size(), 1u);

  EXPECT_EQ(start_value_scan(s->source, 0x1000, 0x1010, "u24", 1).error().message,
            "unknown scalar");
  EXPECT_EQ(start_value_scan(s->source, 0x1000, 0x1010, "u32", 0).error().code, "SCAN_INVALID");
}

struct RefineCase {
  const char* type;
  const char* before;  // recorded bytes
  const char* now;     // bytes in memory at refinement
  RefineKind kind;
  const char* value;  // JSON, "equal" only
  int kept;           // 1 kept, 0 dropped, -1 error
  const char* code = nullptr;
};

TEST(ValueScanRefinement, KeepsCandidatesByEachComparison) {
  const RefineCase cases[] = {
      {"u32", "01000000", "02000000", RefineKind::changed, nullptr, 1},
      {"u32", "01000000", "01000000", RefineKind::changed, nullptr, 0},
      {"u32", "01000000", "01000000", RefineKind::unchanged, nullptr, 1},
      {"i32", "01000000", "ffffffff", RefineKind::increased, nullptr, 0},
      {"u32", "01000000", "ffffffff", RefineKind::increased, nullptr, 1},
      {"i32", "01000000", "ffffffff", RefineKind::decreased, nullptr, 1},
      {"u16", "0500", "0700", RefineKind::equal, "7", 1},
      {"u16", "0500", "0700", RefineKind::equal, "8", 0},
      {"u16", "0500", "0700", RefineKind::equal, "70000", -1, "VALUE_RANGE"},
      {"f32", "00000000", "00000080", RefineKind::changed, nullptr, 1},  // 0.0 to -0.0
      {"f32", "00000000", "00000080", RefineKind::increased, nullptr, 0},
      {"f32", "00000000", "00000080", RefineKind::decreased, nullptr, 0},
      {"f32", "0000c07f", "00000000", RefineKind::decreased, nullptr, -1, "VALUE_INVALID"},
      {"f64", "000000000000f07f", "000000000000f07f", RefineKind::unchanged, nullptr, 1},
      {"pointer", "0010000000000000", "0020000000000000", RefineKind::increased, nullptr, 1},
      {"u128", "00000000000000000000000000000001", "01000000000000000000000000000001",
       RefineKind::increased, nullptr, 1},
  };
  for (const RefineCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.before + " -> " + c.now);
    const std::size_t width = *scan_type_width(c.type);
    std::string bytes(0x100, '\0');
    bytes.replace(0x10, width, unhex(c.before));
    auto s = make_session(FakeMemory().area(0x1000, bytes));
    Result<ValueScan> first = start_value_scan(s->source, 0x1010, 0x1010 + width, c.type, 10);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->values.size(), 1u);
    s->memory->poke(0x1010, unhex(c.now));
    Refinement refinement{c.kind, c.value != nullptr ? parse(c.value) : json::Value()};
    Result<ValueScan> next = refine_value_scan(s->source, *first, refinement);
    if (c.kept < 0) {
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error().code, c.code);
      continue;
    }
    ASSERT_TRUE(next) << next.error().code << " " << next.error().message;
    EXPECT_EQ(next->round, 1u);
    ASSERT_EQ(next->values.size(), static_cast<std::size_t>(c.kept));
    if (c.kept == 1) {
      EXPECT_EQ(next->values[0].dataHex, c.now);
    }
    EXPECT_TRUE(validate_value_scan(*next));
  }
}

TEST(ValueScanRefinement, UnreadableCandidatesBecomeMergedGaps) {
  // u32 slots every 2 bytes (alignment below the width): two overlapping
  // candidates that both become unreadable must not leave overlapping gaps.
  ValueScan scan;
  scan.schema = "kelbrin.value-scan.v2";
  scan.process = FakeMemory().identity_value;
  scan.type = "u32";
  scan.alignment = 2;
  scan.start = "0x1000";
  scan.end = "0x3000";
  scan.nextAddress = "0x3000";
  scan.values = {{"0x1ffa", "00000000"},
                 {"0x1ffc", "00000000"},
                 {"0x1ffe", "00000000"},
                 {"0x2000", "00000000"}};
  auto fake = FakeMemory().area(0x1000, std::string(0x2000, '\0'));
  fake.unreadable_pages.insert(0x2000);
  auto s = make_session(fake);
  Result<ValueScan> next =
      refine_value_scan(s->source, scan, Refinement{RefineKind::unchanged, {}});
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(addresses(*next), std::vector<std::string>{"0x1ffa"});
  ASSERT_EQ(next->gaps.size(), 1u);
  EXPECT_EQ(next->gaps[0].start, 0x1ffeu);
  EXPECT_EQ(next->gaps[0].end, 0x2004u);
  EXPECT_TRUE(validate_value_scan(*next)) << validate_value_scan(*next).error().message;
}

TEST(ValueScanRefinement, KeptSlotSharingBytesWithANewGapIsDropped) {
  ValueScan scan;
  scan.schema = "kelbrin.value-scan.v2";
  scan.process = FakeMemory().identity_value;
  scan.type = "u32";
  scan.alignment = 1;
  scan.start = "0x1000";
  scan.end = "0x3000";
  scan.nextAddress = "0x3000";
  scan.values = {{"0x1ffb", "00000000"}, {"0x1ffd", "00000000"}};
  auto fake = FakeMemory().area(0x1000, std::string(0x2000, '\0'));
  fake.unreadable_pages.insert(0x2000);
  // The first re-read still sees 0x1ffb..0x1ffe; 0x1ffd's runs into the page.
  auto s = make_session(fake);
  Result<ValueScan> next =
      refine_value_scan(s->source, scan, Refinement{RefineKind::unchanged, {}});
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->values.empty());
  EXPECT_TRUE(validate_value_scan(*next));
}

TEST(ValueScanRefinement, RefusesBeforeReading) {
  auto s = make_session(FakeMemory().area(0x1000, std::string(0x100, '\0')));
  Result<ValueScan> first = start_value_scan(s->source, 0x1000, 0x1010, "u32", 10);
  ASSERT_TRUE(first);

  ValueScan last_round = *first;
  last_round.round = 1000000;
  ASSERT_TRUE(validate_value_scan(last_round));
  const std::size_t reads = s->memory->reads.size();
  Result<ValueScan> refused = refine_value_scan(s->source, last_round, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SCAN_ROUND_LIMIT");
  EXPECT_EQ(s->memory->reads.size(), reads);

  ValueScan other = *first;
  other.process.executablePath = "/elsewhere";
  EXPECT_EQ(refine_value_scan(s->source, other, {}).error().message,
            "value scan belongs to another held process instance");

  ValueScan unknown = *first;
  unknown.type = "bytes";
  EXPECT_EQ(refine_value_scan(s->source, unknown, {}).error().message, "unknown scalar");

  // No candidates: no reads, two identity observations, the round moves on.
  ValueScan empty = *first;
  empty.values.clear();
  const std::uint64_t identities = s->memory->identity_calls;
  Result<ValueScan> next = refine_value_scan(s->source, empty, {});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->round, 1u);
  EXPECT_EQ(s->memory->identity_calls, identities + 2);
  EXPECT_EQ(s->memory->reads.size(), reads);
}

// Refinement has no truncation: a refused read or loop step fails the round.
TEST(ValueScanRefinement, BudgetsFailTheRound) {
  for (const char* budget : {"READ_BUDGET", "ITERATION_BUDGET"}) {
    auto s = make_session(FakeMemory().area(0x1000, std::string(0x100, '\0')));
    Result<ValueScan> first = start_value_scan(s->source, 0x1000, 0x1010, "u32", 10);
    ASSERT_TRUE(first);
    SessionLimits limits;
    if (std::string(budget) == "READ_BUDGET")
      limits.maxReads = 2;
    else
      limits.maxIterations = 2;
    auto t = make_session(FakeMemory().area(0x1000, std::string(0x100, '\0')), limits);
    Result<ValueScan> next = refine_value_scan(t->source, *first, {});
    ASSERT_FALSE(next) << budget;
    EXPECT_EQ(next.error().code, budget);
  }
}

TEST(ValueScanRefinement, ProcessChangingDuringTheRoundFailsIt) {
  auto fake = FakeMemory().area(0x1000, std::string(0x100, '\0'));
  fake.identity_hook = [](std::uint64_t index, ProcessIdentity& id) {
    if (index >= 2) id.alive = false;
  };
  auto s = make_session(fake);
  Result<ValueScan> first = start_value_scan(s->source, 0x1000, 0x1010, "u32", 10);
  ASSERT_TRUE(first);
  Result<ValueScan> next = refine_value_scan(s->source, *first, {});
  ASSERT_FALSE(next);
  EXPECT_TRUE(next.error().code == "SCAN_PROCESS_CHANGED" || next.error().code == "PROCESS_EXITED")
      << next.error().code;
}

TEST(ValueScanValidation, RefusesInconsistentDocuments) {
  const char* base = R"({"schema":"kelbrin.value-scan.v2","start":"0x1000","end":"0x1100",
    "alignment":4,"round":0,"process":{"pid":1,"instance":"1:1","alive":true,"executablePath":"",
    "executableSha256":""},"nextAddress":"0x1100","type":"u32","values":[],"gaps":[],"truncated":false})";
  struct Case {
    const char* member;
    const char* value;
    const char* code;  // nullptr: valid
    const char* message = nullptr;
  };
  const Case cases[] = {
      {"values",
       R"([{"address":"0x1000","dataHex":"01020304"},{"address":"0x10FC","dataHex":"01020304"}])",
       nullptr},
      {"type", R"("bytes")", "SCHEMA_VALIDATION_FAILED"},
      {"round", "1000001", "SCHEMA_VALIDATION_FAILED"},
      {"nextAddress", R"("0x1104")", "SCAN_SCOPE", "invalid scan range/progress"},
      {"end", R"("0x1000")", "SCAN_SCOPE"},
      {"values", R"([{"address":"0x1002","dataHex":"01020304"}])", "SCAN_STATE_INVALID",
       "candidate order/address/alignment/width violates scope"},
      {"values", R"([{"address":"0x1000","dataHex":"010203"}])", "SCAN_STATE_INVALID"},
      {"values", R"([{"address":"0x1100","dataHex":"01020304"}])", "SCAN_STATE_INVALID"},
      {"values",
       R"([{"address":"0x1004","dataHex":"01020304"},{"address":"0x1004","dataHex":"01020304"}])",
       "SCAN_STATE_INVALID"},
      {"gaps",
       R"([{"start":"0x1000","end":"0x1008","complete":false,"error":null},{"start":"0x1008","end":"0x1010","complete":false}])",
       nullptr},
      {"gaps",
       R"([{"start":"0x1000","end":"0x1008","complete":false},{"start":"0x1004","end":"0x1010","complete":false}])",
       "SCAN_GAP_INVALID", "scan gaps overlap or exceed scope"},
      {"gaps", R"([{"start":"0x1000","end":"0x1008","complete":true}])", "SCAN_GAP_INVALID"},
      {"gaps", R"([{"start":"0x1008","end":"0x1008","complete":false}])", "SCAN_GAP_INVALID"},
      {"gaps", R"([{"start":"0x1008","end":"0x1108","complete":false}])", "SCAN_GAP_INVALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.value);
    json::Value document = parse(base);
    document.as_object().set(c.member, parse(c.value));
    auto scan = value_scan_from_json(document);
    ASSERT_TRUE(scan);
    Result<void> got = validate_value_scan(*scan);
    if (c.code == nullptr) {
      EXPECT_TRUE(got) << got.error().code << " " << got.error().message;
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(got.error().message, c.message);
    }
  }
  json::Value in_gap = parse(base);
  in_gap.as_object().set("values", parse(R"([{"address":"0x1004","dataHex":"01020304"}])"));
  in_gap.as_object().set("gaps", parse(R"([{"start":"0x1006","end":"0x1007","complete":false}])"));
  EXPECT_EQ(validate_value_scan(*value_scan_from_json(in_gap)).error().message,
            "candidate overlaps a recorded gap");
}

TEST(ValueScanOperations, ReadRequestsAndChainRounds) {
  auto s = make_session(FakeMemory().area(0x1000, unhex("0100000002000000")));
  Result<json::Value> first =
      run_scan_values_operation(s->source, parse(R"({"start":"0x1000","end":"0x1008"})"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(*first->find("type"), json::Value("u32"));
  s->memory->poke(0x1004, unhex("03000000"));
  json::Object refine;
  refine.set("previous", *first);
  Result<json::Value> next = run_refine_values_operation(s->source, json::Value(refine));
  ASSERT_TRUE(next) << next.error().message;  // "changed" by default
  EXPECT_EQ(*next->find("values"), parse(R"([{"address":"0x1004","dataHex":"03000000"}])"));

  refine.set("comparison", "bigger");
  const std::size_t reads = s->memory->reads.size();
  Result<json::Value> refused = run_refine_values_operation(s->source, json::Value(refine));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "COMPARISON_INVALID");
  EXPECT_EQ(s->memory->reads.size(), reads);

  Result<json::Value> unreadable =
      run_refine_values_operation(s->source, parse(R"({"previous":{"schema":5}})"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "JSON_INVALID");
}

}  // namespace
}  // namespace kelbrin::runtime::scan
