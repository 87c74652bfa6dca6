// Appending recorded events: sequence, time, copies, aggregated calls, the
// recorded shape of find requests and the bounds of a recording.
#include "runtime/event_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/recorded_event.h"

namespace kelbrin::runtime {
namespace {

using json::Value;

using testing::parse;

WallClock fixed_clock(std::int64_t millis) {
  return [millis] { return millis; };
}

Value read_request(std::uint64_t address, std::uint64_t size) {
  json::Object o;
  o.set("address", Value(json::hex_address(address)));
  o.set("size", Value(size));
  return Value(std::move(o));
}

TEST(EventLog, WithoutALogTheResponsePassesThroughAndNothingIsKept) {
  RuntimeResult ok = record_session_event(nullptr, "read", read_request(16, 4), Value(5u));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, Value(5u));
  RuntimeResult err = record_session_event(nullptr, "read", Value(), fail("X", "m"));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().code, "X");
}

TEST(EventLog, AnEmptyRecordingIsWrittenWithItsThreeMembers) {
  EventLog log(fixed_clock(1));
  auto rec = log.recording();
  ASSERT_TRUE(rec);
  EXPECT_EQ(json::to_compact_string(recording_to_json(*rec)),
            R"({"events":[],"externalMarkers":true,"schema":"kelbrin.runtime-recording.v2"})");
}

TEST(EventLog, TimestampsAreUnixMillisecondsAndZeroBefore1970) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {-1, "0"}, {-11644473600000, "0"}, {0, "0"}, {1, "1"}, {1700000000123, "1700000000123"}};
  for (const auto& [millis, text] : cases) {
    EventLog log(fixed_clock(millis));
    ASSERT_TRUE(record_session_event(&log, "identity", Value::object(), Value(1u)));
    EXPECT_EQ(log.events().front().timestampMillis, text) << millis;
  }
}

TEST(EventLog, EventsAreNumberedAndKeepTheCallAndItsOutcome) {
  EventLog log(fixed_clock(42));
  std::vector<std::uint64_t> evidence_sequences;
  log.set_evidence([&](const RecordedEvent& e) {
    // Handed over before the append: the sequence is the current length.
    EXPECT_EQ(e.sequence, log.size());
    evidence_sequences.push_back(e.sequence);
  });
  ASSERT_TRUE(record_session_event(&log, "identity", Value::object(), Value("who")));
  Error failure = error_with_details(new_error("PAGE_UNREADABLE", "region is not readable"),
                                     parse(R"({"at":"0x10"})"));
  RuntimeResult r =
      record_session_event(&log, "read", read_request(16, 4), std::unexpected(failure));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), failure);

  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(evidence_sequences, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(json::to_compact_string(recorded_event_to_json(log.events()[1])),
            R"({"operation":"read","request":{"address":"0x10","size":4},)"
            R"("response":{"Err":{"code":"PAGE_UNREADABLE","details":{"at":"0x10"},)"
            R"("message":"region is not readable"}},"sequence":1,"timestampMillis":"42"})");
}

TEST(EventLog, AFindCollapsesItsReadsIntoOneEventWithTheirSizes) {
  EventLog log(fixed_clock(7));
  ASSERT_TRUE(record_session_event(&log, "identity", Value::object(), Value(1u)));
  const std::size_t mark = log.size();
  ASSERT_TRUE(record_session_event(
      &log, "regions", parse(R"({"start":"0x0","end":"0x10","maxRegions":4})"), Value::array()));
  for (std::uint64_t size : {4096u, 16u, 4096u}) {
    ASSERT_TRUE(record_session_event(&log, "read", read_request(0x1000, size), Value(1u)));
  }
  Value request =
      parse(R"({"op":"find","needle":null,"pattern":"41 42","start":"0x0","end":"0x10",)"
            R"("maxHits":3,"scriptFilter":true,"label":"x"})");
  RuntimeResult found =
      collapse_aggregated_call(&log, mark, "find", std::move(request), parse(R"({"hits":[]})"));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, parse(R"({"hits":[]})"));

  ASSERT_EQ(log.size(), 2u);
  const RecordedEvent& find = log.events()[1];
  EXPECT_EQ(find.sequence, 1u);
  EXPECT_EQ(find.readSizes, (std::vector<std::uint64_t>{4096, 16, 4096}));
  // Known members only; the null needle of the canonical form is left out.
  EXPECT_EQ(find.request,
            parse(R"({"op":"find","pattern":"41 42","start":"0x0","end":"0x10","maxHits":3})"));
  ASSERT_TRUE(record_session_event(&log, "read", read_request(1, 1), Value(1u)));
  EXPECT_EQ(log.events()[2].sequence, 2u);
  EXPECT_TRUE(log.events()[2].readSizes.empty());
  EXPECT_EQ(recorded_event_to_json(log.events()[2]).find("readSizes"), nullptr);
}

TEST(EventLog, FindRequestsKeepTheMembersTheCatalogKnows) {
  EXPECT_EQ(
      recordable_find_request(parse(
          R"({"op":"find","needle":{"pattern":"00"},"text":"a","encoding":"utf16","type":"u32",)"
          R"("value":5,"from":"0x1","to":"0x2","alignment":4,"chunkSize":16,"contextBefore":1,)"
          R"("contextAfter":2,"maxResults":9,"other":1})")),
      parse(R"({"op":"find","needle":{"pattern":"00"},"text":"a","encoding":"utf16","type":"u32",)"
            R"("value":5,"from":"0x1","to":"0x2","alignment":4,"chunkSize":16,"contextBefore":1,)"
            R"("contextAfter":2,"maxResults":9})"));
  EXPECT_EQ(recordable_find_request(parse(R"({"op":"find","needle":"abc"})")),
            parse(R"({"op":"find","needle":"abc"})"));
  EXPECT_EQ(recordable_find_request(Value()), Value());
  // A find answered from a recording is appended in the same shape.
  EventLog log(fixed_clock(1));
  ASSERT_TRUE(record_aggregated_event(&log, "find", parse(R"({"op":"find","needle":null,"x":1})"),
                                      Value::array(), {16}));
  EXPECT_EQ(log.events().front().request, parse(R"({"op":"find"})"));
  EXPECT_EQ(log.events().front().readSizes, (std::vector<std::uint64_t>{16}));
}

TEST(EventLog, CountsTheBytesTheRecordingRendersToAsARunRecordingHoldsIt) {
  EventLog log(fixed_clock(1700000000000));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(
        record_session_event(&log, "read", read_request(0x1000 + i, 8),
                             parse(R"({"dataHex":"0011223344556677","nested":[1,{"a":null}]})")));
  }
  EXPECT_FALSE(
      record_session_event(&log, "module", parse(R"({"name":"Wow.exe"})"), fail("E", "m")));
  ASSERT_EQ(log.size(), 21u);
  auto rec = log.recording();
  ASSERT_TRUE(rec);
  json::Object run;
  run.set("memory", recording_to_json(*rec));
  const std::size_t inner = json::to_pretty_string(Value(std::move(run))).size() -
                            std::string("{\n  \"memory\": ").size() - std::string("\n}").size();
  EXPECT_GE(log.rendered_bytes(), inner);
  EXPECT_LE(log.rendered_bytes(), inner + 8);
}

// Appends `count` equal events; the index of the first refused one, or count.
std::size_t append_until_refused(EventLog& log, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!record_session_event(&log, "read", read_request(16, 4), Value("00112233"))) return i;
  }
  return count;
}

TEST(EventLog, ARecordingThatCouldNotBeReadBackIsRefusedAtItsBounds) {
  // Events: N fit, the next one is refused, and the refusal sticks.
  {
    EventLog log(fixed_clock(1), RecordingLimits{3, max_recording_document_bytes});
    EXPECT_EQ(append_until_refused(log, 5), 3u);
    RuntimeResult again = record_session_event(&log, "identity", Value::object(), Value(1u));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "RECORDING_LIMIT");
    EXPECT_EQ(again.error().message, "recording exceeds 3 events");
    EXPECT_EQ(again.error().details, parse(R"({"counted":"events","limit":3})"));
    EXPECT_EQ(log.size(), 3u);
    auto rec = log.recording();
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().code, "RECORDING_LIMIT");
  }
  // Bytes: a limit of exactly two events' bytes takes two; one byte less takes one.
  EventLog measure(fixed_clock(1));
  ASSERT_EQ(append_until_refused(measure, 2), 2u);
  const std::uint64_t two = measure.rendered_bytes();
  {
    EventLog log(fixed_clock(1), RecordingLimits{max_recorded_events, two});
    EXPECT_EQ(append_until_refused(log, 3), 2u);
    ASSERT_TRUE(log.limit_error());
    EXPECT_EQ(log.limit_error()->message, "recording exceeds " + std::to_string(two) + " bytes");
  }
  {
    EventLog log(fixed_clock(1), RecordingLimits{max_recorded_events, two - 1});
    EXPECT_EQ(append_until_refused(log, 3), 1u);
  }
  // Bounds above the defaults are cut to them.
  EventLog wide(fixed_clock(1),
                RecordingLimits{max_recorded_events + 5, max_recording_document_bytes * 2});
  EXPECT_EQ(wide.limits().max_events, max_recorded_events);
  EXPECT_EQ(wide.limits().max_bytes, max_recording_document_bytes);
}

TEST(EventLog, CollapsingGivesBackTheBytesOfTheRemovedEvents) {
  EventLog log(fixed_clock(1));
  ASSERT_TRUE(record_session_event(&log, "identity", Value::object(), Value(1u)));
  const std::uint64_t before = log.rendered_bytes();
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(record_session_event(&log, "read", read_request(16, 4096), Value("00")));
  ASSERT_TRUE(collapse_aggregated_call(&log, 1, "find", parse(R"({"op":"find"})"), Value::array()));
  EventLog alone(fixed_clock(1));
  ASSERT_TRUE(record_session_event(&alone, "identity", Value::object(), Value(1u)));
  ASSERT_TRUE(record_aggregated_event(&alone, "find", parse(R"({"op":"find"})"), Value::array(),
                                      std::vector<std::uint64_t>(10, 4096)));
  EXPECT_GT(log.rendered_bytes(), before);
  EXPECT_EQ(log.rendered_bytes(), alone.rendered_bytes());
  EXPECT_EQ(log.events(), alone.events());
}

}  // namespace
}  // namespace kelbrin::runtime
