// Memory sessions: admission, read bounds and budgets, what each operation
// records, module observation, identity checks, regions and their filter,
// the client module choice, iteration ticks and the recording.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/memory/session_operations.h"

namespace kelbrin::runtime {
namespace {

using testing::FixtureBuilder;
using testing::ManualClock;
using testing::parse;
using testing::scripted_session;

constexpr std::uint64_t u64_max = ~std::uint64_t{0};

std::size_t event_count(const MemorySession& s) { return s.events() ? s.events()->size() : 0; }

TEST(SessionAdmission, CancelComesBeforeTheTimeBudget) {
  ManualClock clock;
  auto [source, session] = scripted_session({}, clock.clocks());
  session.start_recording();
  ASSERT_TRUE(session_read(session, 0x1000, 4));
  clock.advance_ms(default_duration_ms);
  EXPECT_TRUE(session_read(session, 0x1000, 4)) << "equal to the budget passes";
  clock.advance_ms(1);
  EXPECT_EQ(session_read(session, 0x1000, 4).error().code, "TIME_BUDGET");
  session.cancel();
  for (auto code : {session_read(session, 0x1000, 0).error().code,
                    observe_process_identity(session).error().code,
                    tick_iteration_budget(session).error().code,
                    session_modules(session).error().code}) {
    EXPECT_EQ(code, "CANCELLED");
  }
  EXPECT_EQ(event_count(session), 2u) << "refused operations record nothing";
  EXPECT_EQ(session.reads(), 2u);
  EXPECT_TRUE(session.source().finish()) << "finish needs no admission";
}

TEST(SessionAdmission, ZeroDurationAdmitsOnlyTheFirstMillisecond) {
  ManualClock clock;
  SessionLimits limits;
  limits.durationMs = 0;
  auto [source, session] = scripted_session(limits, clock.clocks());
  *clock.nanos += 999999;
  EXPECT_TRUE(tick_iteration_budget(session));
  *clock.nanos += 1;
  EXPECT_EQ(tick_iteration_budget(session).error().message, "session time budget exceeded");
}

TEST(SessionAdmission, ClockGoingBackCountsAsNoTime) {
  ManualClock clock;
  SessionLimits limits;
  limits.durationMs = 0;
  auto [source, session] = scripted_session(limits, clock.clocks());
  *clock.nanos -= 500000000;
  EXPECT_TRUE(tick_iteration_budget(session));
}

struct ReadBoundCase {
  std::uint64_t address;
  std::uint64_t size;
  const char* code;  // "" = admitted
};

TEST(SessionRead, SizeAndRangeBounds) {
  const ReadBoundCase cases[] = {
      {0x1000, max_read_size, ""},
      {0x1000, max_read_size + 1, "INVALID_SIZE"},
      {0x1000, 0, "INVALID_SIZE"},
      {u64_max - 1, 1, ""},
      {u64_max, 1, "INVALID_SIZE"},
  };
  for (const ReadBoundCase& c : cases) {
    auto [source, session] = scripted_session();
    session.start_recording();
    auto r = session_read(session, c.address, c.size);
    SCOPED_TRACE(c.size);
    if (*c.code == 0) {
      EXPECT_TRUE(r) << r.error().message;
      EXPECT_EQ(event_count(session), 1u);
    } else {
      EXPECT_EQ(r.error().code, c.code);
      EXPECT_EQ(r.error().message, "invalid read range/size");
      EXPECT_EQ(session.reads(), 0u);
      EXPECT_EQ(event_count(session), 0u);
    }
  }
}

TEST(SessionRead, LargestReadIsNeverRaised) {
  SessionLimits limits;
  limits.maxReadSize = 2 * max_read_size;
  auto [source, session] = scripted_session(limits);
  EXPECT_EQ(session.limits().maxReadSize, max_read_size);
  EXPECT_EQ(session_read(session, 0x1000, max_read_size + 1).error().code, "INVALID_SIZE");
}

TEST(SessionRead, ByteAndReadBudgetsStopAtTheirLimit) {
  SessionLimits limits;
  limits.maxBytes = 100;
  auto [source, session] = scripted_session(limits);
  EXPECT_TRUE(session_read(session, 0x1000, 60));
  EXPECT_TRUE(session_read(session, 0x1000, 40));
  auto third = session_read(session, 0x1000, 1);
  EXPECT_EQ(third.error().code, "READ_BUDGET");
  EXPECT_EQ(third.error().message, "read/byte budget exceeded");
  EXPECT_EQ(session.reads(), 2u);
  EXPECT_EQ(session.bytes(), 100u);

  SessionLimits two_reads;
  two_reads.maxReads = 2;
  auto [s2, counted] = scripted_session(two_reads);
  EXPECT_TRUE(session_read(counted, 1, 1));
  EXPECT_TRUE(session_read(counted, 1, 1));
  EXPECT_EQ(session_read(counted, 1, 1).error().code, "READ_BUDGET");
  EXPECT_EQ(s2->read_calls, 2);
}

TEST(SessionRead, FailedSourceReadIsChargedAndRecorded) {
  auto [source, session] = scripted_session();
  session.start_recording();
  source->reader = [](std::uint64_t, std::uint64_t) -> Result<ReadResult> {
    return fail("NATIVE_RESULT", "boom");
  };
  EXPECT_EQ(session_read(session, 0x1000, 8).error().code, "NATIVE_RESULT");
  EXPECT_EQ(session.reads(), 1u);
  ASSERT_EQ(event_count(session), 1u);
  const RecordedEvent& e = session.events()->events()[0];
  EXPECT_EQ(e.operation, "read");
  EXPECT_EQ(e.request, parse(R"({"address":"0x1000","size":8})"));
  EXPECT_EQ(e.response.error().code, "NATIVE_RESULT");
}

TEST(SessionRead, AnswerForAnotherRequestIsRecordedThenRefused) {
  auto [source, session] = scripted_session();
  session.start_recording();
  source->reader = [](std::uint64_t a, std::uint64_t n) -> Result<ReadResult> {
    return build_read_result(a + 1, n, std::string(n, 'x'), std::nullopt);
  };
  auto r = session_read(session, 0x1000, 4);
  EXPECT_EQ(r.error().code, "READ_PAYLOAD_INVALID");
  EXPECT_EQ(r.error().message, "source returned different request");
  EXPECT_EQ(event_count(session), 1u);

  source->reader = [](std::uint64_t a, std::uint64_t n) -> Result<ReadResult> {
    ReadResult lying = build_read_result(a, n, "ab", std::nullopt);
    lying.complete = true;
    return lying;
  };
  EXPECT_EQ(session_read(session, 0x1000, 4).error().message, "inconsistent read length");
}

TEST(SessionRead, IncompleteReadSucceedsButIsNotExact) {
  auto [source, session] = scripted_session();
  source->reader = [](std::uint64_t a, std::uint64_t n) -> Result<ReadResult> {
    return build_read_result(a, n, "ab", new_error("PAGE_UNREADABLE", "x"));
  };
  auto plain = session_read(session, 0x1000, 4);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->complete);
  auto exact = read_exact_bytes(session, 0x1000, 4);
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error().code, "PARTIAL_READ");
  EXPECT_EQ(exact.error().message, "read did not cover requested bytes");
  EXPECT_EQ(*exact.error().details.find("complete"), json::Value(false));
  EXPECT_EQ(*exact.error().details.find("bytesRead"), json::Value(2));
}

TEST(SessionRead, TypedReadsUseTheTypeWidth) {
  auto session = FixtureBuilder().segment(0x1000, testing::bytes_of("78563412aabbccdd")).session();
  session.start_recording();
  EXPECT_EQ(*read_typed(session, 0x1000, "u32", 2), json::Value(305419896));
  EXPECT_EQ(session.events()->events()[0].request, parse(R"({"address":"0x1000","size":4})"));
  EXPECT_EQ(*read_typed(session, 0x1000, "bytes", 2), json::Value("7856"));
  auto no_size = read_typed(session, 0x1000, "bytes", std::nullopt);
  EXPECT_EQ(no_size.error().code, "TYPE_INVALID");
  EXPECT_EQ(no_size.error().message, "variable type needs size");
  // An unknown name is no variable type: it is refused with the names that
  // exist, with or without a size, before anything is read.
  for (std::optional<std::uint64_t> size : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(8)}) {
    auto unknown = read_typed(session, 0x1000, "ptr", size);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, "TYPE_INVALID");
    EXPECT_EQ(unknown.error().message, "unsupported scalar ptr");
    const json::Value* accepted = unknown.error().details.find("acceptedTypes");
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(json::to_compact_string(*accepted),
              R"(["u8","i8","u16","i16","u32","i32","f32","u64","i64","f64","pointer","u128","guid","bytes","utf8","utf16"])");
  }
  EXPECT_EQ(session.reads(), 2u);
}

Module module(std::string name, std::uint64_t base, std::uint64_t size, std::string sha = "ab") {
  return Module{std::move(name), base, size, "/game/x", std::move(sha)};
}

TEST(ModuleObservation, EachModuleOnceAfterTheIdentityIsHeld) {
  auto [source, session] = scripted_session();
  session.start_recording();
  std::vector<std::string> seen;
  session.attach_module_observer([&](const Module& m) -> Result<void> {
    seen.push_back(m.name);
    return {};
  });
  source->range_answer = {module("Wow.exe", 0x1000, 0x1000)};
  auto early = session_read(session, 0x1000, 4);
  EXPECT_EQ(early.error().code, "MODULE_OBSERVER_IDENTITY_REQUIRED");
  EXPECT_EQ(session.reads(), 1u) << "charged";
  EXPECT_EQ(event_count(session), 0u) << "not recorded";

  ASSERT_TRUE(observe_process_identity(session));
  ASSERT_TRUE(session_read(session, 0x1000, 4));
  source->range_answer = {module("WOW.EXE", 0x1000, 0x1000, "AB")};
  ASSERT_TRUE(session_read(session, 0x1000, 4));
  EXPECT_EQ(seen, std::vector<std::string>{"Wow.exe"});

  source->identity_answer.instance = "7:2";
  source->range_answer = {module("other.dll", 0x1000, 0x1000)};
  EXPECT_EQ(session_read(session, 0x1000, 4).error().message,
            "process identity changed before module retention");
}

TEST(ModuleObservation, RangeAnswerMustMeetTheRead) {
  const std::pair<Module, bool> cases[] = {
      {module("a", 0x1000, 0x10), true},
      {module("b", 0x0ff0, 0x10), false},   // ends where the read starts
      {module("c", 0x1004, 0x10), false},   // starts where the read ends
      {module("d", 0x1000, 0), false},      // empty
      {module("e", u64_max, 2), false},     // wraps
  };
  for (const auto& [m, meets] : cases) {
    auto [source, session] = scripted_session();
    session.attach_module_observer([](const Module&) -> Result<void> { return {}; });
    ASSERT_TRUE(observe_process_identity(session));
    source->range_answer = {m};
    auto r = session_read(session, 0x1000, 4);
    EXPECT_EQ(static_cast<bool>(r), meets) << m.name;
    if (!meets) {
      EXPECT_EQ(r.error().code, "MODULE_ADDRESS_MISMATCH");
    }
  }
}

TEST(ModuleObservation, NoObserverOrNoRangesMeansNoQuestion) {
  auto [source, session] = scripted_session();
  ASSERT_TRUE(session_read(session, 0x1000, 4));
  EXPECT_EQ(source->range_calls, 0);
  auto [replay_like, ranged] = scripted_session();
  replay_like->ranges = false;
  int calls = 0;
  ranged.attach_module_observer([&](const Module&) -> Result<void> {
    ++calls;
    return {};
  });
  replay_like->module_list = {module("Wow.exe", 1, 1)};
  ASSERT_TRUE(session_read(ranged, 0x1000, 4));
  ASSERT_TRUE(session_module_by_name(ranged, "Wow.exe"));
  EXPECT_EQ(replay_like->range_calls, 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(replay_like->identity_calls, 0);
}

TEST(IdentityObservation, HeldIdentityRules) {
  auto [source, session] = scripted_session();
  session.start_recording();
  source->identity_answer.alive = false;
  EXPECT_EQ(observe_process_identity(session).error().code, "PROCESS_EXITED");
  EXPECT_FALSE(session.held_identity());
  EXPECT_EQ(event_count(session), 1u);

  source->identity_answer.alive = true;
  ASSERT_TRUE(observe_process_identity(session));
  source->identity_answer.executablePath = "/elsewhere/Wow.exe";
  ASSERT_TRUE(observe_process_identity(session)) << "the path is not compared";
  EXPECT_EQ(session.held_identity()->executablePath, "/elsewhere/Wow.exe");
  source->identity_answer.executableSha256 = "bb";
  auto changed = observe_process_identity(session);
  EXPECT_EQ(changed.error().code, "PROCESS_CHANGED");
  EXPECT_EQ(changed.error().message, "process instance or executable changed");
}

TEST(SessionRegions, CountAndRangeBounds) {
  auto [source, session] = scripted_session();
  session.start_recording();
  EXPECT_TRUE(session_regions(session, 0x1000, 0x2000, 100000));
  for (auto [start, end, max] : {std::tuple{0x1000, 0x2000, 100001}, std::tuple{0x1000, 0x2000, 0},
                                 std::tuple{0x2000, 0x2000, 1}}) {
    auto r = session_regions(session, start, end, max);
    EXPECT_EQ(r.error().code, "INVALID_RANGE");
    EXPECT_EQ(r.error().message, "invalid region range/count");
  }
  ASSERT_EQ(event_count(session), 1u);
  EXPECT_EQ(session.events()->events()[0].request,
            parse(R"({"start":"0x1000","end":"0x2000","maxRegions":100000})"));
}

TEST(SessionRegions, FilterTable) {
  const Region committed_rw{0, 1, 0x1000, 0x04, 0x20000, true};
  const Region reserved{0, 1, 0x2000, 0x00, 0x20000, false};
  const Region image_rx{0, 1, 0x1000, 0x20, 0x1000000, true};
  const Region wcx{0, 1, 0x1000, 0x80, 0x1000000, true};
  const Region guarded_rw{0, 1, 0x1000, 0x104, 0x20000, true};
  struct Case {
    const char* request;
    Region region;
    bool keeps;
  };
  const Case cases[] = {
      {"{}", committed_rw, true},
      {"{}", reserved, false},
      {R"({"committed":false})", reserved, true},
      {R"({"committed":"no"})", reserved, false},
      {R"({"private":true})", image_rx, false},
      {R"({"private":true})", committed_rw, true},
      {R"({"writable":true})", wcx, false},
      {R"({"writable":true})", guarded_rw, true},
      {R"({"executable":true})", wcx, true},
      {R"({"executable":true})", committed_rw, false},
      {"[1]", committed_rw, true},
  };
  for (const Case& c : cases) EXPECT_EQ(region_matches_filter(parse(c.request), c.region), c.keeps) << c.request;
}

TEST(ClientModule, FirstClientNameIsLookedUpByName) {
  auto session = FixtureBuilder()
                     .module("ntdll.dll", 0x7000, 0x100)
                     .module("Wow.exe", 0x140000000, 0x1000)
                     .module("wowclassic.exe", 0x150000000, 0x1000)
                     .session();
  session.start_recording();
  auto chosen = select_client_module(session);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->name, "Wow.exe");
  const auto& events = session.events()->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].operation, "modules");
  EXPECT_EQ(events[1].operation, "module");
  EXPECT_EQ(events[1].request, parse(R"({"name":"Wow.exe"})"));

  auto none = FixtureBuilder().module("ntdll.dll", 0x7000, 0x100).session();
  EXPECT_EQ(select_client_module(none).error().message, "no WoW client module loaded");
}

TEST(IterationBudget, StopsAtItsLimit) {
  SessionLimits limits;
  limits.maxIterations = 3;
  auto [source, session] = scripted_session(limits);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tick_iteration_budget(session));
  auto fourth = tick_iteration_budget(session);
  EXPECT_EQ(fourth.error().code, "ITERATION_BUDGET");
  EXPECT_EQ(fourth.error().message, "iteration budget exceeded");
  EXPECT_EQ(session.iterations(), 3u);
}

TEST(SessionRecording, CopiesAndKeepsRecording) {
  auto [source, session] = scripted_session();
  EXPECT_FALSE(*session_recording(session));
  session.start_recording();
  ASSERT_TRUE(session_read(session, 0x1000, 4));
  session.start_recording();
  EXPECT_EQ(event_count(session), 1u) << "a second start keeps the events";
  ASSERT_TRUE(record_external_marker(session, parse(R"({"op":"now","value":5})")));
  auto first = *session_recording(session);
  auto second = *session_recording(session);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(first->schema, "kelbrin.runtime-recording.v2");
  EXPECT_TRUE(first->externalMarkers);
  ASSERT_EQ(first->events.size(), 2u);
  EXPECT_EQ(first->events[1].operation, "external");
  EXPECT_EQ(first->events[1].request, parse(R"({"op":"now","value":5})"));
  EXPECT_EQ(*first->events[1].response, json::Value());
}

TEST(SessionRecording, EventBoundIsAnErrorNotACut) {
  auto [source, session] = scripted_session();
  session.start_recording(RecordingLimits{2, max_recording_document_bytes});
  ASSERT_TRUE(session_read(session, 0x1000, 4));
  ASSERT_TRUE(session_read(session, 0x1000, 4));
  EXPECT_EQ(session_read(session, 0x1000, 4).error().code, "RECORDING_LIMIT");
  EXPECT_EQ(session_recording(session).error().code, "RECORDING_LIMIT");
}

TEST(SessionEvidence, CollectorSeesEveryEventAndTurnsRecordingOn) {
  auto [source, session] = scripted_session();
  std::vector<std::uint64_t> sequences;
  session.install_evidence_collector([&](const RecordedEvent& e) { sequences.push_back(e.sequence); });
  ASSERT_TRUE(session.recording());
  ASSERT_TRUE(session_read(session, 0x1000, 4));
  ASSERT_TRUE(session_modules(session));
  EXPECT_EQ(sequences, (std::vector<std::uint64_t>{0, 1}));
}

}  // namespace
}  // namespace kelbrin::runtime
