// The live source against the running test client, natively and as the
// Windows Wow.exe under Wine: the operation table answers the client's known
// data; its recording replays exactly and fails when tampered with; a
// fixture made of the bytes the run read answers the data operations the
// same; the process listing, the module observer and an exited process.
//
// The clients are found through KELBRIN_NATIVE_CLIENT, KELBRIN_WINE and
// KELBRIN_WOW_EXE (as the platform's live tests get them), else in this
// build folder; a client that is not there skips its case, saying why.
// Wine runs in a prefix of these tests' own (made once, under a file lock),
// so the platform tests' prefix and its shutdown never meet these.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "memory_operation_table.h"
#include "memory_test_support.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "runtime/memory/live_process_source.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/memory/session_operations.h"
#include "support/client_start.h"
#include "support/wine_prefix.h"

namespace kelbrin::runtime {
namespace {

using testing::ClientLayout;
using testing::FixtureBuilder;
using testing::TableOutcome;

// First-line wait for a client; Wine's first start in a prefix is slow.
constexpr int client_start_timeout_ms = 120000;
constexpr int client_answer_timeout_ms = 20000;

enum class ClientKind { native, wine };

// Supplies the readable suffix of each test's name in place of a bare index.
std::string kind_name(const ::testing::TestParamInfo<ClientKind>& info) {
  return info.param == ClientKind::native ? "Native" : "Wine";
}

// Reads a setting from the environment. A variable that is set but empty counts as not set and
// gives the fallback.
std::string setting(const char* variable, const std::string& fallback) {
  auto value = platform::environment_variable(variable);
  return value && !value->empty() ? *value : fallback;
}

bool exists(const std::string& path) { return !path.empty() && std::filesystem::exists(path); }

// The client prints its addresses as text. A member that is missing, is not a string or does not
// parse becomes 0 and raises no error here; a wrong layout then shows up in the checks that use
// the address.
std::uint64_t address_member(const json::Value& info, std::string_view key) {
  const json::Value* v = info.find(key);
  return v != nullptr && v->is_string() ? parse_unsigned_text(v->as_string()).value_or(0) : 0;
}

/// Makes the Wine prefix once; concurrent test processes wait on the lock.
class LiveSource : public ::testing::TestWithParam<ClientKind> {
 protected:
  // Starts the client of the current kind and takes its memory layout from the JSON object on its
  // first output line. Missing programs skip the test, but a Wine session or client that will not
  // start fails it.
  void SetUp() override {
    const std::string build = KELBRIN_BINARY_DIR;
    platform::ChildOptions options;
    options.pipe_stderr = false;
    if (GetParam() == ClientKind::native) {
      options.program = setting("KELBRIN_NATIVE_CLIENT", build + "/tests/WowClassic.exe");
      // Skipping returns from SetUp at once, so `child_` stays empty and TearDown has to allow for
      // that.
      if (!exists(options.program)) GTEST_SKIP() << "the native test client is not built: " << options.program;
      module_name_ = "WowClassic.exe";
    } else {
      const std::string wine = setting("KELBRIN_WINE", "/usr/lib/wine/wine64");
      const std::string exe = setting("KELBRIN_WOW_EXE", build + "/win32/Wow.exe");
      const std::string prefix = build + "/wine-prefix-runtime";
      if (!exists(wine) || !exists(exe))
        GTEST_SKIP() << "wine64 or the mingw-w64 build of Wow.exe is missing: " << wine << ", " << exe;
      if (std::string why = kelbrin::testing::ensure_wine_session(wine, prefix); !why.empty()) FAIL() << why;
      // Wine is the program started and the exe is its argument, yet the process with this child's
      // pid is expected to be listed under the name Wow.exe.
      options.program = wine;
      options.arguments = {exe};
      options.extra_environment = kelbrin::testing::wine_environment(prefix);
      module_name_ = "Wow.exe";
    }
    // The native client gets a single attempt, while Wine is granted the number set in
    // wine_client_start_attempts.
    auto started = kelbrin::testing::start_client(options, client_start_timeout_ms,
                                         GetParam() == ClientKind::native ? 1 : kelbrin::testing::wine_client_start_attempts);
    ASSERT_TRUE(started) << started.error();
    auto info = json::parse_json(started->first_line);
    ASSERT_TRUE(info) << started->first_line;
    // Stored only once the first line has parsed, so a non-empty `child_` goes with a client that
    // has reported its layout.
    child_.emplace(std::move(started->child));
    // Filled by position, and all the values have the same type, so the order must follow the
    // fields of ClientLayout: a swap would compile and send the tests to wrong addresses.
    layout_ = ClientLayout{address_member(*info, "marker"),       address_member(*info, "scalars"),
                           address_member(*info, "table"),        address_member(*info, "list"),
                           address_member(*info, "utf8"),         address_member(*info, "utf16"),
                           address_member(*info, "readablePage"), address_member(*info, "noAccessPage")};
  }

  // Asks the client to exit and waits for it, unless none was started or the test has already
  // ended it. Results are dropped on purpose, as there is nothing left to check.
  void TearDown() override {
    if (child_ && !exited_) {
      (void)child_->write_stdin("exit\n");
      (void)child_->wait();
    }
  }

  // Ends the client in the middle of a test. Waiting makes sure the process is gone before the
  // caller looks at it again, and the flag keeps TearDown from writing to it.
  void end_client() {
    ASSERT_TRUE(child_->write_stdin("exit\n"));
    ASSERT_TRUE(child_->wait());
    exited_ = true;
  }

  std::optional<platform::ChildProcess> child_;
  ClientLayout layout_;
  std::string module_name_;
  bool exited_ = false;
};

// Looks a table row up by name, so the checks do not depend on the row's place in the table.
const TableOutcome& outcome(const std::vector<TableOutcome>& all, std::string_view name) {
  auto it = std::find_if(all.begin(), all.end(), [&](const TableOutcome& o) { return o.name == name; });
  EXPECT_NE(it, all.end()) << name;
  return *it;
}

// Gives the row's result, or records a failure and returns a null value, which lets the remaining
// checks run and report as well.
json::Value value(const std::vector<TableOutcome>& all, std::string_view name) {
  const TableOutcome& o = outcome(all, name);
  EXPECT_TRUE(o.result) << name << ": " << o.result.error().code << " " << o.result.error().message;
  return o.result ? *o.result : json::Value();
}

/// A fixture holding every byte string the recorded run read whole.
json::Value fixture_from(const Recording& recording, const std::vector<TableOutcome>& run) {
  // Keeps one byte string per address, the longest seen. If 4 and then 8 bytes were read at one
  // address, the 8 are kept, and they serve both requests.
  std::map<std::uint64_t, std::string> longest;
  for (const RecordedEvent& e : recording.events) {
    if (e.operation != "read" || !e.response) continue;
    auto read = read_result_from_json(*e.response);
    // Partial reads are left out, so the fixture holds only bytes from reads that were complete.
    if (!read || !read->complete) continue;
    std::string bytes = *decode_read_payload(*read);
    std::string& kept = longest[read->address];
    if (bytes.size() > kept.size()) kept = std::move(bytes);
  }
  FixtureBuilder b;
  for (const auto& [address, bytes] : longest) b.segment(address, bytes);
  json::Value doc = b.document();
  // Identity and modules cannot be derived from the bytes read, so they are taken from the results
  // of the live run.
  doc.as_object().set("identity", value(run, "identity"));
  doc.as_object().set("modules", value(run, "modules"));
  return doc;
}

// Runs one operation table four times: on the live process, on a replay of its recording, on a
// replay with one altered request, and on a fixture made from the bytes read. The first run is
// checked against the client's known data and then serves as the measure for the others.
TEST_P(LiveSource, OperationTableRecordingReplayAndFixtureAgree) {
  auto session = open_held_process(child_->pid(), SessionLimits{});
  ASSERT_TRUE(session) << session.error().code << ": " << session.error().message;
  // Must come before the table runs, since the replay has to answer that run from its first
  // request.
  session->start_recording();
  std::vector<std::string> observed;
  // The observer only notes the module names and returns success, so it does not get in the way of
  // the operations.
  session->attach_module_observer([&](const Module& m) -> Result<void> {
    observed.push_back(m.name);
    return {};
  });
  auto live = testing::run_operation_table(*session, layout_, module_name_);

  EXPECT_EQ(value(live, "marker"), json::Value("KELBRIN-TEST-CLIENT-MARKER-5d1e"));
  // 64-bit integers are expected as decimal text and narrower ones as numbers. 1.5 and 3.25 are
  // exact in binary, so plain equality is enough for the floats.
  const std::pair<const char*, json::Value> typed[] = {
      {"typed u8", json::Value(171)},          {"typed i8", json::Value(-5)},
      {"typed u16", json::Value(48879)},       {"typed i16", json::Value(-1234)},
      {"typed u32", json::Value(3735928559u)}, {"typed i32", json::Value(-123456)},
      {"typed u64", json::Value("1234605616436508552")}, {"typed i64", json::Value("-1234567890123")},
      {"typed f32", json::Value(1.5)},         {"typed f64", json::Value(3.25)}};
  for (const auto& [name, expected] : typed) EXPECT_EQ(value(live, name), expected) << name;
  // The literal is split before the "e" because that letter is a hex digit and would otherwise be
  // read as part of the \x9F escape.
  EXPECT_EQ(value(live, "utf8"), json::Value("Gr\xC3\xBC\xC3\x9F" "e, Welt \xE2\x9C\x93"));
  EXPECT_EQ(value(live, "utf16"), json::Value("Gr\xC3\xBC\xC3\x9F" "e, Welt \xE2\x9C\x93"));
  EXPECT_EQ(value(live, "literal lookup"), json::Value("0xbe00000013"));
  EXPECT_EQ(value(live, "memory lookup"), json::Value("0x1a40000002a"));
  EXPECT_EQ(outcome(live, "missing key").result.error().code, "LOOKUP_NOT_FOUND");
  EXPECT_EQ(value(live, "walk").as_array().size(), 4u);
  EXPECT_EQ(outcome(live, "walk bound").result.error().code, "LIST_LIMIT");
  // A read that runs off the readable page still succeeds as an operation: it returns the 8 bytes
  // it got, marked incomplete, with the error inside the result.
  json::Value edge = value(live, "page edge");
  EXPECT_EQ(*edge.find("bytesRead"), json::Value(8));
  EXPECT_EQ(*edge.find("complete"), json::Value(false));
  EXPECT_EQ(*edge.find("error")->find("code"), json::Value("READ_PROCESS_MEMORY_FAILED"));
  EXPECT_EQ(*value(live, "page bytes").find("dataHex"), json::Value("fa00010203040506"));
  json::Value regions = value(live, "regions");
  // Both flags start false, so a page that no listed region covers fails the test just as a wrong
  // access flag does.
  bool readable_seen = false, noaccess_seen = false;
  for (const json::Value& r : regions.find("regions")->as_array()) {
    const std::uint64_t base = parse_unsigned(*r.find("base")).value_or(0);
    const std::uint64_t size = r.find("size")->as_u64();
    // A region covers its base up to, but not including, base + size, so an address at the very
    // end belongs to the next one.
    if (base <= layout_.readable_page && layout_.readable_page < base + size)
      readable_seen = r.find("readable")->as_bool();
    if (base <= layout_.noaccess_page && layout_.noaccess_page < base + size)
      noaccess_seen = !r.find("readable")->as_bool();
  }
  EXPECT_TRUE(readable_seen);
  EXPECT_TRUE(noaccess_seen);
  EXPECT_EQ(*value(live, "client module").find("name"), json::Value(module_name_));
  json::Value by_name = value(live, "module by name");
  EXPECT_EQ(*by_name.find("executableSha256"), *value(live, "identity").find("executableSha256"));
  EXPECT_NE(std::find(observed.begin(), observed.end(), module_name_), observed.end())
      << "the client image holds the scalars the reads touched";

  auto recording = *session_recording(*session);
  ASSERT_TRUE(recording);
  auto replay = open_recording_replay(*recording);
  ASSERT_TRUE(replay) << replay.error().code << ": " << replay.error().message;
  MemorySession replayed(std::move(*replay), SessionLimits{});
  auto again = testing::run_operation_table(replayed, layout_, module_name_);
  // Fatal on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(again.size(), live.size());
  // Compares whole results, so the rows that fail must fail in the replay with the same error.
  for (std::size_t i = 0; i < live.size(); ++i) EXPECT_EQ(again[i].result, live[i].result) << live[i].name;
  EXPECT_TRUE(replayed.source().finish());

  // Works on a copy, since the untouched recording is still needed for the fixture further down.
  Recording tampered = *recording;
  for (RecordedEvent& e : tampered.events) {
    if (e.operation == "read") {
      // Alters the size in the first read request only; the loop then stops, so this is the single
      // point where the run and the recording disagree.
      e.request.as_object().set("size", 3);
      break;
    }
  }
  auto tampered_replay = open_recording_replay(tampered);
  ASSERT_TRUE(tampered_replay);
  MemorySession diverged(std::move(*tampered_replay), SessionLimits{});
  auto diverged_run = testing::run_operation_table(diverged, layout_, module_name_);
  // The second row of the table is where the altered read is met. The replay refuses it and does
  // not hand out an answer recorded for a different request.
  EXPECT_EQ(diverged_run[1].result.error().code, "REPLAY_REQUEST_MISMATCH");
  // The mismatch is reported again at the end, so a caller that ignored the row's error still
  // learns of it.
  EXPECT_EQ(diverged.source().finish().error().code, "REPLAY_REQUEST_MISMATCH");

  auto fixture = load_memory_fixture(fixture_from(*recording, live));
  ASSERT_TRUE(fixture) << fixture.error().code << ": " << fixture.error().message;
  MemorySession offline(std::move(*fixture), SessionLimits{});
  auto from_fixture = testing::run_operation_table(offline, layout_, module_name_);
  for (std::size_t i = 0; i < live.size(); ++i) {
    // Rows not marked `data_only` are passed over, because a fixture built from read bytes is not
    // expected to match them.
    if (!live[i].data_only) continue;
    EXPECT_EQ(from_fixture[i].result, live[i].result) << live[i].name;
  }
}

// Goes below the session to the process source itself: finding the client in the listing,
// questioning it while it runs, and questioning the same held source after it has exited.
TEST_P(LiveSource, ListingHoldingAndExit) {
  auto listed = list_client_processes();
  ASSERT_TRUE(listed) << listed.error().message;
  auto mine = std::find_if(listed->begin(), listed->end(),
                           [&](const ProcessCandidate& c) { return c.pid == child_->pid(); });
  ASSERT_NE(mine, listed->end());
  EXPECT_EQ(mine->name, module_name_);
  EXPECT_FALSE(mine->path.empty());

  auto source = open_live_process_source(child_->pid());
  ASSERT_TRUE(source) << source.error().message;
  auto identity = (*source)->identity();
  ASSERT_TRUE(identity);
  EXPECT_TRUE(identity->alive);
  EXPECT_EQ(identity->instance.find(' '), std::string::npos);
  // The instance text begins with the pid and a colon and, as checked above, holds no space.
  EXPECT_TRUE(identity->instance.starts_with(std::to_string(child_->pid()) + ":"));
  EXPECT_EQ(identity->executableSha256.size(), 64u);
  // Asked for in capitals to show that module names match without regard to case.
  auto upper = (*source)->module_by_name(GetParam() == ClientKind::native ? "WOWCLASSIC.EXE" : "WOW.EXE");
  ASSERT_TRUE(upper) << upper.error().message;
  EXPECT_EQ(upper->executableSha256, identity->executableSha256);
  // Both the identity and the module lookup supplied the executable's hash, yet the file was read
  // a single time.
  EXPECT_EQ((*source)->hashes().files_read(), 1u) << "the executable's hash came from the cache";
  EXPECT_FALSE(*(*source)->module_at(layout_.readable_page)) << "private memory has no module";
  auto image = (*source)->module_at(layout_.scalars);
  ASSERT_TRUE(image && *image);
  EXPECT_EQ((*image)->name, module_name_);
  // Covers exactly the image, from its base to its end, so the client's own module must be found,
  // and found once.
  auto spanned = (*source)->modules_in_range((*image)->base, (*image)->base + (*image)->size);
  ASSERT_TRUE(spanned) << spanned.error().message;
  EXPECT_EQ(std::count_if(spanned->begin(), spanned->end(), [&](const Module& m) { return m.name == module_name_; }), 1)
      << "an image of many mappings is answered once";
  EXPECT_EQ(spanned->front().executableSha256.size(), 64u);
  // Asks for the whole address space but at most one region. The end is cut down to the source's
  // ceiling, the answer is marked truncated, and nextAddress is the end of that one region, which
  // is where a caller goes on.
  auto wide = (*source)->regions(0, ~std::uint64_t{0}, 1);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->end, live_regions_ceiling);
  EXPECT_TRUE(wide->truncated);
  EXPECT_EQ(wide->nextAddress, wide->regions[0].base + wide->regions[0].size);

  end_client();
  // Exit shows in three ways. Identity still succeeds, with `alive` false and the same instance
  // text; listing modules is an error; and a read gives a result that is merely incomplete.
  auto gone = (*source)->identity();
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->alive);
  EXPECT_EQ(gone->instance, identity->instance);
  auto modules = (*source)->modules();
  EXPECT_EQ(modules.error().code, "PROCESS_EXITED");
  EXPECT_EQ(modules.error().message, "held process exited before module enumeration");
  EXPECT_FALSE((*source)->read(layout_.scalars, 8)->complete);
}

INSTANTIATE_TEST_SUITE_P(Clients, LiveSource, ::testing::Values(ClientKind::native, ClientKind::wine),
                         kind_name);

// Stands outside the parameterised suite, so it needs no client and runs even where both kinds are
// skipped.
TEST(LiveSourceOpening, PidZeroFailsBeforeAnySystemCall) {
  auto r = open_held_process(0, SessionLimits{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "INVALID_PID");
  EXPECT_EQ(r.error().message, "PID must be positive");
}

}  // namespace
}  // namespace kelbrin::runtime
