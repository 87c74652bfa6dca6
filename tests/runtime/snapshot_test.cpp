// Memory snapshots: capture, validation and the comparison by runs.
#include <gtest/gtest.h>

#include "core/hex.h"
#include "json/reader.h"
#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/scan/memory_snapshot.h"
#include "runtime/scan/value_scan.h"
#include "scan_fake_memory.h"
#include "schema/templates.h"

namespace kelbrin::runtime::scan {
namespace {

using testing::counting_memory;
using testing::FakeMemory;
using testing::make_session;
using testing::unhex;

using runtime::testing::parse;

std::string coverage_text(const Snapshot& snapshot) {
  std::string out;
  for (const Coverage& c : snapshot.coverage) {
    if (!out.empty()) out += ' ';
    out += json::hex_address(c.start) + "-" + json::hex_address(c.end);
    if (!c.complete) out += "!" + (c.error ? c.error->code : std::string("none"));
  }
  return out;
}

TEST(SnapshotCapture, ReadsInChunksAndAccountsForEveryByte) {
  auto s = make_session(counting_memory(100000));
  Result<Snapshot> got = capture_memory_snapshot(s->source, 0x10000, 0x10000 + 100000, 65536);
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->reads.size(), 2u);
  EXPECT_EQ(got->reads[0].requestedSize, 65536u);
  EXPECT_EQ(got->reads[1].requestedSize, 34464u);
  EXPECT_EQ(got->nextAddress, "0x286a0");
  EXPECT_FALSE(got->truncated);
  EXPECT_FALSE(got->atomic);
  EXPECT_EQ(s->memory->identity_calls, 2u);
  EXPECT_TRUE(validate_memory_snapshot(*got));

  auto partial = counting_memory(0x1800);
  partial.unreadable_pages.insert(0x11000);
  auto p = make_session(partial);
  Result<Snapshot> short_read = capture_memory_snapshot(p->source, 0x10800, 0x11800, 0x1000);
  ASSERT_TRUE(short_read);
  EXPECT_EQ(coverage_text(*short_read), "0x10800-0x11000 0x11000-0x11800!PAGE_UNREADABLE");
  EXPECT_EQ(short_read->reads.size(), 1u);
  EXPECT_TRUE(validate_memory_snapshot(*short_read));
}

TEST(SnapshotCapture, StopsOnABudgetAndRefusesBadRanges) {
  SessionLimits limits;
  limits.maxReads = 2;
  auto s = make_session(counting_memory(0x4000), limits);
  Result<Snapshot> got = capture_memory_snapshot(s->source, 0x10000, 0x14000, 0x1000);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->reads.size(), 2u);
  EXPECT_TRUE(got->truncated);
  EXPECT_EQ(got->nextAddress, "0x12000");
  EXPECT_EQ(coverage_text(*got), "0x10000-0x11000 0x11000-0x12000 0x12000-0x14000!READ_BUDGET");
  EXPECT_TRUE(validate_memory_snapshot(*got));

  const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> bad[] = {
      {0x10000, 0x10000, 16}, {0x10000, 0x10010, 0}, {0x10000, 0x10010, 16777217}};
  for (const auto& [start, end, chunk] : bad) {
    Result<Snapshot> refused = capture_memory_snapshot(s->source, start, end, chunk);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "INVALID_RANGE");
    EXPECT_EQ(refused.error().message, "invalid snapshot range");
  }

  auto changing = counting_memory(0x100);
  changing.identity_hook = [](std::uint64_t index, ProcessIdentity& id) {
    if (index == 1) id.instance = "4242:2";
  };
  auto c = make_session(changing);
  Result<Snapshot> moved = capture_memory_snapshot(c->source, 0x10000, 0x10100, 0x40);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().code, "PROCESS_CHANGED");
}

TEST(SnapshotValidation, RefusesReadsAndCoverageThatDisagree) {
  const char* base =
      R"({"schema":"kelbrin.memory-snapshot.v2","process":{"pid":1,"instance":"1:1","alive":true},
    "start":"0x1000","end":"0x1008","truncated":false,"nextAddress":"0x1008","atomic":false,
    "reads":[{"address":"0x1000","requestedSize":4,"bytesRead":4,"dataHex":"01020304","complete":true},
             {"address":"0x1004","requestedSize":4,"bytesRead":2,"dataHex":"0506","complete":false}],
    "coverage":[{"start":"0x1000","end":"0x1006","complete":true,"error":null},
                {"start":"0x1006","end":"0x1008","complete":false,"error":null}]})";
  struct Case {
    const char* member;
    const char* value;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"atomic", "false", nullptr, nullptr},
      {"atomic", "true", "SCHEMA_VALIDATION_FAILED", nullptr},
      {"nextAddress", R"("0x1004")", "SNAPSHOT_SCOPE", "invalid snapshot range/progress"},
      {"end", R"("0x1000")", "SNAPSHOT_SCOPE", "invalid snapshot range/progress"},
      {"reads",
       R"([{"address":"0x1000","requestedSize":4,"bytesRead":4,"dataHex":"010203","complete":true}])",
       "READ_PAYLOAD_INVALID", nullptr},
      {"reads",
       R"([{"address":"0xfffffffffffffffe","requestedSize":4,"bytesRead":0,"dataHex":"","complete":false}])",
       "SNAPSHOT_SCOPE", "read address overflow"},
      {"reads",
       R"([{"address":"0x1004","requestedSize":4,"bytesRead":4,"dataHex":"01020304","complete":true},
                   {"address":"0x1000","requestedSize":4,"bytesRead":2,"dataHex":"0102","complete":false}])",
       "SNAPSHOT_SCOPE", "reads overlap or exceed snapshot scope"},
      {"coverage",
       R"([{"start":"0x1000","end":"0x1006","complete":true},{"start":"0x1007","end":"0x1008","complete":false}])",
       "SNAPSHOT_COVERAGE", "coverage must be ordered, contiguous and within scope"},
      {"coverage", R"([{"start":"0x1000","end":"0x1006","complete":true}])", "SNAPSHOT_COVERAGE",
       "coverage does not account for full requested scope"},
      {"coverage", R"([])", "SNAPSHOT_COVERAGE",
       "coverage does not account for full requested scope"},
      {"coverage",
       R"([{"start":"0x1000","end":"0x1005","complete":true},{"start":"0x1005","end":"0x1008","complete":false}])",
       "SNAPSHOT_COVERAGE", "actual read bytes were classified as a gap"},
      {"coverage", R"([{"start":"0x1000","end":"0x1008","complete":true}])", "SNAPSHOT_COVERAGE",
       "complete coverage must equal retained read bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.value);
    json::Value document = parse(base);
    document.as_object().set(c.member, parse(c.value));
    auto snapshot = memory_snapshot_from_json(document);
    ASSERT_TRUE(snapshot);
    Result<void> got = validate_memory_snapshot(*snapshot);
    if (c.code == nullptr) {
      EXPECT_TRUE(got) << got.error().code << " " << got.error().message;
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(got.error().message, c.message);
    }
  }
}

TEST(SnapshotComparison, ReportsRunsOfDifferingBytes) {
  auto s = make_session(counting_memory(0x400));
  Result<Snapshot> before = capture_memory_snapshot(s->source, 0x10000, 0x10400, 0x100);
  ASSERT_TRUE(before);
  Result<SnapshotComparison> same = compare_memory_snapshots(*before, *before, 10);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->differences.empty());
  EXPECT_FALSE(same->truncated);

  s->memory->poke(0x100fe, unhex("aabbcc"));  // a run across a read border
  s->memory->poke(0x10200, unhex("ee"));
  s->memory->poke(0x103ff, unhex("ff"));
  Result<Snapshot> after = capture_memory_snapshot(s->source, 0x10000, 0x10400, 0x100);
  ASSERT_TRUE(after);
  Result<SnapshotComparison> diff = compare_memory_snapshots(*before, *after, 10);
  ASSERT_TRUE(diff) << diff.error().message;
  const std::vector<DifferenceRun> expected = {
      {"0x100fe", 3, "f2f900", "aabbcc"}, {"0x10200", 1, "00", "ee"}, {"0x103ff", 1, "f9", "ff"}};
  EXPECT_EQ(diff->differences, expected);
  EXPECT_FALSE(diff->truncated);

  Result<SnapshotComparison> cut = compare_memory_snapshots(*before, *after, 2);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->differences.size(), 2u);
  EXPECT_TRUE(cut->truncated);
  Result<SnapshotComparison> exact = compare_memory_snapshots(*before, *after, 3);
  EXPECT_FALSE(exact->truncated);
  EXPECT_EQ(compare_memory_snapshots(*before, *after, 0).error().code, "DIFFERENCE_LIMIT");
  EXPECT_EQ(compare_memory_snapshots(*before, *after, 1000001).error().code, "DIFFERENCE_LIMIT");
  EXPECT_TRUE(compare_memory_snapshots(*before, *after, 1000000));
}

// The comparison decodes both sides in blocks whatever their reads look
// like: runs that cross a block or read border, or end on one, come out
// whole, as a byte-by-byte walk of the two ranges finds them.
TEST(SnapshotComparison, RunsCrossDecodeBlocksAndUnevenReads) {
  const std::uint64_t base = 0x10000;
  const std::size_t size = 300000;
  auto s = make_session(counting_memory(size));
  Result<Snapshot> before = capture_memory_snapshot(s->source, base, base + size, 1000);
  ASSERT_TRUE(before) << before.error().message;
  const struct {
    std::size_t offset;
    std::size_t length;
  } pokes[] = {{0, 1}, {65535, 3}, {131070, 2}, {196600, 100}, {262143, 1}, {262145, 1},
               {size - 1, 1}};
  for (const auto& poke : pokes) {
    s->memory->poke(base + poke.offset, std::string(poke.length, '\x5a'));
  }
  Result<Snapshot> after = capture_memory_snapshot(s->source, base, base + size, 65536);
  ASSERT_TRUE(after) << after.error().message;

  std::string old_bytes, new_bytes;
  for (const ReadResult& r : before->reads) old_bytes += unhex(r.dataHex);
  for (const ReadResult& r : after->reads) new_bytes += unhex(r.dataHex);
  std::vector<DifferenceRun> expected;
  for (std::size_t i = 0; i < size; ++i) {
    if (old_bytes[i] == new_bytes[i]) continue;
    if (i == 0 || old_bytes[i - 1] == new_bytes[i - 1]) {
      expected.push_back({json::hex_address(base + i), 0, "", ""});
    }
    DifferenceRun& run = expected.back();
    ++run.length;
    run.beforeHex += hex_encode(old_bytes.substr(i, 1));
    run.afterHex += hex_encode(new_bytes.substr(i, 1));
  }
  ASSERT_GE(expected.size(), 6u);  // a poked byte may equal what it replaced

  Result<SnapshotComparison> diff = compare_memory_snapshots(*before, *after, 1000);
  ASSERT_TRUE(diff) << diff.error().message;
  EXPECT_EQ(diff->differences, expected);
  EXPECT_FALSE(diff->truncated);

  // Admission lends the payloads to the catalog check and gives them back.
  const Snapshot kept_before = *before;
  const Snapshot kept_after = *after;
  Result<SnapshotComparison> admitted = compare_admitted_snapshots(*before, *after, 1000);
  ASSERT_TRUE(admitted) << admitted.error().message;
  EXPECT_EQ(*admitted, *diff);
  EXPECT_EQ(*before, kept_before);
  EXPECT_EQ(*after, kept_after);

  // At the limit: all runs fit; one fewer allowed cuts the list there.
  Result<SnapshotComparison> fits = compare_memory_snapshots(*before, *after, expected.size());
  ASSERT_TRUE(fits);
  EXPECT_FALSE(fits->truncated);
  Result<SnapshotComparison> cut = compare_memory_snapshots(*before, *after, expected.size() - 1);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated);
  EXPECT_EQ(cut->differences,
            std::vector<DifferenceRun>(expected.begin(), expected.end() - 1));
}

TEST(SnapshotComparison, RefusesSnapshotsThatCannotBeCompared) {
  auto s = make_session(counting_memory(0x200));
  Snapshot base = *capture_memory_snapshot(s->source, 0x10000, 0x10200, 0x100);

  Snapshot other = base;
  other.process.pid = 7;
  EXPECT_EQ(compare_memory_snapshots(base, other, 10).error().code, "SNAPSHOT_PROCESS_CHANGED");

  Snapshot padded = base;
  padded.start = "0x010000";
  EXPECT_EQ(compare_memory_snapshots(base, padded, 10).error().message, "snapshot ranges differ");

  auto holed = counting_memory(0x200);
  holed.unreadable_pages.insert(0x10000);
  auto h = make_session(holed);
  Snapshot missing = *capture_memory_snapshot(h->source, 0x10000, 0x10200, 0x100);
  Result<SnapshotComparison> gaps = compare_memory_snapshots(base, missing, 10);
  ASSERT_FALSE(gaps);
  EXPECT_EQ(gaps.error().code, "SNAPSHOT_GAPS");
  EXPECT_EQ(gaps.error().details.find("beforeReads")->as_array().size(), 2u);
  EXPECT_EQ(gaps.error().details.find("afterReads")->as_array().size(), 2u);
}

// Snapshots from outside get the catalog check before the comparison;
// program-built ones are compared on the rules alone.
TEST(SnapshotComparison, OnlyAdmittedSnapshotsGetTheCatalogCheck) {
  auto s = make_session(counting_memory(0x200));
  Snapshot base = *capture_memory_snapshot(s->source, 0x10000, 0x10200, 0x100);
  Snapshot foreign = base;
  foreign.schema = "kelbrin.memory-snapshot.v0";
  EXPECT_TRUE(compare_memory_snapshots(base, foreign, 10));
  EXPECT_FALSE(validate_memory_snapshot(foreign));
  Result<SnapshotComparison> admitted = compare_admitted_snapshots(base, foreign, 10);
  ASSERT_FALSE(admitted);
  EXPECT_EQ(admitted.error().code, validate_memory_snapshot(foreign).error().code);
  EXPECT_EQ(compare_admitted_snapshots(base, foreign, 0).error().code, "DIFFERENCE_LIMIT");
  EXPECT_TRUE(compare_admitted_snapshots(base, base, 10));
}

// The catalog's templates and the documents the program writes pass the
// checks `validate` runs on them.
TEST(ScanDocumentChecks, TemplatesAndCapturedDocumentsValidate) {
  Result<json::Value> scan = schema::template_by_name("runtime-value-scan");
  ASSERT_TRUE(scan);
  EXPECT_TRUE(check_value_scan_document(*scan));
  Result<json::Value> snapshot = schema::template_by_name("runtime-snapshot");
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(check_memory_snapshot_document(*snapshot));
  EXPECT_EQ(check_memory_snapshot_document(parse(R"({"schema":1})")).error().code, "JSON_INVALID");
  EXPECT_EQ(check_value_scan_document(*snapshot).error().code, "JSON_INVALID");
}

TEST(SnapshotOperations, CaptureAndDifferenceRequests) {
  auto s = make_session(counting_memory(0x20000));
  Result<json::Value> first = run_snapshot_operation(
      s->source, parse(R"({"start":"0x10000","end":"0x1a000","chunkSize":-1})"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->find("reads")->as_array().size(), 1u);  // 64 KiB chunks by default
  s->memory->poke(0x10010, unhex("ff"));
  Result<json::Value> second =
      run_snapshot_operation(s->source, parse(R"({"start":"0x10000","end":"0x1a000"})"));
  ASSERT_TRUE(second);
  json::Object request;
  request.set("before", *first);
  request.set("after", *second);
  Result<json::Value> diff = run_difference_operation(s->source, json::Value(request));
  ASSERT_TRUE(diff) << diff.error().message;
  EXPECT_EQ(
      *diff,
      parse(R"({"differences":[{"address":"0x10010","length":1,"beforeHex":"70","afterHex":"ff"}],
                              "truncated":false})"));
  EXPECT_EQ(
      run_snapshot_operation(s->source, parse(R"({"start":1,"end":2,"chunkSize":0})")).error().code,
      "INVALID_RANGE");
}

}  // namespace
}  // namespace kelbrin::runtime::scan
