// The legacy replay: the state derived from a historical log, and the
// memory source that serves it strictly in recorded order (reads, regions,
// outside exchanges, finds, profile frame markers, finish).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "legacy/historical_recording_reader.h"
#include "legacy/legacy_replay_source.h"
#include "legacy/legacy_replay_state.h"
#include "legacy/legacy_test_support.h"

namespace kelbrin::legacy {
namespace {

using test::compact;
using test::doc;

const std::string module_json = R"({"name":"Wow.exe","base":"0x1000","size":"0x100","path":"C:/w/Wow.exe"})";

Result<LegacyReplayState> state_of(const std::string& text) {
  KELBRIN_TRY(LegacyRecording recording, parse_legacy_recording(text));
  return build_legacy_replay_state(std::move(recording));
}

// A source over a script log of `events` (one per line), complete or not.
struct Replay {
  std::shared_ptr<LegacyReplayState> state;
  std::unique_ptr<LegacyReplaySource> source;
};

Replay replay_of(const std::string& text) {
  Result<LegacyReplayState> state = state_of(text);
  EXPECT_TRUE(state) << state.error().message;
  auto shared = std::make_shared<LegacyReplayState>(state ? std::move(*state) : LegacyReplayState{});
  return {shared, std::make_unique<LegacyReplaySource>(shared)};
}

Replay script(const std::string& events, bool complete = true, const std::string& header_extra = "") {
  return replay_of(R"({"schema":"kelbrin.script.v1","kind":"header","module":)" + module_json +
                   header_extra + "}\n" + events + (complete ? "\n{\"kind\":\"summary\"}" : ""));
}

TEST(LegacyReplayState, IdentityComesFromTheHeaderThenItsIdentity) {
  struct Case {
    const char* name;
    std::string header;
    std::uint32_t pid;
    const char* instance;
    const char* sha;
  };
  const std::string profile_head = R"({"schema":"kelbrin.observation-log.v1","type":"header",)";
  const Case cases[] = {
      {"script header", R"({"schema":"kelbrin.script.v1","kind":"header","pid":42,"executableSha256":"S",)"
                        R"("module":{"name":"a","base":1,"size":1,"executableSha256":"M"}})", 42,
       "legacy-recorded-instance-unspecified", "S"},
      {"all from identity", profile_head + R"("identity":{"module":)" + module_json +
                                R"(,"pid":9,"processInstance":"inner","executableSha256":"I"}})", 9, "inner", "I"},
      {"inner instance wins", profile_head + R"("processInstance":"outer","identity":{"module":)" +
                                  module_json + R"(,"processInstance":"inner"}})", 0, "inner", ""},
      {"outer instance when inner is no text", profile_head + R"("processInstance":"outer","identity":{"module":)" +
                                                   module_json + R"(,"processInstance":1}})", 0, "outer", ""},
      {"present keys of the wrong type do not fall back",
       profile_head + R"("pid":"9","executableSha256":5,"identity":{"module":)" + module_json +
           R"(,"pid":9,"executableSha256":"I"}})", 0, "legacy-recorded-instance-unspecified", ""},
      {"negative pid", profile_head + R"("pid":-5,"identity":{"module":)" + module_json + "}}", 0,
       "legacy-recorded-instance-unspecified", ""},
      {"fractional pid", profile_head + R"("pid":3.5,"identity":{"module":)" + module_json + "}}", 0,
       "legacy-recorded-instance-unspecified", ""},
      {"pid keeps its low 32 bits", profile_head + R"("pid":4294967297,"identity":{"module":)" + module_json + "}}",
       1, "legacy-recorded-instance-unspecified", ""},
  };
  for (const Case& c : cases) {
    const bool script_log = c.header.find("script.v1") != std::string::npos;
    const std::string text = c.header + (script_log ? "" : "\n{\"type\":\"error\"}");
    Result<LegacyReplayState> state = state_of(text);
    ASSERT_TRUE(state) << c.name << ": " << state.error().message;
    EXPECT_EQ(state->identity.pid, c.pid) << c.name;
    EXPECT_EQ(state->identity.instance, c.instance) << c.name;
    EXPECT_EQ(state->identity.executableSha256, c.sha) << c.name;
    EXPECT_TRUE(state->identity.alive);
    ASSERT_EQ(state->modules.size(), 1u);
    EXPECT_EQ(state->modules[0].executableSha256, c.sha) << c.name;
    EXPECT_EQ(state->identity.executablePath, state->modules[0].path);
  }
}

TEST(LegacyReplayState, RefusesAbsentModulesAndReadTracesThatAreNoObjects) {
  const std::string head = R"({"schema":"kelbrin.observation-log.v1","type":"header")";
  const std::pair<std::string, const char*> cases[] = {
      {head + "}\n{\"type\":\"error\"}", "JSON_INVALID"},
      {head + R"(,"identity":{"module":5}})" "\n{\"type\":\"error\"}", "JSON_INVALID"},
      {R"({"schema":"kelbrin.script.v1","kind":"header","module":null})", "JSON_INVALID"},
      {head + R"(,"identity":{"module":)" + module_json + "}}\n" +
           R"({"type":"error","observation":{"reads":[{"address":1,"size":1},"x"]}})",
       "LEGACY_RECORDING_INVALID"},
  };
  for (const auto& [text, code] : cases) {
    Result<LegacyReplayState> state = state_of(text);
    ASSERT_FALSE(state) << text;
    EXPECT_EQ(state.error().code, code) << text;
  }
}

TEST(LegacyReplayState, ProfileFramesBecomeOneMarkedStream) {
  Result<LegacyReplayState> state = state_of(
      R"({"schema":"kelbrin.observation-log.v1","type":"header","identity":{"module":)" + module_json + "}}\n" +
      R"({"type":"sample","observation":{"fields":{},"reads":[{"address":1,"size":1,"kind":"x"},{"address":2,"size":1}]}})" "\n"
      R"({"type":"error"})");
  ASSERT_TRUE(state) << state.error().message;
  std::string kinds;
  for (const json::Value& event : state->recording.events) kinds += compact(*event.find("kind")) + " ";
  EXPECT_EQ(kinds, R"("profileBegin" "read" "read" "profileEnd" "profileBegin" "profileEnd" )");
  EXPECT_EQ(compact(state->recording.events[0]),
            R"({"frame":0,"frameType":"sample","kind":"profileBegin","observation":{"fields":{}}})");
  EXPECT_EQ(compact(state->recording.events[1]), R"({"address":1,"kind":"read","size":1})");
  EXPECT_EQ(compact(state->recording.events[4]),
            R"({"frame":1,"frameType":"error","kind":"profileBegin","observation":null})");
}

TEST(LegacyReplaySource, ReadsFollowTheRecordedOrder) {
  Replay r = script(R"({"kind":"epoch","epoch":1})" "\n"
                    R"({"kind":"read","address":"0x1000","size":4,"bytesRead":3,"dataHex":"010203"})" "\n"
                    R"({"kind":"read","address":"0x1000","size":4,"readOmitted":"bulk"})" "\n"
                    R"({"kind":"read","address":"0x2000","size":4,"error":{"code":"PARTIAL_READ","message":"read did not cover requested bytes"}})");
  Result<runtime::ReadResult> short_read = r.source->read(0x1000, 4);
  ASSERT_TRUE(short_read) << short_read.error().message;
  EXPECT_EQ(r.state->current_epoch, 1u);
  EXPECT_EQ(short_read->bytesRead, 3u);
  EXPECT_EQ(short_read->dataHex, "010203");
  EXPECT_FALSE(short_read->complete);

  Result<runtime::ReadResult> omitted = r.source->read(0x1000, 4);
  ASSERT_FALSE(omitted);
  EXPECT_EQ(omitted.error().code, "REPLAY_PAYLOAD_MISSING");
  EXPECT_EQ(compact(omitted.error().details),
            R"({"address":"0x1000","index":2,"readOmitted":"bulk","size":4})");

  Result<runtime::ReadResult> failed = r.source->read(0x2000, 4);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "PARTIAL_READ");
  EXPECT_EQ(failed.error().message, "read did not cover requested bytes");
  EXPECT_TRUE(r.source->finish());  // failures that are not mismatches are not remembered

  Result<runtime::ReadResult> none = r.source->read(0x2000, 4);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "REPLAY_EVENT_MISSING");
  EXPECT_EQ(compact(none.error().details), R"({"index":4})");
}

TEST(LegacyReplaySource, MismatchStaysAndIsReportedByFinish) {
  Replay r = script(R"({"kind":"read","address":"0x1000","size":4,"dataHex":"00000000","bytesRead":4})");
  Result<runtime::ReadResult> wrong = r.source->read(0x1000, 8);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "REPLAY_REQUEST_MISMATCH");
  EXPECT_EQ(compact(*wrong.error().details.find("request")), R"({"address":"0x1000","size":8})");
  EXPECT_EQ(compact(*wrong.error().details.find("index")), "0");
  EXPECT_EQ(compact(*wrong.error().details.find("operation")), R"("read")");
  EXPECT_TRUE(r.source->read(0x1000, 4));
  Result<void> finished = r.source->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), wrong.error());

  // Two epoch markers: the read takes the first and meets the second.
  Replay twice = script(R"({"kind":"epoch","epoch":1})" "\n" R"({"kind":"epoch","epoch":2})" "\n"
                        R"({"kind":"read","address":1,"size":1,"readOmitted":true})");
  Result<runtime::ReadResult> blocked = twice.source->read(1, 1);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(compact(blocked.error().details),
            R"({"expected":{"epoch":2,"kind":"epoch"},"index":1,"operation":"read","request":{"address":"0x1","size":1}})");
}

TEST(LegacyReplaySource, FinishReportsLeftoversThenAMissingSummary) {
  Replay incomplete = script(R"({"kind":"clock","t":1})", false);
  Result<void> remain = incomplete.source->finish();
  ASSERT_FALSE(remain);
  EXPECT_EQ(remain.error().code, "REPLAY_EVENTS_REMAIN");
  EXPECT_EQ(compact(remain.error().details), R"({"consumed":0,"next":{"kind":"clock","t":1},"recorded":1})");
  ASSERT_TRUE(incomplete.source->external(doc(R"({"op":"clockUsed","index":0,"value":1})")));
  Result<void> unfinished = incomplete.source->finish();
  ASSERT_FALSE(unfinished);
  EXPECT_EQ(unfinished.error().code, "REPLAY_COMPLETION_MISSING");
}

TEST(LegacyReplaySource, RegionsAreFilteredAndBounded) {
  const std::string regions =
      R"({"kind":"regions","regions":[{"address":"0x7000","base":"0x1","size":"0x1000"},)"
      R"({"base":"0x8000","size":"0x100","protect":260,"state":-1,"type":131072},)"
      R"({"base":"0x8800","size":"0x10"},{"base":"0x8fff","size":1,"state":0.5},{"base":"0x9000","size":1}]})";
  Replay r = script(regions + "\n" + regions + "\n" + regions);
  struct Case {
    std::uint64_t max;
    std::size_t kept;
    bool truncated;
    std::uint64_t next;
  };
  // 0x7000 ends where the request starts and 0x9000 starts where it ends.
  const Case cases[] = {{2, 2, true, 0x8810}, {3, 3, false, 0x9000}, {0, 0, true, 0x8000}};
  for (const Case& c : cases) {
    Result<runtime::RegionReport> report = r.source->regions(0x8000, 0x9000, c.max);
    ASSERT_TRUE(report) << c.max << report.error().message;
    EXPECT_EQ(report->regions.size(), c.kept) << c.max;
    EXPECT_EQ(report->truncated, c.truncated) << c.max;
    EXPECT_EQ(report->nextAddress, c.next) << c.max;
    EXPECT_EQ(report->start, 0x8000u);
    EXPECT_EQ(report->end, 0x9000u);
    if (c.max != 3) continue;
    EXPECT_EQ(report->regions[0], (runtime::Region{0x8000, 0x100, 4096, 260, 131072, false}));
    EXPECT_EQ(report->regions[2], (runtime::Region{0x8fff, 1, 4096, 4, 0, true}));
  }
  EXPECT_TRUE(r.source->finish());
}

TEST(LegacyReplaySource, OrderedRegionsCountCallsPerEpoch) {
  const std::string ordered = R"(,"regionReplay":"ordered-epochs-v1")";
  Replay r = script(R"({"kind":"regions","epoch":0,"call":0,"regions":[]})" "\n"
                    R"({"kind":"regions","epoch":0,"call":1,"regions":[]})" "\n"
                    R"({"kind":"epoch","epoch":2})" "\n"
                    R"({"kind":"regions","epoch":2,"call":0,"regions":[]})" "\n"
                    R"({"kind":"regions","epoch":2,"call":"1","regions":[]})",
                    true, ordered);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r.source->regions(0, 1, 1)) << i;
  Result<runtime::RegionReport> text_call = r.source->regions(0, 1, 1);
  ASSERT_FALSE(text_call);
  EXPECT_EQ(text_call.error().code, "REPLAY_REGION_SEQUENCE");
  EXPECT_EQ(r.state->cursor, 4u);
  // Without the mode the numbers are not looked at.
  Replay plain = script(R"({"kind":"regions","epoch":7,"call":"x","error":{"code":"E","message":"m"}})");
  Result<runtime::RegionReport> recorded_error = plain.source->regions(0, 1, 1);
  ASSERT_FALSE(recorded_error);
  EXPECT_EQ(recorded_error.error().code, "E");
  EXPECT_EQ(plain.state->cursor, 1u);
}

TEST(LegacyReplaySource, OutsideExchangesMatchClocksAndEmissions) {
  Replay r = script(R"({"kind":"clock","t":5})" "\n" R"({"kind":"emit","record":{"a":1}})");
  EXPECT_TRUE(r.source->external(doc(R"({"op":"sleep","milliseconds":10})")));
  Result<void> random = r.source->external(doc(R"({"op":"random"})"));
  ASSERT_FALSE(random);
  EXPECT_EQ(random.error().code, "REPLAY_EXTERNAL_INPUT_MISSING");
  EXPECT_EQ(random.error().message, "old recording did not capture random inputs");
  EXPECT_EQ(r.source->external(doc("{}")).error().message, "old recording did not capture  inputs");
  EXPECT_FALSE(r.source->external(doc(R"({"op":"clockUsed","index":0,"value":5.0})")));
  EXPECT_TRUE(r.source->external(doc(R"({"op":"clockUsed","index":9,"value":5})")));
  Result<void> other = r.source->external(doc(R"({"op":"emit","value":{"a":2}})"));
  ASSERT_FALSE(other);
  EXPECT_EQ(compact(*other.error().details.find("operation")), R"("emit")");
  EXPECT_TRUE(r.source->external(doc(R"({"op":"emit","value":{"a":1}})")));
  EXPECT_TRUE(r.source->external(doc(R"({"op":"sleep"})")));  // with no event left
}

TEST(LegacyReplaySource, ModulesComeFromTheStateWithoutEvents) {
  Replay r = script("");
  ASSERT_TRUE(r.source->module_by_name("WOW.EXE"));
  Result<runtime::Module> spaced = r.source->module_by_name("Wow.exe ");
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error().code, "REPLAY_MODULE_MISSING");
  EXPECT_EQ(spaced.error().message, "legacy recording lacks dependent module Wow.exe ");
  EXPECT_EQ(r.source->modules_in_range(0x10ff, 0x1100)->size(), 1u);
  EXPECT_EQ(r.source->modules_in_range(0x1100, 0x2000)->size(), 0u);
  EXPECT_FALSE(*r.source->module_at(0x1000));
  EXPECT_EQ(r.state->cursor, 0u);
}

TEST(LegacyReplaySource, FindsAnswerFromTheRecordedFind) {
  const std::string omitted = R"({"kind":"read","address":1,"size":65536,"readOmitted":"find"})" "\n"
                              R"({"kind":"read","address":2,"size":4096,"readOmitted":"find"})" "\n";
  const std::string scope = R"("request":{"from":"0x1000","to":"0x9000","maxHits":100,"chunkSize":1048576,"context":32})";
  const json::Value live = doc(R"({"op":"find","pattern":"4A ?? 0b","start":"0x1000","end":"0x9000",
                                   "contextBefore":16,"contextAfter":32})");
  struct Case {
    const char* name;
    std::string events;
    const char* code;  // empty: answered
  };
  const Case cases[] = {
      {"matching find", omitted + R"({"kind":"find","needle":"4A ?? 0B","hits":[{"address":4}],)" + scope + "}", ""},
      {"needle without spaces", omitted + R"({"kind":"find","needle":"4a??0b","hits":[],)" + scope + "}",
       "REPLAY_REQUEST_MISMATCH"},
      {"another context", omitted + R"({"kind":"find","needle":"4a ?? 0b","hits":[],"request":{"from":"0x1000","to":"0x9000","maxHits":100,"chunkSize":1048576,"context":16}})",
       "REPLAY_REQUEST_MISMATCH"},
      {"no scope", omitted + R"({"kind":"find","needle":"4a ?? 0b","hits":[]})", "REPLAY_FIND_SCOPE_MISSING"},
      {"scope without chunk size", omitted + R"({"kind":"find","needle":"4a ?? 0b","hits":[],"request":{"from":"0x1000","to":"0x9000","maxHits":100}})",
       "INTEGER_INVALID"},
      {"omitted reads at the end", omitted, "REPLAY_FIND_EVENT_MISSING"},
      {"a read instead", R"({"kind":"read","address":1,"size":1,"readOmitted":true})", "REPLAY_REQUEST_MISMATCH"},
  };
  for (const Case& c : cases) {
    Replay r = replay_of(R"({"schema":"kelbrin.script.v1","kind":"header","module":)" + module_json + "}\n" +
                         c.events);
    Result<std::optional<runtime::RecordedAnswer>> answer = r.source->recorded_response("find", live);
    if (std::string(c.code).empty()) {
      ASSERT_TRUE(answer && *answer) << c.name;
      EXPECT_EQ((*answer)->readSizes, (std::vector<std::uint64_t>{65536, 4096}));
      EXPECT_EQ(compact(*(*answer)->response),
                R"({"coverage":null,"hits":[{"address":4}],"pattern":"4A ?? 0B","readableBytes":null,"truncated":null})");
      EXPECT_EQ(r.state->cursor, 3u);
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().code, c.code) << c.name;
      EXPECT_EQ(r.state->cursor, 0u) << c.name;
    }
  }
  // Other operations are the session's own.
  Replay r = script("");
  EXPECT_FALSE(*r.source->recorded_response("read", live));
}

TEST(LegacyReplaySource, ProfileFramesCheckTheirMarkers) {
  const std::string head = R"({"schema":"kelbrin.observation-log.v1","type":"header","identity":{"module":)" +
                           module_json + "}}\n";
  const std::string frame =
      R"({"type":"sample","observation":{"profileSha256":"P","selectedFields":["a"],"reads":[)"
      R"({"address":"0x1000","size":1,"bytesRead":1,"dataHex":"07"},{"address":"0x1001","size":1,"bytesRead":1,"dataHex":"08"}]}})";
  const json::Value request = doc(R"({"profileSha256":"P","fields":["a"]})");

  Replay fewer = replay_of(head + frame + "\n{\"type\":\"summary\"}");
  ASSERT_TRUE(check_profile_begin(*fewer.state, request));
  EXPECT_EQ(fewer.state->frame_end, 3u);
  ASSERT_TRUE(fewer.source->read(0x1000, 1));
  Result<std::optional<runtime::RecordedAnswer>> early = fewer.source->recorded_response("profileEnd", doc("{}"));
  ASSERT_FALSE(early);
  EXPECT_EQ(compact(*early.error().details.find("operation")), R"("profileEnd")");

  Replay more = replay_of(head + frame + "\n{\"type\":\"summary\"}");
  ASSERT_TRUE(more.source->recorded_response("profileBegin", request));
  ASSERT_TRUE(more.source->read(0x1000, 1));
  ASSERT_TRUE(more.source->read(0x1001, 1));
  Result<runtime::ReadResult> extra = more.source->read(0x1002, 1);
  ASSERT_FALSE(extra);
  EXPECT_EQ(compact(*extra.error().details.find("operation")), R"("read")");
  more.state->failure.reset();
  ASSERT_TRUE(more.source->recorded_response("profileEnd", doc("{}")));
  EXPECT_TRUE(more.source->finish());
  EXPECT_FALSE(*more.source->recorded_response("find", doc("{}")));

  struct Case {
    const char* name;
    std::string frame;
    std::string request;
    const char* code;
  };
  const Case refused[] = {
      {"error frame", R"({"type":"error"})", R"({})", "REPLAY_INPUT_MISSING"},
      {"another profile", frame, R"({"profileSha256":"Q","fields":["a"]})", "REPLAY_PROFILE_CHANGED"},
      {"other fields", frame, R"({"profileSha256":"P","fields":["b"]})", "REPLAY_FIELDS_CHANGED"},
  };
  for (const Case& c : refused) {
    Replay r = replay_of(head + c.frame);
    Result<void> begin = check_profile_begin(*r.state, doc(c.request));
    ASSERT_FALSE(begin) << c.name;
    EXPECT_EQ(begin.error().code, c.code) << c.name;
    EXPECT_EQ(r.state->cursor, 0u) << c.name;
  }
  // Either side without a member skips its comparison.
  Replay bare = replay_of(head + frame);
  EXPECT_TRUE(check_profile_begin(*bare.state, doc(R"({"fields":["a"]})")));
  Replay open = replay_of(head + frame);
  EXPECT_TRUE(check_profile_begin(*open.state, doc(R"({"other":1})")));
}

}  // namespace
}  // namespace kelbrin::legacy
