// Runtime operation requests: the canonical form, the operation table and
// its member reading, recorded answers and their charging, batches, region
// requests and cancel.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/memory/runtime_operations.h"

namespace kelbrin::runtime {
namespace {

using testing::bytes_of;
using testing::FixtureBuilder;
using testing::parse;

MemorySession small_fixture(SessionLimits limits = {}) {
  return FixtureBuilder()
      .module("ntdll.dll", 0x7ff000000000, 0x1000)
      .module("Wow.exe", 0x140000000, 0x2000)
      .segment(0x1000, bytes_of("78563412ffffffff0102030405060708"))
      .region(0x10000, 0x10, true)
      .region(0x20000, 0x1000, false, 0x2000, 0, 0x20000)
      .session(limits);
}

Result<json::Value> run(MemorySession& s, const std::string& request) {
  return run_runtime_operation(s, parse(request));
}

TEST(CanonicalRequest, AddressesBecomeAddressTextAndNeedleIsAlwaysThere) {
  for (const char* form : {R"({"op":"read","address":4096,"size":4})",
                           R"({"op":"read","address":"0x1000","size":4})",
                           R"({"op":"read","address":"4096","size":4})",
                           R"({"op":"read","address":"0X+1000","size":4})"}) {
    EXPECT_EQ(*canonical_runtime_request(parse(form)),
              parse(R"({"op":"read","address":"0x1000","size":4,"needle":null})"))
        << form;
  }
  EXPECT_EQ(*canonical_runtime_request(json::Value()), parse(R"({"needle":null})"));
  EXPECT_EQ(*canonical_runtime_request(parse(R"({"needle":{"start":16,"to":"0x20","head":1}})")),
            parse(R"({"needle":{"start":"0x10","to":"0x20","head":1}})"));
  EXPECT_EQ(canonical_runtime_request(parse("[1]")).error().code, "REQUEST_INVALID");
}

TEST(RuntimeOperations, FailuresOfTheDispatcherItself) {
  auto s = small_fixture();
  struct Case {
    const char* request;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"null", "OPERATION_UNKNOWN", "unknown runtime operation "},
      {R"({"op":"Read"})", "OPERATION_UNKNOWN", "unknown runtime operation Read"},
      {R"({"op":7})", "OPERATION_UNKNOWN", "unknown runtime operation "},
      {R"({"op":"identity","address":"zzz"})", "INTEGER_INVALID", "invalid unsigned integer: zzz"},
      {R"({"op":"nope","start":-1})", "INTEGER_INVALID", "expected unsigned integer or exact string"},
      {R"({"op":"readBatch","reads":{}})", "REQUEST_INVALID", "reads must be array"},
      {R"({"op":"readBatch"})", "REQUEST_INVALID", "reads must be array"},
      {R"({"op":"read","address":4096,"size":16777217})", "INVALID_SIZE", "size exceeds limit"},
      {R"({"op":"read","address":4096,"size":0})", "INVALID_SIZE", "invalid read range/size"},
      {R"({"op":"read","size":4})", "INTEGER_INVALID", "expected unsigned integer or exact string"},
      {R"({"op":"readTyped","address":4096,"size":null})", "INTEGER_INVALID",
       "expected unsigned integer or exact string"},
      {R"({"op":"regions","maxRegions":0})", "INVALID_RANGE", "invalid region range/count"},
      {R"({"op":"regions","start":null})", "INTEGER_INVALID", "expected unsigned integer or exact string"},
  };
  for (const Case& c : cases) {
    auto r = run(s, c.request);
    ASSERT_FALSE(r) << c.request;
    EXPECT_EQ(r.error().code, c.code) << c.request;
    EXPECT_EQ(r.error().message, c.message) << c.request;
  }
}

TEST(RuntimeOperations, ReadsAndTypedReads) {
  auto s = small_fixture();
  auto read = run(s, R"({"op":"read","address":"0x1000","size":4})");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read->find("dataHex"), json::Value("78563412"));
  for (const char* op : {"readTyped", "read_typed"})
    EXPECT_EQ(*run(s, std::string(R"({"op":")") + op + R"(","address":4096,"type":"u32"})"),
              json::Value(305419896));
  EXPECT_EQ(*run(s, R"({"op":"readTyped","address":4096})"), json::Value("18446744069720004216"));
  EXPECT_EQ(*run(s, R"({"op":"readTyped","address":4104,"type":"bytes","size":"2"})"), json::Value("0102"));
}

TEST(RuntimeOperations, ReadBatchBoundsAndOrder) {
  auto s = small_fixture();
  json::Array reads;
  for (int i = 0; i < 4096; ++i) reads.push_back(parse(R"({"address":4096,"size":1})"));
  json::Object batch;
  batch.set("op", "readBatch");
  batch.set("reads", json::Value(reads));
  auto all = run_runtime_operation(s, json::Value(batch));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->as_array().size(), 4096u);
  EXPECT_EQ(s.reads(), 4096u);

  reads.push_back(parse(R"({"address":4096,"size":1})"));
  batch.set("reads", json::Value(reads));
  auto too_many = run_runtime_operation(s, json::Value(batch));
  EXPECT_EQ(too_many.error().code, "BATCH_LIMIT");
  EXPECT_EQ(too_many.error().message, "read batch exceeds 4096");
  EXPECT_EQ(s.reads(), 4096u) << "refused before any read";

  auto missing_size = run(s, R"({"op":"readBatch","reads":[{"address":4096,"size":2},{"address":4096}]})");
  EXPECT_EQ(missing_size.error().code, "INTEGER_INVALID");
  EXPECT_EQ(s.reads(), 4097u) << "the earlier element was read";
  EXPECT_EQ(*run(s, R"({"op":"readBatch","reads":[]})"), json::Value::array());
}

TEST(RuntimeOperations, ModulesAndClientModule) {
  auto s = small_fixture();
  EXPECT_EQ(run(s, R"({"op":"modules"})")->as_array().size(), 2u);
  EXPECT_EQ(*run(s, R"({"op":"module"})")->find("name"), json::Value("Wow.exe"));
  EXPECT_EQ(*run(s, R"({"op":"module","name":7})")->find("name"), json::Value("Wow.exe"));
  EXPECT_EQ(*run(s, R"({"op":"module","name":"NTDLL.DLL"})")->find("name"), json::Value("ntdll.dll"));
}

TEST(RuntimeOperations, RegionRequestsDefaultsAndFilter) {
  auto s = small_fixture();
  s.start_recording();
  auto plain = run(s, R"({"op":"regions","committed":true})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->find("regions")->as_array().size(), 2u) << "no filter without scriptFilter";
  EXPECT_EQ(s.events()->events().back().request,
            parse(R"({"start":"0x10000","end":"0x7ffffffeffff","maxRegions":4096})"));
  (void)run(s, R"({"op":"regions","start":0,"maxRegions":"50"})");
  EXPECT_EQ(*s.events()->events().back().request.find("maxRegions"), json::Value(4096));
  auto filtered = run(s, R"({"op":"regions","start":0,"scriptFilter":true})");
  ASSERT_TRUE(filtered);
  EXPECT_EQ(*s.events()->events().back().request.find("maxRegions"), json::Value(100000));
  ASSERT_EQ(filtered->find("regions")->as_array().size(), 1u) << "only committed regions";
  EXPECT_EQ(*filtered->find("regions")->as_array()[0].find("base"), json::Value("0x10000"));
}

TEST(RuntimeOperations, CancelStopsLaterMeteredOperations) {
  auto s = small_fixture();
  EXPECT_EQ(*run(s, R"({"op":"cancel"})"), parse(R"({"cancelled":true})"));
  EXPECT_EQ(run(s, R"({"op":"read","address":4096,"size":1})").error().code, "CANCELLED");
  EXPECT_EQ(run(s, R"({"op":"identity"})").error().code, "CANCELLED");
}

TEST(RuntimeOperations, TableNamesEveryOperationOnce) {
  const std::vector<std::string_view> expected = {
      "read",      "readBatch",    "readTyped",     "read_typed", "module",       "modules",
      "regions",   "identity",     "query",         "lookup",     "walkList",     "find",
      "scan",      "pointerChain", "pointerSearch", "scanValues", "refineValues", "snapshot",
      "difference", "cancel"};
  std::vector<std::string_view> names;
  for (const RuntimeOperation& op : runtime_operation_table()) {
    EXPECT_NE(op.run, nullptr) << op.name;
    names.push_back(op.name);
  }
  EXPECT_EQ(names, expected);
}

/// A replay whose next event is a recorded "find" with the given sizes.
std::unique_ptr<RecordingReplay> find_replay(std::vector<std::uint64_t> sizes) {
  Recording rec;
  RecordedEvent e;
  e.sequence = 0;
  e.timestampMillis = "1";
  e.operation = "find";
  e.request = parse(R"({"op":"find","start":"0x1000","end":"0x3000","pattern":"ab"})");
  e.response = parse(R"({"hits":["0x1004"]})");
  e.readSizes = std::move(sizes);
  rec.events.push_back(std::move(e));
  rec.externalMarkers = true;
  auto replay = open_recording_replay(std::move(rec));
  EXPECT_TRUE(replay) << (replay ? "" : replay.error().message);
  return replay ? std::move(*replay) : nullptr;
}

constexpr const char* recorded_find = R"({"op":"find","start":4096,"end":"0x3000","pattern":"ab"})";

TEST(RecordedAnswers, AreChargedRecordedAndReturned) {
  MemorySession s(find_replay({4096, 4096}), SessionLimits{});
  s.start_recording();
  auto r = run(s, recorded_find);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, parse(R"({"hits":["0x1004"]})"));
  EXPECT_EQ(s.reads(), 2u);
  EXPECT_EQ(s.bytes(), 8192u);
  ASSERT_EQ(s.events()->size(), 1u);
  EXPECT_EQ(s.events()->events()[0].operation, "find");
  EXPECT_EQ(s.events()->events()[0].readSizes, (std::vector<std::uint64_t>{4096, 4096}));
  EXPECT_TRUE(s.source().finish());
}

TEST(RecordedAnswers, BudgetRefusals) {
  SessionLimits small_reads;
  small_reads.maxReadSize = 4095;
  MemorySession oversized(find_replay({4096}), small_reads);
  auto r = run(oversized, recorded_find);
  EXPECT_EQ(r.error().code, "READ_BUDGET");
  EXPECT_EQ(r.error().message, "recorded operation exceeds session read budget");

  SessionLimits one_read;
  one_read.maxReads = 1;
  MemorySession counted(find_replay({1, 1}), one_read);
  EXPECT_EQ(run(counted, recorded_find).error().code, "READ_BUDGET");
  EXPECT_EQ(counted.reads(), 1u) << "sizes charged before the refusal stay charged";

  MemorySession cancelled(find_replay({}), SessionLimits{});
  cancelled.cancel();
  EXPECT_TRUE(run(cancelled, recorded_find)) << "no sizes admit nothing and cannot fail";
  MemorySession cancelled_sized(find_replay({8}), SessionLimits{});
  cancelled_sized.cancel();
  EXPECT_EQ(run(cancelled_sized, recorded_find).error().code, "CANCELLED");
}

}  // namespace
}  // namespace kelbrin::runtime
