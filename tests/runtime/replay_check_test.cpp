// The strict replay check: matching, recorded failures, the remembered
// mismatch and the end check; and a recorded run of a few hundred calls
// replayed from its written document.
#include "runtime/replay_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/event_log.h"
#include "runtime/memory_records.h"
#include "runtime/recorded_event.h"

namespace kelbrin::runtime {
namespace {

using json::Value;

using testing::event;
using testing::parse;

// `count` read events of 16 bytes at 0x1000, 0x1010, ...
ReplayState reads(std::size_t count) {
  // Event i carries sequence i and answers the number i: i = 2 gives address 0x1020, size 16 and
  // the answer 2.
  ReplayState state;
  for (std::size_t i = 0; i < count; ++i) {
    state.events.push_back(
        event(i, "read", R"({"address":")" + json::hex_address(0x1000 + 16 * i) + R"(","size":16})",
              Value(static_cast<std::uint64_t>(i))));
  }
  return state;
}

// The request of event i in `reads`, with its two members in the other order, so a match made
// through it also depends on objects comparing equal whatever their member order.
std::string read_at(std::size_t i) {
  return R"({"size":16,"address":")" + json::hex_address(0x1000 + 16 * i) + R"("})";
}

// Each case gets a fresh state with one event, so the cursor afterwards is 1 for a match and 0 for
// a refusal.
TEST(ReplayCheck, RequestsMatchUnderJsonValueEquality) {
  struct Case {
    std::string recorded;
    std::string asked;
    bool matches;
  };
  // Strings are compared as decoded text, and numbers by kind as well as value. "0x01000" and
  // "0X1000" name the same address as "0x1000" yet differ from it; 16 and 16.0 differ as integer
  // and floating point, and so do 100 and 1e2, while 1.5 equals 15e-1 because both are floating.
  // 18446744073709551616 is one past the largest 64-bit unsigned integer and must still be told
  // apart from 18446744073709551615.
  const std::vector<Case> cases = {
      {R"({"address":"0x1000","size":16})", R"({"size":16,"address":"0x1000"})", true},
      {R"({"address":"0x1000","size":16})", R"({"address":"0x1000","size":16.0})", false},
      {R"({"address":"0x1000","size":16})", R"({"address":"0x01000","size":16})", false},
      {R"({"address":"0x1000","size":16})", R"({"address":"0X1000","size":16})", false},
      {R"({"address":"0x1000","size":16})", R"({"address":"0x1000"})", false},
      {R"({"address":"0x1000","size":16})", R"({"address":"0x1000","size":16,"x":null})", false},
      {R"({"n":100})", R"({"n":1e2})", false},
      {R"({"n":18446744073709551616})", R"({"n":18446744073709551616})", true},
      {R"({"n":18446744073709551616})", R"({"n":18446744073709551615})", false},
      {R"({"n":1.5})", R"({"n":15e-1})", true},
      {R"({"n":0.0})", R"({"n":-0.0})", true},
      {R"({"n":-3})", R"({"n":-3})", true},
      {R"({"n":-3})", R"({"n":-3.0})", false},
      {R"({"s":"a\u0041"})", R"({"s":"aA"})", true},
      {R"({"s":"aA"})", R"({"s":"aa"})", false},
      {R"({"a":[1,{"b":null,"c":true}]})", R"({"a":[1,{"c":true,"b":null}]})", true},
      {R"({"a":[1,2]})", R"({"a":[2,1]})", false},
      {R"({"a":[1]})", R"({"a":[1,1]})", false},
      {R"({"a":null})", R"({"a":false})", false},
      {"{}", "{}", true},
      {"null", "null", true},
      {"null", "{}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded + " vs " + c.asked);
    ReplayState state;
    state.events.push_back(event(0, "read", c.recorded, Value(1u)));
    RuntimeResult r = replay_next_event(state, "read", parse(c.asked));
    EXPECT_EQ(r.has_value(), c.matches);
    EXPECT_EQ(state.cursor, c.matches ? 1u : 0u);
    if (!c.matches) {
      EXPECT_EQ(r.error().code, "REPLAY_REQUEST_MISMATCH");
    }
  }
}

// Running out of events is not remembered as a mismatch: only the failed call itself reports it,
// and the end check passes.
TEST(ReplayCheck, AnEmptyRecordingHasNoNextEventAndFinishes) {
  ReplayState state;
  RuntimeResult r = replay_next_event(state, "identity", Value::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), new_error("REPLAY_EVENT_MISSING", "recording has no next event"));
  EXPECT_FALSE(state.last_mismatch);
  EXPECT_TRUE(finish_replay(state));
}

// The cursor stops at 2, the number of events, and the end check sees nothing left over. A caller
// that ignores the failed call's result would not learn of the surplus call from `finish_replay`.
TEST(ReplayCheck, ACallPastTheLastEventIsMissingAndTheRunStillFinishes) {
  ReplayState state = reads(2);
  ASSERT_TRUE(replay_next_event(state, "read", parse(read_at(0))));
  ASSERT_TRUE(replay_next_event(state, "read", parse(read_at(1))));
  RuntimeResult r = replay_next_event(state, "read", parse(read_at(2)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "REPLAY_EVENT_MISSING");
  EXPECT_EQ(state.cursor, 2u);
  EXPECT_TRUE(finish_replay(state));
}

TEST(ReplayCheck, ARecordedFailureIsReplayedExactlyAndConsumesItsEvent) {
  ReplayState state;
  Error recorded = error_with_details(new_error("PAGE_UNREADABLE", "region is not readable"),
                                      parse(R"({"address":"0x10"})"));
  state.events.push_back(event(0, "read", read_at(0), std::unexpected(recorded)));
  state.events.push_back(event(1, "identity", "{}", Value("id")));
  RuntimeResult r = replay_next_event(state, "read", parse(read_at(0)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), recorded);
  // A recorded failure counts as a match, so the cursor moves on and identity is served next; the
  // end check then finds no mismatch and nothing left.
  EXPECT_EQ(state.cursor, 1u);
  RuntimeResult next = replay_next_event(state, "identity", Value::object());
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, Value("id"));
  EXPECT_TRUE(finish_replay(state));
}

TEST(ReplayCheck, AnotherOperationMismatchesEvenWithAnEqualRequest) {
  ReplayState state = reads(1);
  RuntimeResult r = replay_next_event(state, "regions", parse(read_at(0)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "REPLAY_REQUEST_MISMATCH");
  EXPECT_EQ(r.error().message, "operation/order/arguments differ from recording");
  EXPECT_EQ(r.error().details,
            parse(R"({"sequence":0,"expectedOperation":"read","expectedRequest":)" + read_at(0) +
                  R"(,"actualOperation":"regions","actualRequest":)" + read_at(0) + "}"));
  EXPECT_EQ(state.cursor, 0u);
  ASSERT_TRUE(state.last_mismatch);
  EXPECT_EQ(*state.last_mismatch, r.error());
}

TEST(ReplayCheck, AMismatchIsReportedAgainAtTheEndEvenAfterTheRunRecovers) {
  ReplayState state = reads(6);
  for (std::size_t i = 0; i < 3; ++i)
    ASSERT_TRUE(replay_next_event(state, "read", parse(read_at(i))));
  // Event 3 is next but the request of event 4 arrives. Nothing is consumed, so the loop below can
  // still go through 3, 4 and 5.
  ASSERT_FALSE(replay_next_event(state, "read", parse(read_at(4))));
  for (std::size_t i = 3; i < 6; ++i)
    ASSERT_TRUE(replay_next_event(state, "read", parse(read_at(i))));
  EXPECT_EQ(state.cursor, 6u);
  // All six events are consumed, so the remembered mismatch alone makes the end check fail. Its
  // sequence is 3, the event that was expected, not 4, the one whose request was sent.
  auto end = finish_replay(state);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code, "REPLAY_REQUEST_MISMATCH");
  EXPECT_EQ(*end.error().details.find("sequence"), Value(3u));
}

TEST(ReplayCheck, TheLaterOfTwoMismatchesIsTheOneReported) {
  ReplayState state = reads(3);
  // Refused at event 0; the matching read then moves the cursor to 1, where the identity call is
  // refused in turn and replaces the remembered error.
  ASSERT_FALSE(replay_next_event(state, "read", parse(read_at(2))));
  ASSERT_TRUE(replay_next_event(state, "read", parse(read_at(0))));
  ASSERT_FALSE(replay_next_event(state, "identity", Value::object()));
  // Two of the three events are still unconsumed here, and the mismatch is reported ahead of them.
  auto end = finish_replay(state);
  ASSERT_FALSE(end);
  EXPECT_EQ(*end.error().details.find("sequence"), Value(1u));
  EXPECT_EQ(*end.error().details.find("actualOperation"), Value("identity"));
}

TEST(ReplayCheck, UnconsumedEventsAreCountedAtTheEnd) {
  ReplayState state = reads(3);
  ASSERT_TRUE(replay_next_event(state, "read", parse(read_at(0))));
  auto end = finish_replay(state);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().code, "REPLAY_EVENTS_REMAIN");
  EXPECT_EQ(end.error().message, "recording still has unconsumed events");
  EXPECT_EQ(end.error().details, parse(R"({"remaining":2})"));
}

// A small client program whose requests depend on earlier answers: it walks
// a chain of pointers, lists regions and the process identity now and then,
// leaves external markers and runs finds made of several reads.
struct Calls {
  std::function<RuntimeResult(std::string_view, Value)> call;
  // The request of a find and the addresses its reads go to. Recording makes those reads; replay
  // ignores the addresses, since the log holds one event for the whole find.
  std::function<RuntimeResult(Value, const std::vector<std::uint64_t>&)> find;
};

// The bytes of a fake client: 8 bytes at every address, derived from it.
std::string memory_at(std::uint64_t address) {
  std::string bytes(8, '\0');
  // The product wraps modulo 2^64, which is defined for unsigned types, so an address gives the
  // same bytes in each run.
  std::uint64_t v = address * 0x9e3779b97f4a7c15ULL;
  for (char& b : bytes) {
    b = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  return bytes;
}

RuntimeResult fake_source(std::string_view operation, const Value& request) {
  if (operation == operation_name::read) {
    auto address = parse_unsigned(*request.find("address"));
    ReadResult r;
    r.address = *address;
    r.requestedSize = r.bytesRead = request.find("size")->as_u64();
    r.dataHex = hex_encode(memory_at(*address));
    r.complete = true;
    return read_result_to_json(r);
  }
  if (operation == operation_name::identity) {
    return parse(
        R"({"pid":7,"instance":"7:99","alive":true,"executablePath":"C:\\Wow.exe","executableSha256":""})");
  }
  if (operation == operation_name::regions) {
    RegionReport report{
        0x10000, 0x20000, {{0x10000, 0x10000, 0x1000, 4, 0x20000, true}}, false, 0x20000};
    return region_report_to_json(report);
  }
  if (operation == operation_name::external) return Value();
  return fail("OPERATION_UNKNOWN", "unknown runtime operation");
}

// The program; answers the number of calls it made.
Result<std::size_t> run_program(const Calls& calls, std::size_t steps) {
  // Counts events rather than reads of memory: a find adds 1 although it reads three times. The
  // test compares this count with the size of the log.
  std::size_t made = 0;
  std::uint64_t address = 0x10000;
  for (std::size_t i = 0; i < steps; ++i) {
    // With 300 steps the four schedules give 6 identity calls, 8 region reports, 12 markers and 5
    // finds; with the 300 chain reads that makes 331 events.
    if (i % 50 == 0) {
      KELBRIN_CHECK(calls.call(operation_name::identity, Value::object()));
      ++made;
    }
    if (i % 40 == 7) {
      KELBRIN_CHECK(calls.call(operation_name::regions,
                               parse(R"({"start":"0x10000","end":"0x20000","maxRegions":4096})")));
      ++made;
    }
    if (i % 25 == 3) {
      json::Object marker;
      marker.set("op", Value("now"));
      marker.set("index", Value(static_cast<std::uint64_t>(i)));
      KELBRIN_CHECK(calls.call(operation_name::external, Value(std::move(marker))));
      ++made;
    }
    if (i % 60 == 11) {
      json::Object find;
      find.set("op", Value("find"));
      // The null needle is part of the request as sent. On replay the request goes through
      // `recordable_find_request` before it is compared, so the form it yields has to equal what
      // the recording kept.
      find.set("needle", Value());
      find.set("pattern", Value("41 42"));
      find.set("start", Value(json::hex_address(address)));
      find.set("end", Value(json::hex_address(address + 0x30)));
      find.set("scriptFilter", Value(true));
      KELBRIN_CHECK(calls.find(Value(std::move(find)), {address, address + 0x10, address + 0x20}));
      ++made;
    }
    json::Object read;
    read.set("address", Value(json::hex_address(address)));
    read.set("size", Value(8u));
    // The chain read is the last call of each step, and its answer sets the address that the next
    // step's find and read use.
    KELBRIN_TRY(Value answer, calls.call(operation_name::read, Value(std::move(read))));
    ++made;
    KELBRIN_TRY(std::string bytes, hex_decode(answer.find("dataHex")->as_string()));
    std::uint64_t next = 0;
    // Bytes 3 down to 0 are joined so that byte 0 ends up lowest; the cast to `unsigned char`
    // keeps a byte above 0x7f from being sign-extended into the higher bits.
    for (int b = 3; b >= 0; --b) next = (next << 8) | static_cast<unsigned char>(bytes[b]);
    // Lands on a multiple of 16 from 0x10000 to 0x1fff0. A `next` of 0x12345 leaves 0x345, which
    // gives 0x13450.
    address = 0x10000 + (next % 0x1000) * 16;
  }
  return made;
}

// The lambdas hold the log by reference, so it must outlive the returned `Calls`.
Calls recording_calls(EventLog& log) {
  Calls c;
  c.call = [&log](std::string_view op, Value request) {
    RuntimeResult answer = fake_source(op, request);
    return record_session_event(&log, op, std::move(request), std::move(answer));
  };
  // Holds a copy of `call`; a reference to `c` would refer to a local variable of this function
  // after it returns.
  c.find = [&log, call = c.call](Value request,
                                 const std::vector<std::uint64_t>& at) -> RuntimeResult {
    // Taken before the reads, so that `collapse_aggregated_call` can tell which events belong to
    // this find. With 15 events in the log, three reads make 18 and the collapse leaves 16.
    const std::size_t mark = log.size();
    json::Array hits;
    for (std::uint64_t a : at) {
      json::Object read;
      read.set("address", Value(json::hex_address(a)));
      read.set("size", Value(16u));
      KELBRIN_TRY(Value r, call(operation_name::read, Value(std::move(read))));
      hits.push_back(*r.find("address"));
    }
    return collapse_aggregated_call(&log, mark, operation_name::find, std::move(request),
                                    Value(std::move(hits)));
  };
  return c;
}

// The state is held by reference as well: cursor and mismatch gather in the caller's object, which
// `finish_replay` looks at afterwards.
Calls replay_calls(ReplayState& state) {
  Calls c;
  c.call = [&state](std::string_view op, Value request) {
    return replay_next_event(state, op, std::move(request));
  };
  c.find = [&state](Value request, const std::vector<std::uint64_t>&) {
    return replay_next_event(state, operation_name::find,
                             recordable_find_request(std::move(request)));
  };
  return c;
}

// The recorded run's document, written and parsed again.
Value recorded_document(std::size_t steps, std::size_t& calls) {
  EventLog log([] { return std::int64_t{1700000000000}; });
  auto made = run_program(recording_calls(log), steps);
  // `EXPECT_` rather than `ASSERT_`, which returns without a value and so cannot stand in a
  // function with a result; the next line handles the failed case itself.
  EXPECT_TRUE(made);
  calls = made ? *made : 0;
  auto rec = log.recording();
  EXPECT_TRUE(rec);
  return parse(json::to_pretty_string(recording_to_json(*rec)));
}

ReplayState open(Value document) {
  auto rec = recording_from_json(std::move(document));
  EXPECT_TRUE(rec) << (rec ? "" : rec.error().reason);
  ReplayState state;
  // An unreadable document leaves the state without events, and the first call over it then fails
  // with REPLAY_EVENT_MISSING.
  if (rec) state.events = std::move(rec->events);
  return state;
}

// Runs the program over the recording; the first failure of the run or of
// the end check.
Result<void> replay(Value document, std::size_t steps) {
  ReplayState state = open(std::move(document));
  auto run = run_program(replay_calls(state), steps);
  // The run's own error goes first; a call past the last event would be lost if only the end check
  // were asked.
  if (!run) return std::unexpected(run.error());
  return finish_replay(state);
}

Value& events_of(Value& document) { return *document.find("events"); }

TEST(RecordedRun, AFewHundredEventsReplayStrictly) {
  constexpr std::size_t steps = 300;
  std::size_t calls = 0;
  Value document = recorded_document(steps, calls);
  const json::Array& events = events_of(document).as_array();
  ASSERT_GT(events.size(), 300u);
  EXPECT_EQ(events.size(), calls);
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Collapsing a find must leave no gap in the numbering of the events after it.
    EXPECT_EQ(*events[i].find("sequence"), Value(static_cast<std::uint64_t>(i)));
  }
  auto replayed = replay(document, steps);
  EXPECT_TRUE(replayed) << (replayed ? "" : display_error(replayed.error()));
}

TEST(RecordedRun, EveryKindOfDivergenceIsReportedWithItsCode) {
  constexpr std::size_t steps = 300;
  std::size_t calls = 0;
  const Value document = recorded_document(steps, calls);
  const json::Array& events = document.find("events")->as_array();
  // A read whose answer decides the address of the read right after it.
  std::size_t chained = 0;
  // Stops at 1: event 0 is the identity call of step 0, event 1 its read and event 2 the read of
  // step 1.
  while (!(events[chained].find("operation")->as_string() == "read" &&
           events[chained + 1].find("operation")->as_string() == "read")) {
    ++chained;
  }

  struct Divergence {
    std::string name;
    std::function<void(Value&)> change;
    std::function<Result<void>(Value)> run;
    std::string code;
    std::uint64_t sequence;  // of a mismatch
  };
  auto run_all = [](Value d) { return replay(std::move(d), steps); };
  const std::vector<Divergence> divergences = {
      {"changed request",
       [](Value& d) {
         // Event 5 is the read of step 3, after the marker at 4, so the first branch applies; the
         // program's addresses start at 0x10000, so it never asks for 0x1.
         Value& request = *events_of(d).as_array()[5].find("request");
         request = request.is_object() && request.find("size")
                       ? parse(R"({"address":"0x1","size":8})")
                       : parse(R"({"changed":true})");
       },
       run_all, "REPLAY_REQUEST_MISMATCH", 5},
      {"changed response",
       [chained](Value& d) {
         Value& ok = *events_of(d).as_array()[chained].find("response")->find("Ok");
         std::string& hex = ok.find("dataHex")->as_string();
         // The first hex digit is the upper half of byte 0, bits 4 to 7 of `next`. These lie in
         // the 12 bits that `next % 0x1000` keeps, so the following read goes to another address
         // and mismatches at `chained + 1`. A digit past those 12 bits would leave the address as
         // it was.
         hex[0] = hex[0] == 'f' ? '0' : 'f';
       },
       run_all, "REPLAY_REQUEST_MISMATCH", chained + 1},
      {"missing event", [](Value& d) { events_of(d).as_array().pop_back(); }, run_all,
       "REPLAY_EVENT_MISSING", 0},
      {"extra event",
       [](Value& d) {
         json::Array& e = events_of(d).as_array();
         Value extra = e.back();
         // The copy takes the old size as its sequence, 331 here, which keeps the numbering
         // gapless; the program ends before reaching it, so exactly one event remains.
         extra.as_object().set("sequence", Value(static_cast<std::uint64_t>(e.size())));
         e.push_back(std::move(extra));
       },
       run_all, "REPLAY_EVENTS_REMAIN", 0},
  };
  for (const Divergence& d : divergences) {
    SCOPED_TRACE(d.name);
    Value changed = document;
    d.change(changed);
    auto r = d.run(std::move(changed));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, d.code);
    if (d.code == "REPLAY_REQUEST_MISMATCH") {
      EXPECT_EQ(*r.error().details.find("sequence"), Value(d.sequence));
    }
    if (d.code == "REPLAY_EVENTS_REMAIN") {
      EXPECT_EQ(r.error().details, parse(R"({"remaining":1})"));
    }
  }
}

}  // namespace
}  // namespace kelbrin::runtime
