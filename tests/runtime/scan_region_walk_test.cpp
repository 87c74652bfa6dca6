// The region walk under pattern search: borders, gaps, short reads, page
// localisation, limits, budgets and resuming.
#include <gtest/gtest.h>

#include "json/writer.h"
#include "runtime/scan/region_search.h"
#include "scan_fake_memory.h"

namespace kelbrin::runtime::scan {
namespace {

using testing::FakeMemory;
using testing::make_session;
using testing::unhex;

// Drives the pattern search over scripted fake memory and checks the hits, the coverage, the reads
// made and the address to resume from. request builds the search from pattern text parsed here,
// which must be well formed, and make_session wraps a fake in a session with its own fresh
// budgets. coverage_text flattens the coverage into one string, so a test can compare the whole
// walk at once, including the order and borders of its entries. Tests of resuming feed nextAddress
// back in as the start of a new search.
std::vector<PatternToken> pattern(std::string_view text) { return *parse_pattern_tokens(text); }

// With the default chunk of 65536 bytes a smaller area is read in one piece, so tests that need
// chunk borders in little memory pass their own chunk size.
FindRequest request(std::string_view text, std::uint64_t start, std::uint64_t end,
                    std::uint64_t alignment = 1, std::uint64_t max_results = 100,
                    std::uint64_t chunk = 65536) {
  return FindRequest{pattern(text), start, end, alignment, max_results, chunk};
}

/// "start-end" for complete entries, "start-end!CODE" for the others.
std::string coverage_text(const FindResult& result) {
  std::string out;
  for (const Coverage& c : result.coverage) {
    if (!out.empty()) out += ' ';
    out += json::hex_address(c.start) + "-" + json::hex_address(c.end);
    // An incomplete entry without an error prints as !none, so a lost error shows up as a
    // mismatch. Empty entries such as 0x2000-0x2000 are printed too.
    if (!c.complete) out += "!" + (c.error ? c.error->code : std::string("none"));
  }
  return out;
}

TEST(ScanRegionWalk, RefusesBadBoundsBeforeTouchingTheSession) {
  // One token over the accepted length; the pattern of 4096 tokens at the end of the test must
  // pass.
  std::vector<PatternToken> long_pattern(4097, PatternToken{false, 0});
  // In order: empty range, empty pattern, pattern too long, zero alignment, zero results, zero
  // chunk, and a chunk of 2^24 + 1 bytes.
  const FindRequest bad[] = {
      request("01", 0x1000, 0x1000),
      FindRequest{{}, 0x1000, 0x2000, 1, 1, 16},
      FindRequest{long_pattern, 0x1000, 0x2000, 1, 1, 16},
      request("01", 0x1000, 0x2000, 0),
      request("01", 0x1000, 0x2000, 1, 0),
      request("01", 0x1000, 0x2000, 1, 1, 0),
      request("01", 0x1000, 0x2000, 1, 1, 16777217),
  };
  for (const FindRequest& r : bad) {
    auto s = make_session(FakeMemory().area(0x1000, std::string(0x1000, '\0')));
    Result<FindResult> got = search_region_pattern(s->source, r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, "SCAN_INVALID");
    EXPECT_EQ(got.error().message, "invalid scan range, pattern or bounds");
    // Checked on the fake and on the session, so a refused request neither reads memory nor spends
    // read budget.
    EXPECT_TRUE(s->memory->reads.empty());
    EXPECT_EQ(s->session.reads(), 0u);
  }
  std::vector<PatternToken> longest(4096, PatternToken{false, 0});
  auto s = make_session(FakeMemory().area(0x1000, std::string(0x2000, '\0')));
  EXPECT_TRUE(search_region_pattern(s->source, FindRequest{longest, 0x1000, 0x3000, 1, 1, 65536}));
}

TEST(ScanRegionWalk, FindsMatchesAcrossChunkAndTouchingRegionBordersOnce) {
  std::string first(0x20000, '\0');
  first.replace(0x1fffe - 0, 2, unhex("dead"));  // region end: 0x30000
  std::string second(0x1000, '\0');
  second.replace(0, 2, unhex("beef"));
  std::string body(0x20000, '\x11');
  // Offset 0xfffe in an area based at 0x10000 is address 0x1fffe, so two bytes lie on each side of
  // the chunk border at address 0x20000.
  body.replace(0xfffe, 4, unhex("deadbeef"));  // across the chunk border at 0x10000
  FakeMemory fake;
  fake.area(0x10000, body).area(0x30000, second);
  // Areas are sorted by base, so areas[0] is body. These two bytes sit at 0x2fffe, and the other
  // half opens the next area at 0x30000.
  fake.areas[0].bytes.replace(0x1fffe, 2, unhex("dead"));  // straddles 0x30000
  auto s = make_session(fake);
  Result<FindResult> got =
      search_region_pattern(s->source, request("de ad be ef", 0x10000, 0x31000));
  ASSERT_TRUE(got) << got.error().message;
  // Each straddling match is listed once, although the walk sees its bytes in two separate reads.
  EXPECT_EQ(got->matches, (std::vector<std::string>{"0x1fffe", "0x2fffe"}));
  EXPECT_EQ(got->matchedData.at("0x1fffe"), "deadbeef");
  EXPECT_FALSE(got->truncated);
  EXPECT_EQ(got->nextAddress, 0x31000u);
  EXPECT_EQ(coverage_text(*got), "0x10000-0x20000 0x20000-0x30000 0x30000-0x31000");
}

TEST(ScanRegionWalk, LosesMatchesAcrossGapsUnreadableRegionsAndShortReads) {
  // Each layout splits "de ad | be ef" at one kind of hole.
  struct Case {
    const char* name;
    FakeMemory fake;
    const char* coverage;
  };
  // The first half of the pattern fills the last two bytes before 0x2000, so whatever follows that
  // border decides whether a match can form.
  auto base = [] {
    FakeMemory f;
    std::string a(0x1000, '\0');
    a.replace(0xffe, 2, unhex("dead"));
    f.area(0x1000, a);
    return f;
  };
  std::string tail(0x1000, '\0');
  tail.replace(0, 2, unhex("beef"));
  std::vector<Case> cases;
  {
    FakeMemory f = base();
    // The second half opens the area at 0x3000. A walk that carried its tail bytes over the hole
    // would wrongly report 0x1ffe.
    f.area(0x3000, tail);
    cases.push_back({"gap", f, "0x1000-0x2000 0x2000-0x3000!REGION_GAP 0x3000-0x4000"});
  }
  {
    FakeMemory f = base();
    f.area(0x2000, std::string(0x1000, '\0'), false).area(0x3000, tail);
    cases.push_back({"unreadable", f, "0x1000-0x2000 0x2000-0x3000!PAGE_UNREADABLE 0x3000-0x4000"});
  }
  {
    // One area now runs from 0x1000 to 0x4000. The bytes at 0x2000 would complete the match, but
    // their page cannot be read. Offset 0x2000 below is address 0x3000, a readable page, so
    // joining the data around the bad page would give a false hit.
    FakeMemory f = base();
    f.areas[0].bytes += tail + std::string(0x1000, '\0');
    f.unreadable_pages.insert(0x2000);
    f.areas[0].bytes.replace(0x2000, 2, unhex("beef"));  // behind the unreadable page: unseen
    cases.push_back({"short read", f,
                     "0x1000-0x2000 0x2000-0x2000 0x2000-0x3000!PAGE_UNREADABLE 0x3000-0x4000"});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = make_session(c.fake);
    Result<FindResult> got =
        search_region_pattern(s->source, request("de ad be ef", 0x1000, 0x4000, 1, 10, 0x1000));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_TRUE(got->matches.empty());
    EXPECT_EQ(coverage_text(*got), c.coverage);
  }
}

// With start 0x1004 and step 8 the slots are 0x1004, 0x100c and 0x1014; counting from address 0
// would give 0x1008 and 0x1010. The last slot just fits, as 0x1014 + 4 equals the end. Each byte
// holds its own offset, so the data at 0x100c must read 0c0d0e0f.
TEST(ScanRegionWalk, CountsAlignmentFromStart) {
  std::string bytes(0x40, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  auto s = make_session(FakeMemory().area(0x1000, bytes));
  Result<FindResult> got =
      search_region_pattern(s->source, request("?? ?? ?? ??", 0x1004, 0x1018, 8));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->matches, (std::vector<std::string>{"0x1004", "0x100c", "0x1014"}));
  EXPECT_EQ(got->matchedData.at("0x100c"), "0c0d0e0f");
  EXPECT_EQ(coverage_text(*got), "0x1004-0x1018");
}

TEST(ScanRegionWalk, ResultLimitStopsAndTellsWhetherMoreCouldFollow) {
  struct Case {
    std::uint64_t end, max_results;
    std::uint64_t session_max;
    std::size_t hits;
    bool truncated;
    std::uint64_t next;
  };
  // The memory is all 0x7f, so each 4-byte slot is a hit and the next address is 0x1000 plus 4 per
  // hit. In the fourth case the session's 1024 overrides the requested 5000: 1024 * 4 = 0x1000,
  // hence 0x2000.
  const Case cases[] = {
      {0x1100, 3, 1024, 3, true, 0x100c},   // more slots after the third hit
      {0x1010, 4, 1024, 4, false, 0x1010},  // the fourth hit ends the range
      {0x100e, 3, 1024, 3, false, 0x100c},  // 0x100c + 4 > end: no room for another hit
      {0x3000, 5000, 1024, 1024, true, 0x2000},
      {0x1100, 3, 0, 0, true, 0x1000},  // a session allowing no results stops at the first hit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end);
    SessionLimits limits;
    limits.maxResults = c.session_max;
    auto s = make_session(FakeMemory().area(0x1000, std::string(0x2000, '\x7f')), limits);
    Result<FindResult> got =
        search_region_pattern(s->source, request("7f 7f 7f 7f", 0x1000, c.end, 4, c.max_results));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->matches.size(), c.hits);
    EXPECT_EQ(got->truncated, c.truncated);
    EXPECT_EQ(got->nextAddress, c.next);
  }
}

// A budget stop keeps its hits and resumes so that the alignment phase and
// a match straddling the stop point both survive.
TEST(ScanRegionWalk, BudgetStopResumesWithoutLosingAStraddlingMatch) {
  std::string bytes(0x100, '\0');
  bytes.replace(0x12, 4, unhex("11223344"));  // straddles the chunk border 0x1014
  bytes.replace(0x06, 4, unhex("11223344"));
  auto fake = FakeMemory().area(0x1000, bytes);
  SessionLimits limits;
  // One read covers 0x1002 to 0x1014, the start plus the chunk of 0x12. The second chunk is
  // refused, which ends the walk with a partial result instead of an error.
  limits.maxReads = 1;
  auto s = make_session(fake, limits);
  const FindRequest first = request("11 22 33 44", 0x1002, 0x1100, 2, 10, 0x12);
  Result<FindResult> got = search_region_pattern(s->source, first);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->matches, std::vector<std::string>{"0x1006"});
  EXPECT_TRUE(got->truncated);
  // Stopped at cursor 0x1014: first slot at or after 0x1014 - 3, phase of 0x1002.
  EXPECT_EQ(got->nextAddress, 0x1012u);
  EXPECT_EQ(coverage_text(*got), "0x1002-0x1014 0x1014-0x1100!READ_BUDGET");

  // A new session has the default budget. The second walk must find the straddling match and must
  // not repeat the hit at 0x1006.
  auto again = make_session(fake);
  FindRequest resumed = first;
  resumed.start = got->nextAddress;
  Result<FindResult> rest = search_region_pattern(again->source, resumed);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->matches, std::vector<std::string>{"0x1012"});
}

// A byte budget smaller than one chunk shrinks the reads instead of
// refusing the first one: every resumed walk starts further on, and the
// resumed walks together find every match, one across a budget stop too.
TEST(ScanRegionWalk, ByteBudgetBelowAChunkShrinksTheReadsAndEveryResumeAdvances) {
  const std::uint64_t base = 0x10000;
  std::string bytes(0x40000, '\0');
  // The match at 0x9ffe straddles offset 0xa000, where the first walk of the 0xa000 budget stops.
  // The one at 0x3fff0 shows that the last round gets close to the end.
  const std::vector<std::uint64_t> planted = {0x100, 0x9ffe, 0x13000, 0x3fff0};
  for (std::uint64_t at : planted) bytes.replace(at, 4, unhex("11223344"));
  auto fake = FakeMemory().area(base, bytes);
  struct Case {
    std::uint64_t max_bytes;
    std::uint64_t chunk;
  };
  for (const Case c : {Case{0xa000, 0x40000}, Case{0x10000, 0x40000}, Case{0x1234, 0x10000},
                       Case{0x10000, 0x10000}}) {
    SCOPED_TRACE(c.max_bytes);
    std::vector<std::string> found;
    std::uint64_t start = base;
    int rounds = 0;
    // The cap keeps a walk that stops advancing from looping forever; the ASSERT_GT below reports
    // such a walk directly.
    for (; rounds < 1000; ++rounds) {
      SessionLimits limits;
      limits.maxBytes = c.max_bytes;
      auto s = make_session(fake, limits);
      Result<FindResult> got =
          search_region_pattern(s->source, request("11 22 33 44", start, base + 0x40000, 1, 100,
                                                   c.chunk));
      ASSERT_TRUE(got) << got.error().code;
      EXPECT_LE(s->session.bytes(), c.max_bytes);
      found.insert(found.end(), got->matches.begin(), got->matches.end());
      if (!got->truncated) break;
      ASSERT_GT(got->nextAddress, start);
      start = got->nextAddress;
    }
    std::vector<std::string> expected;
    for (std::uint64_t at : planted) expected.push_back(json::hex_address(base + at));
    // Hits from all rounds are joined in order, so a match that was lost, or found again after a
    // resume, breaks the equality.
    EXPECT_EQ(found, expected);
    // A round stopped by the budget moves on by at least max_bytes less the 3 bytes of overlap
    // that a 4-byte pattern needs. For 0xa000 that is 40957 bytes: 262144 / 40957 gives 6, so
    // rounds must stay below 8.
    EXPECT_LT(rounds, static_cast<int>(0x40000 / (c.max_bytes - 3)) + 2);
  }
}

// Chunks are read unconfirmed and confirmed once per region. A region the
// source cannot vouch for (the process exited; its id may name another)
// loses its hits and is left unread with the source's error, and so is
// every later region, which is not read at all.
TEST(ScanRegionWalk, ReadsAreConfirmedOncePerRegionAndALostRegionIsDropped) {
  std::string bytes(0x3000, '\0');
  bytes.replace(0x10, 4, unhex("11223344"));
  bytes.replace(0x2ff0, 4, unhex("11223344"));
  auto fake = FakeMemory().area(0x10000, bytes).area(0x20000, bytes).area(0x30000, bytes);
  {
    auto s = make_session(fake);
    Result<FindResult> got = search_region_pattern(s->source, request("11 22 33 44", 0x10000, 0x33000, 1, 100, 0x1000));
    ASSERT_TRUE(got);
    // Three regions with two hits each give 6. Each region is 0x3000 bytes in chunks of 0x1000,
    // hence 9 reads but 3 confirmations.
    EXPECT_EQ(got->matches.size(), 6u);
    EXPECT_EQ(s->memory->confirmations, 3u);  // one per region, not one per chunk
    EXPECT_EQ(s->memory->unconfirmed_reads, 9u);
  }
  // The first region is confirmed and each later confirmation fails. The hook is set before
  // make_session, because the session gets its own copy of the fake.
  fake.confirm_hook = [](std::uint64_t index) -> std::optional<Error> {
    if (index == 0) return std::nullopt;
    return new_error("READ_PROCESS_MEMORY_FAILED", "Windows read-only API failed");
  };
  auto s = make_session(fake);
  Result<FindResult> got = search_region_pattern(s->source, request("11 22 33 44", 0x10000, 0x33000, 1, 100, 0x1000));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->matches, (std::vector<std::string>{"0x10010", "0x12ff0"}));
  // The stored bytes of the dropped hits must go as well, not just their addresses.
  EXPECT_EQ(got->matchedData.size(), 2u);
  // Losing a region is not a limit stop: the walk still accounts for the range up to its end, with
  // the lost regions marked incomplete.
  EXPECT_FALSE(got->truncated);
  EXPECT_EQ(coverage_text(*got),
            "0x10000-0x11000 0x11000-0x12000 0x12000-0x13000 0x13000-0x20000!REGION_GAP "
            "0x20000-0x23000!READ_PROCESS_MEMORY_FAILED 0x23000-0x30000!REGION_GAP "
            "0x30000-0x33000!READ_PROCESS_MEMORY_FAILED");
  EXPECT_EQ(s->memory->unconfirmed_reads, 6u);  // the third region is not read

  // A recorded walk reads every chunk confirmed: its events are written as it goes.
  fake.confirm_hook = nullptr;
  auto recorded = make_session(fake);
  recorded->session.start_recording();
  ASSERT_TRUE(search_region_pattern(recorded->source, request("11 22 33 44", 0x10000, 0x13000, 1, 100, 0x1000)));
  EXPECT_EQ(recorded->memory->unconfirmed_reads, 0u);
}

// The first read asks for 0x4000 bytes and comes back short at 0x12000, so the same span is read
// again in single pages and just the bad page is lost. The short chunk leaves no coverage entry of
// its own. Alignment 0x1000 allows one slot per page, so the hits name the pages that were seen.
TEST(ScanRegionWalk, ShortChunkIsReadAgainPageByPage) {
  std::string bytes(0x5000, '\x01');
  auto fake = FakeMemory().area(0x10000, bytes);
  fake.unreadable_pages.insert(0x12000);
  auto s = make_session(fake);
  Result<FindResult> got =
      search_region_pattern(s->source, request("01", 0x10000, 0x15000, 0x1000, 100, 0x4000));
  ASSERT_TRUE(got);
  EXPECT_EQ(coverage_text(*got),
            "0x10000-0x11000 0x11000-0x12000 0x12000-0x12000 0x12000-0x13000!PAGE_UNREADABLE "
            "0x13000-0x14000 0x14000-0x15000");
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> reads = {
      {0x10000, 0x4000}, {0x10000, 0x1000}, {0x11000, 0x1000},
      {0x12000, 0x1000}, {0x13000, 0x1000}, {0x14000, 0x1000}};
  EXPECT_EQ(s->memory->reads, reads);
  EXPECT_EQ(got->matches, (std::vector<std::string>{"0x10000", "0x11000", "0x13000", "0x14000"}));
}

// The first chunk asks for 0x10f00 to 0x11700 and comes back short at the page border, so the
// second read takes just the 0x100 bytes up to 0x11000. From there the entries go in steps of
// 0x800 from the page border, not from 0x11700.
TEST(ScanRegionWalk, UnalignedShortChunkIsReadAgainToThePageEnd) {
  auto fake = FakeMemory().area(0x10000, std::string(0x2000, '\0'));
  fake.unreadable_pages.insert(0x11000);
  auto s = make_session(fake);
  Result<FindResult> got =
      search_region_pattern(s->source, request("01", 0x10f00, 0x12000, 1, 100, 0x800));
  ASSERT_TRUE(got);
  ASSERT_GE(s->memory->reads.size(), 2u);
  EXPECT_EQ(s->memory->reads[1], (std::pair<std::uint64_t, std::uint64_t>{0x10f00, 0x100}));
  EXPECT_EQ(coverage_text(*got),
            "0x10f00-0x11000 0x11000-0x11000 0x11000-0x11800!PAGE_UNREADABLE "
            "0x11800-0x11800 0x11800-0x12000!PAGE_UNREADABLE");
}

TEST(ScanRegionWalk, CutRegionListingIsTruncatedAndResumable) {
  auto fake = FakeMemory()
                  .area(0x1000, std::string(0x1000, '\0'))
                  .area(0x3000, std::string(0x1000, '\x05'));
  // The fake cuts its listing after the first area and names 0x3000 as the place to go on.
  fake.listing_cap = 1;
  auto s = make_session(fake);
  Result<FindResult> got =
      search_region_pattern(s->source, request("05 05", 0x1000, 0x8000, 2, 10000));
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->truncated);
  // The first slot at or after 0x3000 - 1 in the phase of 0x1000.
  EXPECT_EQ(got->nextAddress, 0x3000u);
  // The coverage closes the range with a gap up to 0x8000 although an area starts at 0x3000. It is
  // truncated and nextAddress that tell a caller to go on from there.
  EXPECT_EQ(coverage_text(*got), "0x1000-0x2000 0x2000-0x8000!REGION_GAP");
  EXPECT_EQ(got->coverage.back().error->message, "unmapped tail");
}

TEST(ScanRegionWalk, OtherReadErrorsFailTheWalk) {
  auto fake = FakeMemory().area(0x1000, std::string(0x3000, '\0'));
  // Index 1 is the second chunk. An error other than an unreadable page fails the whole search,
  // without partial hits, whereas the same code from a confirmation just marks the region.
  fake.read_hook = [](std::uint64_t index, std::uint64_t, std::uint64_t) -> std::optional<Error> {
    if (index == 1) return new_error("READ_PROCESS_MEMORY_FAILED", "boom");
    return std::nullopt;
  };
  auto s = make_session(fake);
  Result<FindResult> got =
      search_region_pattern(s->source, request("01", 0x1000, 0x4000, 1, 10, 0x1000));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "READ_PROCESS_MEMORY_FAILED");

  SessionLimits limits;
  // Unlike the read budget, a spent iteration budget is returned as an error and not as a
  // truncated result.
  limits.maxIterations = 1;
  auto t = make_session(FakeMemory().area(0x1000, std::string(0x3000, '\0')), limits);
  got = search_region_pattern(t->source, request("01", 0x1000, 0x4000, 1, 10, 0x1000));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "ITERATION_BUDGET");
}

}  // namespace
}  // namespace kelbrin::runtime::scan
