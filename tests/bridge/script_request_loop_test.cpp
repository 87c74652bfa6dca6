// The request loop over a fixture session: frames are queued on the
// channel as a host would send them, responses are captured.
#include <gtest/gtest.h>

#include <thread>

#include "bridge/bridge_errors.h"
#include "bridge/script_request_loop.h"
#include "bridge_test_support.h"
#include "json/writer.h"
#include "platform/clock.h"

namespace kelbrin::bridge {
namespace {

using testing::parse;

// Puts the body in as raw JSON text, so it has to be a complete JSON value. The loop expects ids
// to count up from 0 without gaps, and callers pass them by hand so that tests can break that
// rule.
std::string request(std::uint64_t id, const std::string& body) {
  return R"({"protocol":"kelbrin.script-bridge.v1","kind":"request","id":)" + std::to_string(id) +
         R"(,"request":)" + body + "}";
}
// Carries no result, clocks or summary; the run's result then shows each of these as null.
const std::string complete = R"({"protocol":"kelbrin.script-bridge.v1","kind":"complete"})";

// One run with all it needs. The state points at the other members and the write callback captures
// this, so a LoopRun must stay where it was built: a copy would still use the first one's channel,
// session and budget.
struct LoopRun {
  runtime::MemorySession session = testing::fixture_session();
  FrameChannel frames;
  ScriptInput input;
  ScriptRecordingBudget budget;
  ScriptRunState state;
  json::Array responses;

  // The initializer here replaces the session's default above, so the limits given are the ones in
  // force.
  explicit LoopRun(runtime::SessionLimits limits = {}) : session(testing::fixture_session(limits)) {
    state.started_at_ns = platform::monotonic_nanos();
    state.frames = &frames;
    state.session = &session;
    state.input = &input;
    state.budget = &budget;
    // Stores each response in the order written and reports success, so a response's index is its
    // place among the answers and not always the request's id.
    state.write_frame = [this](const json::Value& frame) -> Result<void> {
      responses.push_back(frame);
      return {};
    };
  }
  /// Queues the frames (at most the channel's capacity), then ends the stream.
  Result<json::Value> serve(const std::vector<std::string>& frames_text) {
    // Everything is queued before the loop starts, on this same thread, so no second thread is
    // needed. Closing the sender lets the loop see the end of the stream once the queue is empty
    // instead of waiting for more.
    for (const std::string& text : frames_text) frames.send(parse(text));
    frames.close_sender();
    return run_script_requests(state);
  }
  const json::Value& response(std::size_t i) const { return responses.at(i); }
};

// A failed ASSERT leaves only this helper, so the calling test goes on to its next check.
void expect_error(const Result<json::Value>& r, std::string_view code, std::string_view message) {
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, code);
  EXPECT_EQ(r.error().message, message);
}

TEST(ScriptRequestLoop, ServesRuntimeAndLocalRequestsInOrder) {
  LoopRun run;
  // The fixture memory holds 1250 at the address read. The unknown operation gets an error
  // response and the loop carries on to the complete frame: a request that fails is an answer, not
  // the end of the run.
  auto result = run.serve({request(0, R"({"op":"readTyped","address":"0x20000010","type":"u32"})"),
                           request(1, R"({"op":"emit","value":{"a":1}})"),
                           request(2, R"({"op":"nosuch"})"), complete});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, parse(R"({"clocks":null,"emitted":[{"a":1}],"result":null,"summary":null})"));
  ASSERT_EQ(run.responses.size(), 3u);
  EXPECT_EQ(*run.response(0).find("result"), json::Value(1250));
  EXPECT_EQ(*run.response(1).find("result"), json::Value());
  EXPECT_EQ(*run.response(2).find("error")->find("code"), json::Value("OPERATION_UNKNOWN"));
  // Every request is recorded, the failed one too, but only the emit becomes an external event.
  // The memory read and the unknown operation leave none.
  EXPECT_EQ(run.state.rpc_sequence.size(), 3u);
  ASSERT_EQ(run.state.external_events.size(), 1u);
  EXPECT_EQ(run.state.external_events[0],
            parse(R"({"request":{"op":"emit","value":{"a":1}},"response":{"Ok":null}})"));
}

TEST(ScriptRequestLoop, FramesThatEndTheRun) {
  struct Case {
    std::vector<std::string> frames;
    std::string code, message;
  };
  // The first id must be 0, each id is used once, and it must be an integer: 0.0 is refused
  // although it equals 0. The protocol is checked before the kind, so the frame with both wrong
  // reports the protocol. A stream that ends without a complete frame counts as a timeout. A
  // failed frame ends the run with the script's own code and message.
  const Case cases[] = {
      {{request(1, R"({"op":"now"})")}, "SCRIPT_PROTOCOL_INVALID", "request sequence mismatch"},
      {{R"({"protocol":"kelbrin.script-bridge.v1","kind":"request","id":0.0,"request":{"op":"now"}})"},
       "SCRIPT_PROTOCOL_INVALID", "request sequence mismatch"},
      {{request(0, R"({"op":"now"})"), request(0, R"({"op":"now"})")},
       "SCRIPT_PROTOCOL_INVALID", "request sequence mismatch"},
      {{R"({"protocol":"kelbrin.script-bridge.v1"})"}, "SCRIPT_PROTOCOL_INVALID", "unexpected frame kind"},
      {{R"({"protocol":"other","kind":"nonsense"})"}, "SCRIPT_PROTOCOL_INVALID", "protocol mismatch"},
      {{R"([1])"}, "SCRIPT_PROTOCOL_INVALID", "protocol mismatch"},
      {{}, "SCRIPT_TIMEOUT", "script stopped responding before completion"},
      {{R"({"protocol":"kelbrin.script-bridge.v1","kind":"failed","error":{"code":"E","message":"m","details":[1]}})"},
       "E", "m"},
  };
  for (const Case& c : cases) {
    // A new run for each case, as the channel is closed after serving and the state keeps what it
    // recorded.
    LoopRun run;
    expect_error(run.serve(c.frames), c.code, c.message);
  }
  LoopRun bad_error;
  // The error object may hold "details", as in the last case above, but not an unknown member such
  // as "x".
  auto r = bad_error.serve({R"({"protocol":"kelbrin.script-bridge.v1","kind":"failed","error":{"code":"E","message":"m","x":1}})"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "JSON_INVALID");
}

TEST(ScriptRequestLoop, ReaderErrorsEndTheRunUnchanged) {
  LoopRun run;
  // The failure is queued where a frame would be. The sender stays open, because the loop stops at
  // the failure and never waits for what follows.
  run.frames.send(fail(error_code::frame_invalid, std::string(message::frame_invalid)));
  expect_error(run_script_requests(run.state), "SCRIPT_FRAME_INVALID", "invalid frame length");
}

TEST(ScriptRequestLoop, IterationBudgetAtNAndNPlusOne) {
  runtime::SessionLimits limits;
  // Two requests are served with a limit of 2. The third ends the run before it is answered, which
  // leaves two responses.
  limits.maxIterations = 2;
  LoopRun served(limits);
  EXPECT_TRUE(served.serve({request(0, R"({"op":"now"})"), request(1, R"({"op":"now"})"), complete}));
  LoopRun over(limits);
  expect_error(over.serve({request(0, R"({"op":"now"})"), request(1, R"({"op":"now"})"),
                           request(2, R"({"op":"now"})")}),
               "ITERATION_BUDGET", "script RPC budget exceeded");
  EXPECT_EQ(over.responses.size(), 2u);
}

TEST(ScriptRequestLoop, EmissionBudgetCountsOnlyAcceptedEmits) {
  LoopRun run;
  run.state.max_emit = 1;
  expect_error(run.serve({request(0, R"({"op":"emit","value":1})"),
                          request(1, R"({"op":"emit","value":2})")}),
               "SCRIPT_EMIT_LIMIT", "emission budget exceeded");
  // The refused emit ends the run without a response.
  EXPECT_EQ(run.responses.size(), 1u);
  EXPECT_EQ(run.state.external_events.size(), 2u);  // the refused emit's event is kept
  EXPECT_EQ(json::Value(run.state.emitted_values), parse("[1]"));

  // On replay a recorded failed emit does not count.
  json::Value recording = parse(R"({"events":[
      {"request":{"op":"emit","value":1},"response":{"Err":{"code":"X","message":"no"}}},
      {"request":{"op":"emit","value":2},"response":{"Ok":null}}]})");
  LoopRun replay;
  replay.state.max_emit = 1;
  replay.state.replay_recording = &recording;
  auto result = replay.serve({request(0, R"({"op":"emit","value":1})"),
                              request(1, R"({"op":"emit","value":2})"), complete});
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result->find("emitted"), parse("[2]"));
  EXPECT_EQ(*replay.response(0).find("error"), parse(R"({"code":"X","message":"no"})"));
}

TEST(ScriptRequestLoop, SleepWithinAndBeyondTheBudget) {
  LoopRun run;
  // The second sleep asks for 600000 ms, ten times the whole budget, and is refused at once
  // instead of being slept through. It is given as text, which is accepted like a number. Both
  // refusals are responses, so the run still completes.
  run.state.duration_budget_ms = 60000;
  auto result = run.serve({request(0, R"({"op":"sleep","milliseconds":0})"),
                           request(1, R"({"op":"sleep","milliseconds":"600000"})"),
                           request(2, R"({"op":"sleep","milliseconds":-1})"), complete});
  ASSERT_TRUE(result);
  EXPECT_EQ(*run.response(0).find("result"), json::Value());
  EXPECT_EQ(*run.response(1).find("error"),
            parse(R"({"code":"SCRIPT_TIMEOUT","message":"sleep exceeds remaining budget"})"));
  EXPECT_EQ(*run.response(2).find("error")->find("code"), json::Value("INTEGER_INVALID"));
}

TEST(ScriptRequestLoop, DurationBudgetEndsAWaitingRun) {
  LoopRun run;
  // Nothing is queued and the sender stays open, so only the 20 ms budget can end the wait.
  run.state.duration_budget_ms = 20;
  expect_error(run_script_requests(run.state), "SCRIPT_TIMEOUT",
               "script stopped responding before completion");
  // With the start moved back by 1000 ms the budget is spent before any waiting, and the message
  // differs from that of a wait that ran out.
  run.state.started_at_ns = platform::monotonic_nanos() - 1000000000;  // a second ago
  expect_error(run_script_requests(run.state), "SCRIPT_TIMEOUT", "script exceeded duration budget");
}

TEST(ScriptRequestLoop, InputIsReadOnceAndAnsweredByName) {
  LoopRun missing;
  missing.serve({request(0, R"({"op":"input","name":"a"})"), complete});
  EXPECT_EQ(*missing.response(0).find("error"),
            parse(R"({"code":"SCRIPT_INPUT_MISSING","message":"--input JSON required by ctx.input"})"));

  LoopRun run;
  int reads = 0;
  // The loader counts its calls. Four requests, among them one for an unknown name and one whose
  // name is a number, lead to a single read.
  run.input = ScriptInput([&reads]() -> Result<json::Value> {
    ++reads;
    return parse(R"({"a":1})");
  });
  auto result = run.serve({request(0, R"({"op":"input","name":"a"})"),
                           request(1, R"({"op":"input","name":"b"})"),
                           request(2, R"({"op":"input","name":7})"),
                           request(3, R"({"op":"input","name":"a"})"), complete});
  ASSERT_TRUE(result);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(*run.response(0).find("result"), json::Value(1));
  // For a name the input lacks, the message is just that name.
  EXPECT_EQ(*run.response(1).find("error"), parse(R"({"code":"SCRIPT_INPUT_MISSING","message":"b"})"));
  EXPECT_EQ(*run.response(2).find("error"),
            parse(R"({"code":"SCRIPT_INPUT_INVALID","message":"input name required"})"));
  EXPECT_EQ(*run.response(3).find("result"), json::Value(1));

  LoopRun unreadable;
  int attempts = 0;
  // A failed read is kept as well: the second request gets the same error and the loader is not
  // tried again.
  unreadable.input = ScriptInput([&attempts]() -> Result<json::Value> {
    ++attempts;
    return fail("IO_ERROR", "gone");
  });
  unreadable.serve({request(0, R"({"op":"input","name":"a"})"),
                    request(1, R"({"op":"input","name":"a"})"), complete});
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(*unreadable.response(1).find("error"), parse(R"({"code":"IO_ERROR","message":"gone"})"));
}

TEST(ScriptRequestLoop, ReplayComparesRequestsAndFeedsRecordedEvents) {
  // The two lists do different work: "rpcSequence" is what incoming requests are compared with,
  // and "events" supplies the answers for now and random.
  json::Value recording = parse(R"({
    "rpcSequence":[{"op":"now"},{"op":"random"},{"op":"now"}],
    "events":[{"request":{"op":"now"},"response":{"Ok":5}},
              {"request":{"op":"random"},"response":{"Ok":0.5}},
              {"request":{"op":"now"},"response":{"Ok":6}}]})");
  LoopRun same;
  same.state.replay_recording = &recording;
  auto result = same.serve({request(0, R"({"op":"now"})"), request(1, R"({"op":"random"})"),
                            request(2, R"({"op":"now"})"), complete});
  ASSERT_TRUE(result) << result.error().message;
  // 5 and 0.5 are the recorded answers, so neither the clock nor the generator was asked.
  EXPECT_EQ(*same.response(0).find("result"), json::Value(5));
  EXPECT_EQ(*same.response(1).find("result"), json::Value(0.5));

  struct Case {
    std::vector<std::string> frames;
    std::string code, message;
  };
  // A fourth request has no recorded partner and counts as different. When the script completes
  // after two of three, both a request and an event are left over, and the event is what gets
  // reported. The last case differs at the very first request.
  const Case cases[] = {
      {{request(0, R"({"op":"now"})"), request(1, R"({"op":"random"})"), request(2, R"({"op":"now"})"),
        request(3, R"({"op":"now"})")},
       "SCRIPT_REPLAY_DIVERGED", "bridge request 3 differs from recording"},
      {{request(0, R"({"op":"now"})"), request(1, R"({"op":"random"})"), complete},
       "SCRIPT_REPLAY_DIVERGED", "unconsumed external input events"},
      {{request(0, R"({"op":"random"})")}, "SCRIPT_REPLAY_DIVERGED",
       "bridge request 0 differs from recording"},
  };
  for (const Case& c : cases) {
    LoopRun run;
    run.state.replay_recording = &recording;
    expect_error(run.serve(c.frames), c.code, c.message);
  }

  // An unknown operation takes no event, so the third request is the only thing left over and its
  // own message appears.
  json::Value requests_only = parse(R"({"rpcSequence":[{"op":"nosuch"},{"op":"nosuch"},{"op":"nosuch"}]})");
  LoopRun short_run;
  short_run.state.replay_recording = &requests_only;
  expect_error(short_run.serve({request(0, R"({"op":"nosuch"})"), request(1, R"({"op":"nosuch"})"), complete}),
               "SCRIPT_REPLAY_DIVERGED", "unconsumed bridge requests");

  // Without "rpcSequence" the requests are not compared, so the run gets as far as looking for an
  // event and finds none.
  json::Value no_events = parse("{}");
  LoopRun bare;
  bare.state.replay_recording = &no_events;
  expect_error(bare.serve({request(0, R"({"op":"now"})")}), "SCRIPT_REPLAY_INPUT_MISSING",
               "missing now event");

  // The recorded event's request has an extra member, so its answer must not be used for the plain
  // request. The number in the message is the event's index.
  json::Value other_event = parse(R"({"events":[{"request":{"op":"now","x":1},"response":{"Ok":1}}]})");
  LoopRun differs;
  differs.state.replay_recording = &other_event;
  expect_error(differs.serve({request(0, R"({"op":"now"})")}), "SCRIPT_REPLAY_DIVERGED",
               "input event 0 differs");
}

TEST(ScriptRequestLoop, CandidateReplayComparesEmitsWithoutTheirValue) {
  json::Value recording = parse(R"({"rpcSequence":[{"op":"emit","value":1}],
    "events":[{"request":{"op":"emit","value":1},"response":{"Ok":null}}]})");
  // The script emits 2 where 1 was recorded. A candidate replay accepts that and returns the new
  // value; a strict one ends the run. Hence success is expected exactly when candidate is true.
  for (bool candidate : {true, false}) {
    LoopRun run;
    run.state.replay_recording = &recording;
    run.state.candidate_replay = candidate;
    auto result = run.serve({request(0, R"({"op":"emit","value":2})"), complete});
    EXPECT_EQ(result.has_value(), candidate);
    if (result) { EXPECT_EQ(*result->find("emitted"), parse("[2]")); }
  }
  // In candidate mode an emit's "value" is ignored, even when one side lacks it; the next line
  // shows that its other members still count.
  EXPECT_TRUE(replay_values_equal(parse(R"({"op":"emit","value":1})"), parse(R"({"op":"emit"})"), true));
  EXPECT_FALSE(replay_values_equal(parse(R"({"op":"emit","x":1})"), parse(R"({"op":"emit","x":2})"), true));
  // An integer and a fraction differ even when equal in value, while the order of members makes no
  // difference.
  EXPECT_FALSE(replay_values_equal(parse("1"), parse("1.0"), false));
  EXPECT_TRUE(replay_values_equal(parse(R"({"a":1,"b":[2]})"), parse(R"({"b":[2],"a":1})"), false));
}

TEST(ScriptRequestLoop, NodeVersionIsTakenFromAnyFrame) {
  LoopRun run;
  // Both frames name a version and the later one stays. The complete frame counts here too, not
  // just requests.
  auto result = run.serve({R"({"protocol":"kelbrin.script-bridge.v1","kind":"request","id":0,"nodeVersion":"v1","request":{"op":"now"}})",
                           R"({"protocol":"kelbrin.script-bridge.v1","kind":"complete","nodeVersion":"v2","result":3,"clocks":[1.5]})"});
  ASSERT_TRUE(result);
  EXPECT_EQ(run.state.node_version, json::Value("v2"));
  EXPECT_EQ(*result, parse(R"({"clocks":[1.5],"emitted":[],"result":3,"summary":null})"));
}

TEST(ScriptRequestLoop, RandomDependsOnRequestAndTimeOnly) {
  json::Value a = parse(R"({"op":"random"})");
  json::Value b = parse(R"({"op":"random","salt":1})");
  // The same request at the same time must give the same number; changing either one changes it.
  EXPECT_EQ(script_random_value(a, 42), script_random_value(a, 42));
  EXPECT_NE(script_random_value(a, 42), script_random_value(a, 43));
  EXPECT_NE(script_random_value(a, 42), script_random_value(b, 42));
  // Tries 200 times to check the range: 0 is allowed, 1 is not.
  for (std::uint64_t t = 0; t < 200; ++t) {
    double x = script_random_value(a, t);
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
  }
}

// Recorded requests, events and emitted values count against the budget:
// a budget just large enough passes, one byte less ends the run.
TEST(ScriptRequestLoop, RecordingBudgetCountsRequestsEventsAndEmissions) {
  // The emitted text is 16 letters long, which makes its share of the budget easy to recognise
  // below.
  const std::vector<std::string> frames = {request(0, R"({"op":"emit","value":"xxxxxxxxxxxxxxxx"})"),
                                           complete};
  // A first run with the default budget measures what these frames cost, so the test needs no
  // fixed figure that would change with the encoding.
  LoopRun measure;
  ASSERT_TRUE(measure.serve(frames));
  const std::uint64_t needed = measure.budget.used();
  // Three times 16 is 48 bytes for the letters alone; the JSON around them makes the real figure
  // larger.
  EXPECT_GT(needed, 3 * 16u);  // the value counts three times: request, event, emission

  LoopRun exact;
  // Assigning replaces the budget in place, so the pointer held by the state stays valid and the
  // loop uses the new limit.
  exact.budget = ScriptRecordingBudget(needed);
  EXPECT_TRUE(exact.serve(frames));
  LoopRun over;
  over.budget = ScriptRecordingBudget(needed - 1);
  auto r = over.serve(frames);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "RECORDING_LIMIT");
}

}  // namespace
}  // namespace kelbrin::bridge
