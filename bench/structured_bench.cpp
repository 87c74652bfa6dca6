// Structured snapshots over 100,000 list items: capture from retained bytes
// and the snapshot check, which re-derives every claim from the document's
// own evidence (coverage by binary search, layouts and navigation by path).
//   inline: a counted table of 100,000 keyed 8-byte items (200,000 fields)
//     is over the default field budget, so each item holds one u64 key;
//   linked: a list whose every node costs two projections (item and next
//     link), so 50,000 nodes fill the 100,000-field budget exactly.
#include <benchmark/benchmark.h>

#include <string>

#include "core/hex.h"
#include "json/reader.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/structured/capture.h"
#include "runtime/structured/plan_reader.h"
#include "runtime/structured/snapshot_diff.h"
#include "runtime/structured/snapshot_validation.h"

namespace {

using namespace kelbrin;
using namespace kelbrin::runtime;
using namespace kelbrin::runtime::structured;

constexpr std::uint64_t base = 0x100000;

std::string le(std::uint64_t value) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// Retained in reads of 4 KiB, as a snapshot of pages would be.
Snapshot snapshot_of(const std::string& bytes) {
  Snapshot s;
  s.schema = "kelbrin.memory-snapshot.v2";
  s.process = {1, "1:1", true, "Wow.exe", std::string(64, 'a')};
  s.start = address_text(base);
  s.end = address_text(base + bytes.size());
  s.nextAddress = s.end;
  for (std::size_t at = 0; at < bytes.size(); at += 4096) {
    const std::string page = bytes.substr(at, 4096);
    ReadResult r;
    r.address = base + at;
    r.requestedSize = r.bytesRead = page.size();
    r.dataHex = hex_encode(page);
    r.complete = true;
    s.reads.push_back(r);
    s.coverage.push_back({r.address, r.address + page.size(), true, std::nullopt});
  }
  return s;
}

std::string plan_text(const std::string& collection, std::uint64_t max_changes = 10000) {
  return R"({"schema":"kelbrin.structured-snapshot-plan.v2","scope":"benchmark bytes","basis":"declared",
    "provenance":{"kind":"synthetic","description":"benchmark"},
    "limits":{"maxItems":100000,"maxFields":100000,"maxBytes":67108864,"maxChanges":)" +
         std::to_string(max_changes) + R"(},
    "collections":{"c":)" + collection + "}}";
}

struct Case {
  ValidatedStructuredPlan plan;
  Snapshot snapshot;
};

Case inline_case() {
  std::string bytes;
  for (std::uint64_t i = 0; i < 100000; ++i) bytes += le(i + 1);
  auto plan = read_structured_plan(*json::parse_json_text(plan_text(
      R"({"address":{"kind":"absolute","address":"0x100000"},"item":{"kind":"struct","fields":{"key":{"offset":0,"layout":{"type":"u64"}}}},
        "storage":{"kind":"inline","stride":8},"count":{"kind":"fixed","value":100000},"maxItems":100000,
        "identity":{"path":"/key","basis":"declared","semantics":"stable-object","zero":"reject"}})")));
  return {std::move(*plan), snapshot_of(bytes)};
}

Case linked_case() {
  // Node i at base + 16 i: next link, then a u64 key; the last link is null.
  std::string bytes;
  constexpr std::uint64_t nodes = 50000;
  for (std::uint64_t i = 0; i < nodes; ++i) {
    bytes += le(i + 1 == nodes ? 0 : base + 16 * (i + 1));
    bytes += le(i + 1);
  }
  auto plan = read_structured_plan(*json::parse_json_text(plan_text(
      R"({"address":{"kind":"absolute","address":"0x100000"},"item":{"type":"u64"},
        "storage":{"kind":"linked","nextOffset":0,"itemOffset":8},"maxItems":100000})")));
  return {std::move(*plan), snapshot_of(bytes)};
}

void capture(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  for (auto _ : state) {
    auto s = capture_structured_snapshot(c.snapshot, c.plan);
    if (!s || s->truncated) state.SkipWithError("capture failed or was truncated");
    benchmark::DoNotOptimize(s);
  }
}

void check(benchmark::State& state, Case (*make)()) {
  const Case c = make();
  const StructuredSnapshot s = *capture_structured_snapshot(c.snapshot, c.plan);
  for (auto _ : state) {
    auto r = read_structured_snapshot(s);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

// Two captures of a keyed table of `n` u64 keys; `reversed` lays the after
// table out in the opposite order.
void diff(benchmark::State& state, bool reversed) {
  const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
  std::string before;
  std::string after;
  for (std::uint64_t i = 0; i < n; ++i) {
    before += le(i + 1);
    after += le(reversed ? n - i : i + 1);
  }
  auto plan = read_structured_plan(*json::parse_json_text(plan_text(
      R"({"address":{"kind":"absolute","address":"0x100000"},"item":{"kind":"struct","fields":{"key":{"offset":0,"layout":{"type":"u64"}}}},
        "storage":{"kind":"inline","stride":8},"count":{"kind":"fixed","value":)" +
          std::to_string(n) + R"(},"maxItems":100000,
        "identity":{"path":"/key","basis":"declared","semantics":"stable-object","zero":"reject"}})",
      100000)));
  if (!plan) {
    state.SkipWithError(plan.error().message.c_str());
    return;
  }
  const StructuredSnapshot b = *capture_structured_snapshot(snapshot_of(before), *plan);
  const StructuredSnapshot a = *capture_structured_snapshot(snapshot_of(after), *plan);
  for (auto _ : state) {
    StructuredSnapshotDiff d = diff_captured_snapshots(b, a, *plan);
    const std::size_t changes = d.collections.at("c").changes.size();
    if (d.truncated || changes != (reversed ? n - n % 2 : 0)) state.SkipWithError("unexpected changes");
    benchmark::DoNotOptimize(d);
  }
  state.SetComplexityN(static_cast<std::int64_t>(n));
}

BENCHMARK_CAPTURE(diff, keyed_unchanged, false)
    ->RangeMultiplier(2)->Range(12500, 100000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(diff, keyed_reversed, true)
    ->RangeMultiplier(2)->Range(12500, 100000)->Complexity()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(capture, inline_100000_items, inline_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(check, inline_100000_items, inline_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(capture, linked_50000_nodes, linked_case)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(check, linked_50000_nodes, linked_case)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
