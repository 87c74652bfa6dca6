// The recording replay source: opening checks, strict matching of every
// call, recorded failures and unreadable answers, regions in both forms,
// recorded finds, external markers; and a fixture session's recording of
// the whole operation table replayed exactly, then tampered with.
#include <gtest/gtest.h>

#include "memory_operation_table.h"
#include "memory_test_support.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/memory/session_operations.h"

namespace kelbrin::runtime {
namespace {

using testing::event;
using testing::FixtureBuilder;
using testing::le32;
using testing::le64;
using testing::parse;

// `markers` sets the flag that makes external markers part of the check; with false the replay
// lets them pass, as the marker test shows. The schema stays at its default.
Recording recording_of(std::vector<RecordedEvent> events, bool markers = true) {
  Recording r;
  r.events = std::move(events);
  r.externalMarkers = markers;
  return r;
}

std::unique_ptr<RecordingReplay> open_replay(Recording r) {
  auto replay = open_recording_replay(std::move(r));
  EXPECT_TRUE(replay) << (replay ? "" : replay.error().code + ": " + replay.error().message);
  return replay ? std::move(*replay) : nullptr;
}

const char* read_ok = R"({"address":"0xabc0","bytesRead":2,"complete":false,"dataHex":"0102","requestedSize":16})";

TEST(ReplayOpening, SchemaThenCatalogThenSequence) {
  Recording old = recording_of({});
  old.schema = "kelbrin.runtime-recording.v1";
  auto schema = open_recording_replay(old);
  EXPECT_EQ(schema.error().code, "REPLAY_SCHEMA");
  EXPECT_EQ(schema.error().message, "unsupported recording schema");
  EXPECT_TRUE(schema.error().details.is_null());

  // Schema and sequence are in order, so the request without a size is the only thing left to
  // refuse.
  Recording bad_shape = recording_of({event(0, "read", R"({"address":"0x1"})", parse(read_ok))});
  EXPECT_EQ(open_recording_replay(bad_shape).error().code, "SCHEMA_VALIDATION_FAILED");

  // 0, 1, 3 leaves a gap and 1 alone does not start at 0. The events are otherwise well formed, so
  // the sequence check is the one that answers.
  for (std::vector<std::uint64_t> sequences : {std::vector<std::uint64_t>{0, 1, 3}, std::vector<std::uint64_t>{1}}) {
    std::vector<RecordedEvent> events;
    for (std::uint64_t s : sequences) events.push_back(event(s, "modules", "{}", json::Value::array()));
    auto r = open_recording_replay(recording_of(std::move(events)));
    EXPECT_EQ(r.error().code, "REPLAY_SEQUENCE");
    EXPECT_EQ(r.error().message, "recording sequence is invalid");
  }
}

TEST(ReplayCalls, EmptyRecordingHasNoNextEvent) {
  auto replay = open_replay(recording_of({}));
  EXPECT_TRUE(replay->finish());
  EXPECT_EQ(replay->read(0x10, 1).error().code, "REPLAY_EVENT_MISSING");
}

TEST(ReplayCalls, RequestsAreBuiltAsTheSessionRecordsThem) {
  // The two requests differ only in member order and in the case of the hex digits. A read is
  // asked for as "0xabc0", in lower case, so the first matches and "0xABC0" does not.
  auto replay = open_replay(
      recording_of({event(0, "read", R"({"size":16,"address":"0xabc0"})", parse(read_ok)),
                    event(1, "read", R"({"address":"0xABC0","size":16})", parse(read_ok))}));
  auto r = replay->read(0xabc0, 16);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->bytesRead, 2u);
  auto upper = replay->read(0xabc0, 16);
  EXPECT_EQ(upper.error().code, "REPLAY_REQUEST_MISMATCH");
  EXPECT_EQ(replay->state().cursor, 1u);
  EXPECT_EQ(replay->finish().error().code, "REPLAY_REQUEST_MISMATCH");

  auto names = open_replay(recording_of({event(
      0, "module", R"({"name":"Wow.exe"})",
      parse(R"({"name":"Wow.exe","base":"0x1","size":1,"path":"","executableSha256":""})"))}));
  // Names are compared exactly, case included. The refused name leaves the event in place, which
  // is why the right one can follow.
  EXPECT_EQ(names->module_by_name("wow.exe").error().code, "REPLAY_REQUEST_MISMATCH");
  EXPECT_TRUE(names->module_by_name("Wow.exe"));
}

TEST(ReplayCalls, RecordedErrorsAndUnreadableValues) {
  Error recorded = error_with_details(new_error("READ_PROCESS_MEMORY_FAILED", "Windows read-only API failed"),
                                      parse(R"({"win32":299})"));
  // A recorded failure, an answer that lacks most of its fields, and an identity that shows the
  // replay going on after both.
  auto replay = open_replay(recording_of(
      {event(0, "read", R"({"address":"0x10","size":4})", std::unexpected(recorded)),
       event(1, "read", R"({"address":"0x10","size":4})", parse(R"({"address":"0x10"})")),
       event(2, "identity", "{}", parse(R"({"pid":1,"instance":"1:2","alive":true})"))}));
  EXPECT_EQ(replay->read(0x10, 4).error(), recorded);
  auto unreadable = replay->read(0x10, 4);
  EXPECT_EQ(unreadable.error().code, "JSON_INVALID");
  EXPECT_EQ(unreadable.error().message, "missing field `requestedSize`");
  // The unreadable answer belonged to a matching request, so its event counts as consumed and no
  // mismatch is remembered; the end check passes.
  EXPECT_EQ(replay->state().cursor, 2u);
  EXPECT_EQ(replay->identity()->instance, "1:2");
  EXPECT_TRUE(replay->finish());
}

TEST(ReplayCalls, RegionReportsInObjectOrArrayForm) {
  const char* region = R"({"base":"0x1000","size":4096,"state":4096,"protect":4,"kind":131072,"readable":true})";
  // The two answers differ in the fifth element, the next address. It has no default, so the array
  // of four is refused, although the request for it matched.
  std::string array5 = std::string(R"(["0x1000","0x3000",[)") + region + R"(],false,"0x3000"])";
  std::string array4 = std::string(R"(["0x1000","0x3000",[)") + region + R"(],false])";
  const char* request = R"({"start":"0x1000","end":"0x3000","maxRegions":8})";
  auto replay = open_replay(recording_of(
      {event(0, "regions", request, parse(array5)), event(1, "regions", request, parse(array4))}));
  auto five = replay->regions(0x1000, 0x3000, 8);
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(five->regions.size(), 1u);
  EXPECT_EQ(five->nextAddress, 0x3000u);
  EXPECT_EQ(replay->regions(0x1000, 0x3000, 8).error().code, "JSON_INVALID");
}

TEST(ReplayCalls, OnlyFindGetsRecordedAnswers) {
  const char* find = R"({"op":"find","start":"0x1000","end":"0x2000","pattern":"ab"})";
  auto replay =
      open_replay(recording_of({event(0, "read", R"({"address":"0x10","size":4})", parse(read_ok)),
                                event(1, "find", find, parse(R"({"hits":[]})"))}));
  // The outer `*` takes the result, and the value inside says whether there is an answer. The next
  // event is a read, so there is none, and the cursor must not move.
  EXPECT_FALSE(*replay->recorded_response("find", parse(find)));
  EXPECT_EQ(replay->state().cursor, 0u);
  // Module lookups by address or range answer empty without consuming an event, as the cursor
  // check below shows.
  EXPECT_TRUE(*replay->module_at(0x10) == std::nullopt);
  EXPECT_TRUE(replay->modules_in_range(0, 100)->empty());
  EXPECT_FALSE(replay->supports_module_ranges());
  EXPECT_EQ(replay->state().cursor, 0u);
  (void)replay->read(0x10, 4);
  EXPECT_FALSE(*replay->recorded_response("scan", parse(find)));
  // A null needle counts as no needle: the request matches the recorded one, which has no such
  // member.
  auto answer = *replay->recorded_response("find", parse(R"({"op":"find","start":"0x1000","end":"0x2000","pattern":"ab","needle":null})"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer->response, parse(R"({"hits":[]})"));
  EXPECT_TRUE(replay->finish());
}

TEST(ReplayCalls, ExternalMarkersAreCheckedOnlyWhenRecorded) {
  const char* marker = R"({"op":"emit","name":"x","value":1})";
  // With the flag off, the marker call succeeds without consuming event 0. The modules call then
  // meets that external event and is refused.
  auto unflagged = open_replay(recording_of({event(0, "external", marker, json::Value()),
                                             event(1, "modules", "{}", json::Value::array())},
                                            false));
  EXPECT_TRUE(unflagged->external(parse(marker)));
  EXPECT_EQ(unflagged->modules().error().code, "REPLAY_REQUEST_MISMATCH");

  auto flagged = open_replay(recording_of(
      {event(0, "external", marker, json::Value()), event(1, "external", marker, json::Value())}));
  EXPECT_TRUE(flagged->external(parse(marker)));
  EXPECT_EQ(flagged->external(parse(R"({"op":"emit","name":"x","value":2})")).error().code,
            "REPLAY_REQUEST_MISMATCH");
}

// A regression replay judges the candidate by what it emits: a changed
// emitted value passes the replay (the case compares it), any other
// changed member of the marker, or of another marker, still diverges.
TEST(ReplayCalls, ARegressionReplayTakesEmittedValuesAsOutput) {
  const char* marker = R"({"op":"emit","name":"x","value":1})";
  struct Case {
    std::string sent;
    // Holds for both the call and the end check: an accepted marker consumes the one event, and a
    // refused one is remembered as a mismatch.
    bool accepted;
  } cases[] = {
      {R"({"op":"emit","name":"x","value":2})", true},
      {R"({"op":"emit","name":"x"})", true},
      {R"({"op":"emit","name":"y","value":1})", false},
      {R"({"op":"input","name":"x","value":2})", false},
  };
  for (const Case& c : cases) {
    auto replay = open_replay(recording_of({event(0, "external", marker, json::Value())}));
    replay->treat_emit_value_as_output();
    Result<void> answer = replay->external(parse(c.sent));
    EXPECT_EQ(answer.has_value(), c.accepted) << c.sent;
    EXPECT_EQ(replay->finish().has_value(), c.accepted) << c.sent;
  }
  // Here both sides are input markers, so the change lies in the value alone; it is still refused,
  // because the exemption covers emit markers only.
  auto input = open_replay(
      recording_of({event(0, "external", R"({"op":"input","value":1})", json::Value())}));
  input->treat_emit_value_as_output();
  EXPECT_EQ(input->external(parse(R"({"op":"input","value":2})")).error().code, "REPLAY_REQUEST_MISMATCH");
}

/// A fixture laid out like the test client's data.
struct ClientFixture {
  testing::ClientLayout at{0x401000, 0x402000, 0x402100, 0x402200, 0x402300, 0x402400, 0x500000, 0x501000};
  json::Value document;
};

ClientFixture client_fixture() {
  ClientFixture f;
  // Two places outside the layout, reached through pointers: the table header holds `entries` and
  // the list head holds `nodes`.
  const std::uint64_t entries = 0x402800, nodes = 0x402900;
  std::string s;
  s += '\xAB';
  s += static_cast<char>(-5);
  s += std::string("\xEF\xBE", 2);                        // u16 0xBEEF
  s += std::string("\x2E\xFB", 2);                        // i16 -1234
  // 1 + 1 + 2 + 2 bytes so far; the two zeros bring the 32-bit values to offset 8, and the 64-bit
  // ones then start at 16.
  s += std::string(2, '\0');
  s += le32(0xDEADBEEF) + le32(static_cast<std::uint32_t>(-123456));
  s += le64(0x1122334455667788ULL) + le64(static_cast<std::uint64_t>(-1234567890123LL));
  s += testing::bytes_of("0000c03f00000000") + testing::bytes_of("0000000000000a40");
  std::string table_entries;
  for (auto [k, v] : {std::pair{3, 30}, {7, 70}, {11, 110}, {19, 190}, {23, 230}, {42, 420}})
    table_entries += le32(k) + le32(v);
  std::string list;
  // Each node takes 16 bytes: a tag, a value and the address of the next. Node 0 points to `nodes`
  // + 16, and node 3 holds 0, which ends the list.
  for (int i = 0; i < 4; ++i)
    list += le32(0x4C495354) + le32(10 * (i + 1)) + le64(i < 3 ? nodes + 16 * (i + 1) : 0);
  std::string page;
  // Byte i holds i % 251. Byte 256 holds 5 and not 0, so a read that is off by 256 bytes gives
  // other data.
  for (int i = 0; i < 4096; ++i) page += static_cast<char>(i % 251);
  FixtureBuilder b;
  b.module("Wow.exe", 0x400000, 0x200000)
      .segment(f.at.marker, std::string("KELBRIN-TEST-CLIENT-MARKER-5d1e") + '\0')
      .segment(f.at.scalars, s)
      .segment(f.at.table, le32(6) + le32(8) + le64(entries))
      .segment(f.at.list, le64(nodes))
      .segment(f.at.utf8, std::string("Gr\xC3\xBC\xC3\x9F" "e, Welt \xE2\x9C\x93") + std::string(15, '\0'))
      .segment(f.at.utf16, testing::bytes_of("47007200fc00df0065002c00200057006500") +
                               testing::bytes_of("6c0074002000132700000000"))
      .segment(entries, table_entries)
      .segment(nodes, list)
      .segment(f.at.readable_page, page);
  b.region(0x400000, 0x200000, true, 0x1000, 0x04, 0x1000000)
      .region(f.at.readable_page, 0x1000, true)
      .region(f.at.noaccess_page, 0x1000, false, 0x1000, 0x01, 0x20000);
  f.document = b.document();
  return f;
}

TEST(ReplayRoundTrip, FixtureRunReplaysExactlyAndTamperingFails) {
  ClientFixture f = client_fixture();
  auto fixture = load_memory_fixture(f.document);
  ASSERT_TRUE(fixture) << fixture.error().message;
  MemorySession live_like(std::move(*fixture), SessionLimits{});
  live_like.start_recording();
  auto first = testing::run_operation_table(live_like, f.at, "Wow.exe");
  for (const auto& o : first) {
    // These two entries are expected to fail. Their failures stay in `first` and must come out of
    // the replay in the same form.
    if (o.name == "missing key" || o.name == "walk bound") {
      EXPECT_FALSE(o.result) << o.name;
      continue;
    }
    EXPECT_TRUE(o.result) << o.name << ": " << o.result.error().code << " " << o.result.error().message;
  }
  // The indices are positions in the operation table, so they move when an entry is added before
  // them.
  EXPECT_EQ(*first[1].result, json::Value("KELBRIN-TEST-CLIENT-MARKER-5d1e"));
  EXPECT_EQ(*first[12].result, json::Value(3.25)) << "f64";
  EXPECT_EQ(*first[10].result, json::Value("-1234567890123")) << "i64";
  auto recording = *session_recording(live_like);
  ASSERT_TRUE(recording);

  // `open_replay` takes its recording by value, so the original is still whole for the tampered
  // copy below.
  MemorySession replayed(open_replay(*recording), SessionLimits{});
  auto second = testing::run_operation_table(replayed, f.at, "Wow.exe");
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].request, second[i].request);
    EXPECT_EQ(first[i].result, second[i].result) << first[i].name;
  }
  EXPECT_TRUE(finish_session(replayed));

  Recording tampered = *recording;
  // One changed size in event 3 is enough, as long as that request is an object whose recorded
  // size is not already 2. The results of the run are ignored below, and `finish_session` reports
  // the mismatch the replay remembered.
  tampered.events[3].request.as_object().set("size", 2);
  MemorySession diverged(open_replay(tampered), SessionLimits{});
  (void)testing::run_operation_table(diverged, f.at, "Wow.exe");
  auto end = finish_session(diverged);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code, "REPLAY_REQUEST_MISMATCH");
}

}  // namespace
}  // namespace kelbrin::runtime
