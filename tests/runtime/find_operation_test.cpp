// The find and scan operations: request reading, hit values, context
// windows, the answer's coverage summary and recording.
#include "runtime/scan/find_operation.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/memory/runtime_operations.h"
#include "runtime/memory/session_operations.h"
#include "scan_fake_memory.h"

namespace kelbrin::runtime::scan {
namespace {

using testing::FakeMemory;
using testing::make_session;
using testing::unhex;

using runtime::testing::parse;

std::string tokens_text(const std::vector<PatternToken>& tokens) {
  std::string out;
  for (const PatternToken& t : tokens) {
    if (!out.empty()) out += ' ';
    if (!t.literal) {
      out += "??";
    } else {
      const char* d = "0123456789abcdef";
      out += d[t.byte >> 4];
      out += d[t.byte & 15];
    }
  }
  return out;
}

TEST(FindRequestReading, TakesPatternTextOrValueWithTheirDefaults) {
  struct Case {
    const char* request;
    const char* pattern;
    std::uint64_t alignment, max_results, chunk;
  };
  const Case cases[] = {
      {R"({"op":"find","pattern":"01 ?? 03","start":"0x1000","end":"0x2000"})", "01 ?? 03", 1, 100,
       1048576},
      {R"({"op":"scan","pattern":"01","start":4096,"end":8192})", "01", 1, 1024, 65536},
      {R"({"pattern":"01","text":"ab","start":1,"end":2})", "01", 1, 1024, 65536},
      {R"({"pattern":5,"text":"ab","start":1,"end":2})", "61 62", 1, 1024, 65536},
      {R"({"text":"abc","encoding":"utf16","start":1,"end":2})", "61 00 62 00 63 00", 1, 1024,
       65536},
      {R"({"text":"abc","encoding":"utf16le","start":1,"end":2})", "61 62 63", 1, 1024, 65536},
      {R"({"value":1,"start":1,"end":2})", "01 00 00 00", 1, 1024, 65536},
      {R"({"type":"i16","value":-2,"start":1,"end":2})", "fe ff", 1, 1024, 65536},
      {R"({"needle":{"pattern":"aa"},"pattern":"bb","start":1,"end":2})", "aa", 1, 1024, 65536},
      {R"({"needle":{"pattern":"aa","start":"0x1"},"end":2})", "aa", 1, 1024, 65536},
      {R"({"from":1,"to":2,"pattern":"aa"})", "aa", 1, 1024, 65536},
      {R"({"pattern":"aa","start":1,"end":2,"maxResults":"7","maxHits":10})", "aa", 1, 1024, 65536},
      {R"({"pattern":"aa","start":1,"end":2,"maxHits":10})", "aa", 1, 10, 65536},
      {R"({"pattern":"aa","start":1,"end":2,"alignment":-4})", "aa", 1, 1024, 65536},
      {R"({"pattern":"aa","start":1,"end":2,"alignment":8,"chunkSize":1.5})", "aa", 8, 1024, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Result<FindRequest> got = parse_find_request(parse(c.request));
    ASSERT_TRUE(got) << got.error().code << " " << got.error().message;
    EXPECT_EQ(tokens_text(got->pattern), c.pattern);
    EXPECT_EQ(got->alignment, c.alignment);
    EXPECT_EQ(got->maxResults, c.max_results);
    EXPECT_EQ(got->chunkSize, c.chunk);
  }
}

TEST(FindRequestReading, RefusesWithTheFirstFault) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"pattern":"zz","start":1,"end":2})", "PATTERN_INVALID"},
      {R"({"type":"utf8","value":"a","start":1,"end":2})", "TYPE_INVALID"},
      {R"({"type":"u8","value":300,"start":1,"end":2})", "VALUE_RANGE"},
      {R"({"pattern":"01","end":2})", "INTEGER_INVALID"},
      {R"({"pattern":"01","start":null,"from":1,"end":2})", "INTEGER_INVALID"},
      {R"({"pattern":"01","start":2,"end":2})", "SCAN_INVALID"},
      {R"({"pattern":"","start":1,"end":2})", "SCAN_INVALID"},
      {R"({"pattern":"01","start":1,"end":2,"alignment":0})", "SCAN_INVALID"},
      {R"({"pattern":"01","start":1,"end":2,"maxResults":0})", "SCAN_INVALID"},
      {R"({"pattern":"01","start":1,"end":2,"chunkSize":16777217})", "SCAN_INVALID"},
      {R"([1,2])", "VALUE_INVALID"},
  };
  for (const auto& [request, code] : cases) {
    Result<FindRequest> got = parse_find_request(parse(request));
    ASSERT_FALSE(got) << request;
    EXPECT_EQ(got.error().code, code) << request;
  }
}

FakeMemory sample_memory() {
  std::string bytes(0x100, '\0');
  bytes.replace(0x08, 8, testing::le64(0x1122334455667788));
  bytes.replace(0x40, 8, testing::le64(0x1122334455667788));
  return FakeMemory().area(0x1000, bytes);
}

TEST(FindOperation, AnswersHitsWithValuesAndContext) {
  auto s = make_session(sample_memory());
  Result<json::Value> got =
      run_find_operation(s->source, parse(R"({"op":"find","type":"u64","value":"0x1122334455667788",
                            "start":"0x1000","end":"0x1100","contextBefore":16})"));
  ASSERT_TRUE(got) << got.error().message;
  const json::Array& hits = got->find("hits")->as_array();
  ASSERT_EQ(hits.size(), 2u);
  // A hit 8 bytes after start: the window starts at start.
  EXPECT_EQ(hits[0].find("address")->as_string(), "0x1008");
  EXPECT_EQ(hits[0].find("contextAddress")->as_string(), "0x1000");
  EXPECT_EQ(hits[0].find("bytesHex")->as_string().size(), 2u * (8 + 8 + 16));
  EXPECT_EQ(*hits[0].find("value"), json::Value("0x1122334455667788"));
  EXPECT_EQ(*hits[1].find("contextAddress"), json::Value("0x1030"));
  EXPECT_TRUE(hits[1].find("contextComplete")->as_bool());
  EXPECT_EQ(hits[1].find("contextError"), nullptr);
  EXPECT_EQ(*got->find("matches"), parse(R"(["0x1008","0x1040"])"));
  EXPECT_EQ(*got->find("complete"), json::Value(true));
  EXPECT_EQ(*got->find("readableBytes"), json::Value(0x100));
  EXPECT_EQ(*got->find("coverage")->find("stopReason"), json::Value("completed"));
}

TEST(FindOperation, ReportsSkippedBytesAndPlainHits) {
  auto fake = sample_memory();
  fake.area(0x2000, std::string(0x100, '\0'), false);
  auto s = make_session(fake);
  Result<json::Value> got = run_find_operation(
      s->source, parse(R"({"op":"scan","value":1,"start":"0x1000","end":"0x2100"})"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_TRUE(got->find("hits")->as_array().empty());
  EXPECT_EQ(*got->find("complete"), json::Value(false));
  EXPECT_EQ(*got->find("skippedBytes"), json::Value(0xf00 + 0x100));
  EXPECT_EQ(*got->find("coverage")->find("stopReason"), json::Value("completed"));
  EXPECT_EQ(*got->find("nextAddress"), json::Value("0x2100"));

  Result<json::Value> mismatch = run_find_operation(
      s->source,
      parse(R"({"op":"scan","pattern":"88 77","type":"u32","start":"0x1000","end":"0x1100"})"));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "TYPE_SIZE");
}

// The answer lists a stretch read in many chunks as one range, and a run of
// unreadable pages as one; stretches of another kind or error stay apart.
TEST(FindOperation, AnswersOneRangePerRunOfTheSameCoverage) {
  FakeMemory fake;
  fake.area(0x10000, std::string(0x4000, '\x01')).area(0x20000, std::string(0x3000, '\x01'));
  fake.unreadable_pages.insert(0x12000);
  fake.unreadable_pages.insert(0x13000);
  auto s = make_session(fake);
  Result<json::Value> got = run_find_operation(
      s->source, parse(R"({"op":"scan","value":7,"start":"0x10000","end":"0x24000",
                           "chunkSize":4096})"));
  ASSERT_TRUE(got) << got.error().message;
  std::string ranges;
  for (const json::Value& r : got->find("coverage")->find("ranges")->as_array()) {
    ranges += r.find("start")->as_string() + "-" + r.find("end")->as_string();
    if (!r.find("complete")->as_bool()) ranges += "!" + r.find("error")->find("code")->as_string();
    ranges += " ";
  }
  EXPECT_EQ(ranges,
            "0x10000-0x12000 0x12000-0x14000!PAGE_UNREADABLE 0x14000-0x20000!REGION_GAP "
            "0x20000-0x23000 0x23000-0x24000!REGION_GAP ");
  EXPECT_EQ(*got->find("readableBytes"), json::Value(0x5000));
  EXPECT_EQ(*got->find("skippedBytes"), json::Value(0xf000));
}

TEST(FindOperation, FindIsRecordedAsOneEventWithItsReadSizes) {
  auto s = make_session(sample_memory());
  s->session.start_recording();
  const json::Value request = parse(R"({"op":"find","pattern":"88 77","start":"0x1000",
                                          "end":"0x1100","chunkSize":128,"contextAfter":4})");
  Result<json::Value> got = run_find_operation(s->source, request);
  ASSERT_TRUE(got);
  const auto& events = s->session.events()->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].operation, "find");
  EXPECT_EQ(events[0].sequence, 0u);
  EXPECT_EQ(events[0].readSizes, (std::vector<std::uint64_t>{128, 128, 10, 10}));
  ASSERT_TRUE(events[0].response);
  EXPECT_EQ(*events[0].response, *got);

  auto t = make_session(sample_memory());
  t->session.start_recording();
  json::Value scan = request;
  scan.as_object().set("op", "scan");
  ASSERT_TRUE(run_find_operation(t->source, scan));
  EXPECT_EQ(t->session.events()->size(), 1u + 4u);  // regions, then one event per read
}

// A recorded find replays from its one event, charging its read sizes.
TEST(FindOperation, RecordedFindReplaysWithinTheReadBudget) {
  auto s = make_session(sample_memory());
  s->session.start_recording();
  const json::Value request = parse(
      R"({"op":"find","pattern":"88 77","start":"0x1000","end":"0x1100","chunkSize":128,"contextAfter":4})");
  Result<json::Value> live = run_runtime_operation(s->session, request);
  ASSERT_TRUE(live) << live.error().message;
  Result<std::optional<Recording>> recording = session_recording(s->session);
  ASSERT_TRUE(recording && *recording);

  struct Case {
    std::uint64_t max_bytes;
    const char* code;  // nullptr: the recorded answer
  };
  const Case cases[] = {{1000, nullptr}, {200, "READ_BUDGET"}};
  for (const Case& c : cases) {
    auto replay = open_recording_replay(**recording);
    ASSERT_TRUE(replay) << replay.error().message;
    SessionLimits limits;
    limits.maxBytes = c.max_bytes;
    MemorySession session(std::move(*replay), limits);
    Result<json::Value> again = run_runtime_operation(session, request);
    if (c.code == nullptr) {
      ASSERT_TRUE(again) << again.error().message;
      EXPECT_EQ(*again, *live);
      EXPECT_EQ(session.bytes(), 128u + 128u + 10u + 10u);
    } else {
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().code, c.code);
      EXPECT_EQ(again.error().message, "recorded operation exceeds session read budget");
    }
  }
}

TEST(FindOperation, DispatcherRunsScanOperations) {
  auto s = make_session(sample_memory());
  Result<json::Value> got = run_runtime_operation(
      s->session, parse(R"({"op":"find","pattern":"88 77 66","start":4096,"end":4352})"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got->find("matches"), parse(R"(["0x1008","0x1040"])"));
}

}  // namespace
}  // namespace kelbrin::runtime::scan
