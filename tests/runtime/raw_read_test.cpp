// Reads into a caller's buffer: the same outcomes, counters and recorded
// events as the text-form reads, through sources that fill bytes directly
// (the fixture) and through sources that answer in text (the default).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/memory/session_operations.h"
#include "runtime/scan/region_search.h"
#include "runtime/scan/scan_source.h"

namespace kelbrin::runtime {
namespace {

using testing::bytes_of;
using testing::FixtureBuilder;
using testing::ManualClock;

/// A fixture with a readable run, an unreadable page after it, and a
/// mutation on the third read.
FixtureBuilder layered_fixture() {
  FixtureBuilder f;
  std::string run(0x2000, '\0');
  for (std::size_t i = 0; i < run.size(); ++i) run[i] = static_cast<char>(i * 7 + 3);
  f.segment(0x10000, run)
      .segment(0x13000, "tail-bytes")
      .region(0x10000, 0x2000, true)
      .region(0x12000, 0x1000, false)
      .region(0x13000, 0x1000, true)
      .mutation(3, 0x11804, bytes_of("deadbeef"));
  return f;
}

struct ReadCase {
  std::uint64_t address;
  std::uint64_t size;
};

// Whole, straddling the unreadable page, unmapped, zero-sized and
// overflowing reads, and reads after the mutation.
const ReadCase read_cases[] = {
    {0x10000, 16}, {0x11ff0, 0x20}, {0x10000, 8},  {0x20000, 4}, {0x10000, 0},
    {~std::uint64_t{0} - 2, 8},     {0x13000, 10}, {0x13000, 64}, {0x12000, 4}, {0x10ffe, 4}, {0x11800, 8},
};

std::string recording_text(const MemorySession& session) {
  auto recording = session_recording(session);
  EXPECT_TRUE(recording && *recording);
  return recording && *recording ? json::to_compact_string(recording_to_json(**recording)) : "";
}

/// "bytes as hex|stop code" of a read, or "CODE: message" of its failure.
std::string outcome_text(const Result<std::string>& outcome) {
  if (!outcome) return outcome.error().code + ": " + outcome.error().message;
  return *outcome;
}

std::string read_text(std::string_view bytes, const std::optional<Error>& stop) {
  return hex_encode(bytes) + "|" + (stop ? stop->code : "");
}

/// A plain read (its decoded payload).
Result<std::string> via_text(MemorySession& session, const ReadCase& c) {
  KELBRIN_TRY(ReadResult r, session_read(session, c.address, c.size));
  KELBRIN_TRY(std::string bytes, decode_read_payload(r));
  return read_text(bytes, r.error);
}

/// The same read through a buffer.
Result<std::string> via_buffer(MemorySession& session, const ReadCase& c) {
  std::string buffer(c.size, '\xCC');
  KELBRIN_TRY(RawRead r, session_read_into(session, c.address, std::span<char>(buffer)));
  return read_text(std::string_view(buffer).substr(0, r.bytes_read), r.error);
}

/// An exact read as the text form gives it: the bytes, or PARTIAL_READ
/// with the read result as details.
std::string exact_via_text(MemorySession& session, const ReadCase& c) {
  Result<ReadResult> r = session_read(session, c.address, c.size);
  if (!r) return outcome_text(std::unexpected(r.error()));
  if (r->complete) {
    Result<std::string> bytes = decode_read_payload(*r);
    return bytes ? hex_encode(*bytes) : outcome_text(bytes);
  }
  return "PARTIAL_READ " + json::to_compact_string(read_result_to_json(*r));
}

std::string exact_via_buffer(MemorySession& session, const ReadCase& c) {
  Result<std::string> r = read_exact_bytes(session, c.address, c.size);
  if (r) return hex_encode(*r);
  if (r.error().code == "PARTIAL_READ")
    return "PARTIAL_READ " + json::to_compact_string(r.error().details);
  return outcome_text(r);
}

TEST(RawRead, FixtureAnswersAndRecordingsMatchTheTextForm) {
  ManualClock clock;
  MemorySession text = layered_fixture().session({}, clock.clocks());
  MemorySession raw = layered_fixture().session({}, clock.clocks());
  text.start_recording();
  raw.start_recording();
  for (const ReadCase& c : read_cases) {
    SCOPED_TRACE(json::hex_address(c.address) + "+" + std::to_string(c.size));
    EXPECT_EQ(outcome_text(via_buffer(raw, c)), outcome_text(via_text(text, c)));
    EXPECT_EQ(exact_via_buffer(raw, c), exact_via_text(text, c));
  }
  EXPECT_EQ(raw.reads(), text.reads());
  EXPECT_EQ(raw.bytes(), text.bytes());
  EXPECT_EQ(recording_text(raw), recording_text(text));
}

TEST(RawRead, RefusalsComeBeforeTheBufferIsTouched) {
  MemorySession session = layered_fixture().session();
  session.start_recording();
  char buffer[4] = {'a', 'b', 'c', 'd'};
  // An oversized span is never written: the size check refuses it first.
  std::vector<char> big(max_read_size + 1, 'x');
  auto oversized = session_read_into(session, 0x10000, std::span<char>(big));
  EXPECT_EQ(oversized.error().code, "INVALID_SIZE");
  auto overflowing = session_read_into(session, ~std::uint64_t{0} - 1, std::span<char>(buffer));
  EXPECT_EQ(overflowing.error().code, "INVALID_SIZE");
  session.cancel();
  EXPECT_EQ(session_read_into(session, 0x10000, std::span<char>(buffer)).error().code, "CANCELLED");
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(session.reads(), 0u);
  EXPECT_EQ(session.events()->events().size(), 0u);
}

TEST(RawRead, BudgetStopsTheBufferReadAsItStopsThePlainOne) {
  SessionLimits limits;
  limits.maxBytes = 20;
  MemorySession session = layered_fixture().session(limits);
  char buffer[16];
  ASSERT_TRUE(session_read_into(session, 0x10000, std::span<char>(buffer)));
  auto refused = session_read_into(session, 0x10000, std::span<char>(buffer, 8));
  EXPECT_EQ(refused.error().code, "READ_BUDGET");
  EXPECT_EQ(session.bytes(), 16u);
}

TEST(RawRead, TextAnswersAreCheckedAndRecordedAsTheyStand) {
  struct Case {
    const char* name;
    std::function<Result<ReadResult>(std::uint64_t, std::uint64_t)> reader;
    std::string expected;  // bytes as hex and the stop code, or the error
  };
  const Case cases[] = {
      {"whole",
       [](std::uint64_t a, std::uint64_t n) -> Result<ReadResult> {
         return build_read_result(a, n, std::string(n, '\x11'), std::nullopt);
       },
       "11111111|"},
      {"upper-case digits",
       [](std::uint64_t a, std::uint64_t n) -> Result<ReadResult> {
         ReadResult r = build_read_result(a, n, std::string(n, '\xab'), std::nullopt);
         r.dataHex = "ABABABAB";
         return r;
       },
       "abababab|"},
      {"short",
       [](std::uint64_t a, std::uint64_t n) -> Result<ReadResult> {
         return build_read_result(a, n, "ab", new_error("PAGE_UNREADABLE", "x"));
       },
       "6162|PAGE_UNREADABLE"},
      {"short, upper-case digits",  // the partial read's details keep them
       [](std::uint64_t a, std::uint64_t n) -> Result<ReadResult> {
         ReadResult r = build_read_result(a, n, "\xab\xcd", new_error("PAGE_UNREADABLE", "x"));
         r.dataHex = "ABCD";
         return r;
       },
       "abcd|PAGE_UNREADABLE"},
      {"another request",
       [](std::uint64_t a, std::uint64_t n) -> Result<ReadResult> {
         return build_read_result(a + 1, n, std::string(n, 'x'), std::nullopt);
       },
       "READ_PAYLOAD_INVALID: source returned different request"},
      {"lying length",
       [](std::uint64_t a, std::uint64_t n) -> Result<ReadResult> {
         ReadResult lying = build_read_result(a, n, "ab", std::nullopt);
         lying.complete = true;
         return lying;
       },
       "READ_PAYLOAD_INVALID: inconsistent read length"},
      {"bad digits",
       [](std::uint64_t a, std::uint64_t n) -> Result<ReadResult> {
         ReadResult r = build_read_result(a, n, std::string(n, 'x'), std::nullopt);
         r.dataHex[3] = 'q';
         return r;
       },
       "READ_PAYLOAD_INVALID: Invalid character 'q' at position 3"},
      {"failure",
       [](std::uint64_t, std::uint64_t) -> Result<ReadResult> {
         return fail("NATIVE_RESULT", "boom");
       },
       "NATIVE_RESULT: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    auto [text_source, text] = testing::scripted_session({}, clock.clocks());
    auto [raw_source, raw] = testing::scripted_session({}, clock.clocks());
    text_source->reader = c.reader;
    raw_source->reader = c.reader;
    text.start_recording();
    raw.start_recording();
    const ReadCase read{0x1000, 4};
    const std::string got = outcome_text(via_buffer(raw, read));
    EXPECT_EQ(got, outcome_text(via_text(text, read)));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(exact_via_buffer(raw, read), exact_via_text(text, read));
    EXPECT_EQ(recording_text(raw), recording_text(text));
  }
}

/// The scans' view of a session that reads through the text form only.
class TextPathScanSource final : public scan::ScanSource {
 public:
  explicit TextPathScanSource(MemorySession& session) : inner_(session) {}
  Result<RegionReport> regions(std::uint64_t s, std::uint64_t e, std::uint64_t m) override {
    return inner_.regions(s, e, m);
  }
  Result<ReadResult> read(std::uint64_t address, std::uint64_t size) override {
    return inner_.read(address, size);
  }
  Result<void> tick_iteration() override { return inner_.tick_iteration(); }
  Result<ProcessIdentity> observe_identity() override { return inner_.observe_identity(); }
  std::uint64_t max_results() const override { return inner_.max_results(); }
  std::uint64_t max_read_size() const override { return inner_.max_read_size(); }
  EventLog* event_log() override { return inner_.event_log(); }

 private:
  scan::SessionScanSource inner_;
};

TEST(RawRead, WalksFindAndRecordTheSameThroughEitherPath) {
  struct Case {
    const char* pattern;
    std::uint64_t start, end, alignment, chunk;
    std::size_t hits;
  };
  const Case cases[] = {
      {"0a 11 ?? 1f", 0x10000, 0x14000, 1, 0x1000, 32},  // chunk borders, the unreadable page
      {"61 69 6c", 0x11ff0, 0x13010, 1, 2, 1},           // chunk below the pattern width
      {"de ad be ef", 0x10000, 0x12000, 4, 0x800, 1},    // patched before the fourth read
      {"03 0a", 0x10000, 0x14000, 2, 0x10000, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    ManualClock clock;
    MemorySession text = layered_fixture().session({}, clock.clocks());
    MemorySession raw = layered_fixture().session({}, clock.clocks());
    text.start_recording();
    raw.start_recording();
    const scan::FindRequest request{*scan::parse_pattern_tokens(c.pattern), c.start, c.end,
                                    c.alignment, 1000, c.chunk};
    TextPathScanSource text_scan(text);
    scan::SessionScanSource raw_scan(raw);
    auto want = scan::search_region_pattern(text_scan, request);
    auto got = scan::search_region_pattern(raw_scan, request);
    ASSERT_TRUE(want && got);
    EXPECT_EQ(*got, *want);
    EXPECT_EQ(got->matches.size(), c.hits);
    EXPECT_EQ(recording_text(raw), recording_text(text));
  }
}

TEST(RawRead, ScanReadKeepsTheCarryAndAppendsOnlyWhatWasRead) {
  MemorySession session = layered_fixture().session();
  scan::SessionScanSource source(session);
  std::string buffer = "carry";
  auto read = source.read_into(0x11ffc, 8, buffer);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->answer) << "the fixture fills the buffer itself";
  EXPECT_EQ(read->bytes_read, 4u);
  ASSERT_TRUE(read->error);
  EXPECT_EQ(read->error->code, "PAGE_UNREADABLE");
  ASSERT_EQ(buffer.size(), 9u);
  EXPECT_EQ(buffer.substr(0, 5), "carry");
  // Refused sizes take the plain path and leave the buffer as it was.
  EXPECT_EQ(source.read_into(0x10000, 0, buffer).error().code, "INVALID_SIZE");
  EXPECT_EQ(source.read_into(0x10000, max_read_size + 1, buffer).error().code, "INVALID_SIZE");
  EXPECT_EQ(buffer.size(), 9u);
}

}  // namespace
}  // namespace kelbrin::runtime
