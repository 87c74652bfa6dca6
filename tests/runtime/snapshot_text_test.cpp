// Snapshot files read straight from their text: whatever the text holds,
// the comparison answers exactly what reading it whole as JSON, then as a
// snapshot, then admitting it answers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/hex.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/memory_snapshot_text.h"
#include "runtime/scan/memory_snapshot.h"
#include "scan_fake_memory.h"

namespace kelbrin::runtime::scan {
namespace {

using testing::counting_memory;
using testing::FakeMemory;
using testing::make_session;
using testing::unhex;

constexpr std::uint64_t base = 0x10000;
constexpr std::size_t size = 0x200;

std::string snapshot_text(FakeMemory memory, std::uint64_t chunk = 0x100) {
  auto s = make_session(std::move(memory));
  Result<Snapshot> snapshot = capture_memory_snapshot(s->source, base, base + size, chunk);
  EXPECT_TRUE(snapshot);
  return json::to_compact_string(memory_snapshot_to_json(*snapshot));
}

// The comparison as the whole-value readers and the admission make it.
Result<SnapshotComparison> by_values(std::string_view before, std::string_view after) {
  auto read = [](std::string_view text) -> Result<Snapshot> {
    KELBRIN_TRY(json::Value document, json::parse_json(text));
    json::ReadResult<Snapshot> snapshot = memory_snapshot_from_json(std::move(document));
    if (!snapshot) return fail(json::error_from_json(snapshot.error()));
    return std::move(*snapshot);
  };
  KELBRIN_TRY(Snapshot a, read(before));
  KELBRIN_TRY(Snapshot b, read(after));
  return compare_admitted_snapshots(a, b, max_difference_runs);
}

Result<SnapshotComparison> by_text(std::string_view before, std::string_view after) {
  KELBRIN_TRY(SnapshotInput a, read_snapshot_input(before));
  KELBRIN_TRY(SnapshotInput b, read_snapshot_input(after));
  return compare_snapshot_inputs(a, b, max_difference_runs);
}

// As `memory diff` makes it: digits proven by the comparison, the answer
// made again with digits proven on read when a payload is no digits.
// `retried` says which of the two answers it is.
Result<SnapshotComparison> by_deferred_text(std::string_view before, std::string_view after,
                                            bool* retried = nullptr) {
  std::optional<SnapshotInput> a;
  std::optional<SnapshotInput> b;
  Result<SnapshotComparison> answer = [&]() -> Result<SnapshotComparison> {
    KELBRIN_TRY(a, read_snapshot_input(before, DigitProof::deferred));
    KELBRIN_TRY(b, read_snapshot_input(after, DigitProof::deferred));
    return compare_snapshot_inputs(*a, *b, max_difference_runs);
  }();
  const bool hold = (!a || payload_digits_hold(*a)) && (!b || payload_digits_hold(*b));
  if (retried) *retried = !hold;
  return hold ? answer : by_text(before, after);
}

void expect_same(const Result<SnapshotComparison>& got, const Result<SnapshotComparison>& want,
                 const std::string& name) {
  ASSERT_EQ(got.has_value(), want.has_value())
      << name << ": " << (got ? want.error().message : got.error().message);
  if (want) {
    EXPECT_EQ(*got, *want) << name;
  } else {
    EXPECT_EQ(got.error(), want.error()) << name;
  }
}

std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SnapshotText, TakesWrittenSnapshotsAndKeepsThePayloadsInTheText) {
  const std::string text = snapshot_text(counting_memory(size, base));
  std::optional<SnapshotText> read = read_snapshot_text(text);
  ASSERT_TRUE(read);
  json::ReadResult<Snapshot> whole = memory_snapshot_from_json(*json::parse_json(text));
  ASSERT_TRUE(whole);
  ASSERT_EQ(read->digits.size(), whole->reads.size());
  for (std::size_t i = 0; i < read->digits.size(); ++i) {
    EXPECT_EQ(read->digits[i], whole->reads[i].dataHex);
    EXPECT_GE(read->digits[i].data(), text.data());  // a view of the text, not a copy
    EXPECT_LE(read->digits[i].data() + read->digits[i].size(), text.data() + text.size());
    whole->reads[i].dataHex.clear();
  }
  EXPECT_EQ(read->snapshot, *whole);
  EXPECT_TRUE(read->proven);
  // Taken where `bytesRead` says the payloads end, unproven, they read the same.
  std::optional<SnapshotText> deferred = read_snapshot_text(text, DigitProof::deferred);
  ASSERT_TRUE(deferred);
  EXPECT_FALSE(deferred->proven);
  EXPECT_EQ(deferred->digits, read->digits);
  EXPECT_EQ(deferred->snapshot, read->snapshot);
  // Blanks between the tokens read the same.
  EXPECT_TRUE(read_snapshot_text(json::to_pretty_string(*json::parse_json(text))));
}

// Every fault or oddity a file may hold gives the same answer on both
// roads; `taken` says whether the text reader keeps the file or leaves it
// to the value readers.
TEST(SnapshotText, HostileFilesAnswerAsTheValueReadersDo) {
  const std::string good = snapshot_text(counting_memory(size, base));
  FakeMemory poked = counting_memory(size, base);
  poked.poke(base + 0xfe, unhex("aabbcc"));
  poked.poke(base + 0x1ff, unhex("ee"));
  const std::string changed = snapshot_text(poked, 0x80);
  const std::string digits = "\"dataHex\":\"00070e15";
  std::string upper = good;
  for (std::size_t at = upper.find("\"dataHex\":\""); at != std::string::npos;
       at = upper.find("\"dataHex\":\"", at + 1)) {
    for (std::size_t i = at + 11; upper[i] != '"'; ++i) {
      upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
  }
  auto nested = [&](std::size_t levels) {
    return replace_first(good, "{",
                         "{\"aaa\":" + std::string(levels, '[') + std::string(levels, ']') + ",");
  };
  // The positional forms: the whole snapshot, and its first read.
  auto in_order = [](const json::Value& object, std::initializer_list<std::string_view> keys) {
    json::Value array = json::Value::array();
    for (std::string_view key : keys) array.as_array().push_back(*object.find(key));
    return array;
  };
  json::Value document = *json::parse_json(good);
  const std::string whole_array = json::to_compact_string(
      in_order(document, {"schema", "process", "coverage", "truncated", "nextAddress", "atomic",
                          "start", "end", "reads"}));
  json::Value& first_read = document.find("reads")->as_array()[0];
  first_read =
      in_order(first_read, {"address", "requestedSize", "bytesRead", "dataHex", "complete"});
  const std::string read_array = json::to_compact_string(document);
  struct Case {
    std::string name;
    std::string text;
    bool taken;
    bool retried = false;  // the deferred reader took digits that are not
  };
  const Case cases[] = {
      {"written", good, true},
      {"pretty", json::to_pretty_string(*json::parse_json(good)), true},
      {"upper case digits", upper, true},
      {"snapshot as an array", whole_array, true},
      {"read as an array", read_array, true},
      {"other chunks", changed, true},
      {"odd digit count", replace_first(good, digits, "\"dataHex\":\"0070e15"), false},
      {"bad digit", replace_first(good, digits, "\"dataHex\":\"zz070e15"), false, true},
      {"escaped digit",
       replace_first(good, digits,
                     "\"dataHex\":\"\\u003007"
                     "0e15"),
       false},
      {"bad digit in a snapshot the catalog refuses",
       replace_first(replace_first(good, digits, "\"dataHex\":\"zz070e15"), "memory-snapshot.v2",
                     "memory-snapshot.v9"),
       false, true},
      {"payload ends before its bytes",
       replace_first(good, "\"dataHex\":\"00070e151", "\"dataHex\":\"00\",\"x\":\""), true, true},
      {"digits disagree with bytesRead",
       replace_first(good, "\"bytesRead\":256", "\"bytesRead\":255"), true},
      {"payload not a string", replace_first(good, digits, "\"dataHex\":7,\"x\":\"00070e15"),
       false},
      {"dataHex twice", replace_first(good, digits, "\"dataHex\":\"00\",\"dataHex\":\"00070e15"),
       false},
      {"reads twice", replace_first(good, "{", "{\"reads\":[],"), false},
      {"requested size refused by the catalog",
       replace_first(good, "\"requestedSize\":256", "\"requestedSize\":0"), true},
      {"schema refused by the catalog",
       replace_first(good, "memory-snapshot.v2", "memory-snapshot.v9"), true},
      {"unknown member", replace_first(good, "{", "{\"aaa\":{\"b\":[1,2,null]},"), true},
      {"nesting at the limit", nested(json::max_nesting_depth - 1), true},
      {"nesting beyond the limit", nested(json::max_nesting_depth), false},
      {"bad UTF-8 in an unknown member", replace_first(good, "{", "{\"aaa\":\"\xC3\x28\","), false},
      {"trailing characters", good + " x", false},
      {"cut short", good.substr(0, good.size() - 1), false},
      {"not an object", "[1,2]", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    Result<SnapshotInput> input = read_snapshot_input(c.text);
    if (input) {
      EXPECT_EQ(input->digits.has_value(), c.taken) << c.name;
    }
    expect_same(by_text(c.text, changed), by_values(c.text, changed), c.name + " before");
    expect_same(by_text(good, c.text), by_values(good, c.text), c.name + " after");
    bool retried = false;
    expect_same(by_deferred_text(c.text, changed, &retried), by_values(c.text, changed),
                c.name + " before, deferred");
    EXPECT_EQ(retried, c.retried) << c.name;
    expect_same(by_deferred_text(good, c.text), by_values(good, c.text),
                c.name + " after, deferred");
  }
  const Result<SnapshotComparison> diff = by_text(good, changed);
  ASSERT_TRUE(diff);
  const std::vector<DifferenceRun> expected = {{"0x100fe", 3, "f2f900", "aabbcc"},
                                               {"0x101ff", 1, "f9", "ee"}};
  EXPECT_EQ(diff->differences, expected);
}

// The text reader's digit test and the catalog's pattern agree on every
// byte value in every place of a digit pair.
TEST(SnapshotText, EveryByteInAPayloadAnswersAsTheCatalogDoes) {
  const std::string good = snapshot_text(counting_memory(size, base));
  const std::size_t first = good.find("\"dataHex\":\"") + 11;
  for (int b = 1; b < 256; ++b) {
    if (b == '"' || b == '\\') continue;  // end or escape the string: other faults
    for (std::size_t at : {first, first + 1}) {
      std::string text = good;
      text[at] = static_cast<char>(b);
      expect_same(by_text(text, good), by_values(text, good), "byte " + std::to_string(b));
      expect_same(by_deferred_text(good, text), by_values(good, text),
                  "byte " + std::to_string(b) + ", deferred");
    }
  }
}

// A snapshot with missing bytes names the reads of both sides with their
// payloads, wherever these were kept.
TEST(SnapshotText, GapsNameTheReadsWithTheirPayloads) {
  FakeMemory holed = counting_memory(size, base);
  holed.unreadable_pages.insert(base);
  const std::string good = snapshot_text(counting_memory(size, base));
  const std::string missing = snapshot_text(holed);
  const Result<SnapshotComparison> got = by_text(good, missing);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "SNAPSHOT_GAPS");
  expect_same(got, by_values(good, missing), "gaps");
  std::string first_read(0x100, '\0');
  for (std::size_t i = 0; i < first_read.size(); ++i) first_read[i] = static_cast<char>(i * 7);
  EXPECT_EQ(got.error().details.find("beforeReads")->as_array()[0].find("dataHex")->as_string(),
            hex_encode(first_read));
}

}  // namespace
}  // namespace kelbrin::runtime::scan
