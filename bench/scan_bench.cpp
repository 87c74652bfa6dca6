// Scan throughput: the slot matchers over a buffer, a whole walk through a
// session over in-memory regions, the snapshot comparison, and — when
// KELBRIN_BENCH_PID names a running process — an exact u32 value scan, a
// byte-pattern find and a plain read sweep of that process's readable
// regions (bench/compare/scan-vs-scanmem drives that mode).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/hex.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/process.h"
#include "runtime/memory/live_process_source.h"
#include "runtime/memory/memory_session.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/scan/byte_pattern.h"
#include "runtime/scan/find_operation.h"
#include "runtime/scan/memory_snapshot.h"
#include "runtime/scan/pointer_search.h"
#include "runtime/scan/region_search.h"

namespace kelbrin::runtime::scan {
namespace {

std::vector<std::uint8_t> noise(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  return bytes;
}

class CountHits final : public HitSink {
 public:
  bool hit(std::size_t) override {
    ++count;
    return true;
  }
  std::size_t count = 0;
};

void run_matcher(benchmark::State& state, const SlotMatcher& matcher, std::size_t step) {
  const std::vector<std::uint8_t> buffer = noise(64 << 20);
  for (auto _ : state) {
    CountHits hits;
    matcher.scan(buffer, 0, step, hits);
    benchmark::DoNotOptimize(hits.count);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

void BM_ExactU32Slots(benchmark::State& state) {
  run_matcher(state, PatternMatcher(literal_tokens(std::string("\x1e\xab\xa1\x5c", 4))), 4);
}
BENCHMARK(BM_ExactU32Slots)->Unit(benchmark::kMillisecond);

void BM_WildcardPatternAnchored(benchmark::State& state) {
  run_matcher(state, PatternMatcher(*parse_pattern_tokens("4b 45 4c ?? 50 41 54")), 1);
}
BENCHMARK(BM_WildcardPatternAnchored)->Unit(benchmark::kMillisecond);

void BM_PointerSlots(benchmark::State& state) {
  run_matcher(state, PointerMatcher(0x7ff012345678, 4096), 8);
}
BENCHMARK(BM_PointerSlots)->Unit(benchmark::kMillisecond);

/// Readable regions of random bytes, served as a memory source does.
class BufferSource final : public MemorySource {
 public:
  explicit BufferSource(std::shared_ptr<const std::vector<std::uint8_t>> bytes)
      : bytes_(std::move(bytes)) {}
  Result<ProcessIdentity> identity() override { return ProcessIdentity{1, "1:1", true, "", ""}; }
  Result<std::vector<Module>> modules() override { return std::vector<Module>{}; }
  Result<Module> module_by_name(std::string_view) override {
    return fail("MODULE_NOT_FOUND", "none");
  }
  Result<std::vector<Module>> modules_in_range(std::uint64_t, std::uint64_t) override {
    return std::vector<Module>{};
  }
  bool supports_module_ranges() const override { return false; }
  Result<RegionReport> regions(std::uint64_t start, std::uint64_t end, std::uint64_t) override {
    RegionReport report{
        start, end, {Region{base, bytes_->size(), 0x1000, 0x04, 0x20000, true}}, false, end};
    return report;
  }
  Result<ReadResult> read(std::uint64_t address, std::uint64_t size) override {
    std::string_view view(reinterpret_cast<const char*>(bytes_->data()) + (address - base), size);
    return build_read_result(address, size, view, std::nullopt);
  }
  Result<RawRead> read_into(std::uint64_t address, std::span<char> buffer) override {
    std::memcpy(buffer.data(), bytes_->data() + (address - base), buffer.size());
    return RawRead{buffer.size(), std::nullopt, std::nullopt};
  }
  static constexpr std::uint64_t base = 0x10000000;

 private:
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

SessionLimits unbounded_limits() {
  SessionLimits limits;
  limits.maxReads = ~std::uint64_t{0};
  limits.maxBytes = ~std::uint64_t{0} >> 1;
  limits.maxIterations = ~std::uint64_t{0};
  limits.maxResults = 1000000;
  limits.durationMs = 3600000;
  return limits;
}

void BM_SessionWalkExactU32(benchmark::State& state) {
  const std::size_t size = 64 << 20;
  const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(noise(size));
  for (auto _ : state) {
    MemorySession session(std::make_unique<BufferSource>(bytes), unbounded_limits());
    SessionScanSource source(session);
    FindRequest request{literal_tokens(std::string("\x1e\xab\xa1\x5c", 4)),
                        BufferSource::base,
                        BufferSource::base + size,
                        4,
                        1000000,
                        1 << 20};
    benchmark::DoNotOptimize(search_region_pattern(source, request));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SessionWalkExactU32)->Unit(benchmark::kMillisecond);

void BM_SnapshotComparison(benchmark::State& state) {
  const std::size_t size = 4 << 20;
  const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(noise(size));
  MemorySession session(std::make_unique<BufferSource>(bytes), unbounded_limits());
  SessionScanSource source(session);
  Result<Snapshot> before =
      capture_memory_snapshot(source, BufferSource::base, BufferSource::base + size, 65536);
  Snapshot after = *before;
  after.reads[3].dataHex.replace(100, 6, "abcdef");
  for (auto _ : state) benchmark::DoNotOptimize(compare_memory_snapshots(*before, after, 1000));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_SnapshotComparison)->Unit(benchmark::kMillisecond);

// Live mode: KELBRIN_BENCH_PID, the range in KELBRIN_BENCH_START/END (hex).

struct LiveTarget {
  std::uint32_t pid = 0;
  std::uint64_t start = 0x10000;
  std::uint64_t end = 0x7fffffff0000;
};

std::optional<LiveTarget> live_target() {
  const char* pid = std::getenv("KELBRIN_BENCH_PID");
  if (pid == nullptr) return std::nullopt;
  LiveTarget target;
  target.pid = static_cast<std::uint32_t>(std::strtoul(pid, nullptr, 10));
  if (const char* s = std::getenv("KELBRIN_BENCH_START"))
    target.start = std::strtoull(s, nullptr, 16);
  if (const char* e = std::getenv("KELBRIN_BENCH_END")) target.end = std::strtoull(e, nullptr, 16);
  return target;
}

void live_find(benchmark::State& state, const char* request_text) {
  const LiveTarget target = *live_target();
  std::uint64_t readable = 0;
  for (auto _ : state) {
    Result<MemorySession> session = open_held_process(target.pid, unbounded_limits());
    if (!session) {
      state.SkipWithError(session.error().message.c_str());
      return;
    }
    SessionScanSource source(*session);
    json::Object request = std::move(json::parse_json_text(request_text)->as_object());
    request.set("start", json::hex_address(target.start));
    request.set("end", json::hex_address(target.end));
    Result<json::Value> got = run_find_operation(source, json::Value(std::move(request)));
    if (!got) {
      state.SkipWithError(got.error().message.c_str());
      return;
    }
    readable = got->find("readableBytes")->as_u64();
    state.counters["hits"] = static_cast<double>(got->find("matches")->as_array().size());
  }
  state.counters["readableBytes"] = static_cast<double>(readable);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * readable));
}

void BM_LiveExactU32(benchmark::State& state) {
  live_find(
      state,
      R"({"op":"scan","type":"u32","value":1554098974,"alignment":4,"maxResults":1000000,"chunkSize":1048576})");
}

// The same value at every byte offset, as scanmem matches an int32.
void BM_LiveExactU32Unaligned(benchmark::State& state) {
  live_find(
      state,
      R"({"op":"scan","type":"u32","value":1554098974,"alignment":1,"maxResults":1000000,"chunkSize":1048576})");
}

void BM_LivePatternFind(benchmark::State& state) {
  live_find(
      state,
      R"({"op":"scan","pattern":"4b 45 4c ?? 50 41 54","maxResults":1000000,"chunkSize":1048576})");
}

// The physical limit: the same readable regions copied with plain reads.
void BM_LiveSweep(benchmark::State& state) {
  const LiveTarget target = *live_target();
  Result<MemorySession> session = open_held_process(target.pid, unbounded_limits());
  if (!session) {
    state.SkipWithError(session.error().message.c_str());
    return;
  }
  Result<RegionReport> regions = session_regions(*session, target.start, target.end, 100000);
  Result<platform::ProcessHandle> handle = platform::ProcessHandle::open(target.pid);
  if (!regions || !handle) {
    state.SkipWithError("cannot list or open the process");
    return;
  }
  std::vector<std::byte> chunk(1 << 20);
  std::uint64_t total = 0;
  for (auto _ : state) {
    total = 0;
    for (const Region& r : regions->regions) {
      if (!r.readable) continue;
      const std::uint64_t from = std::max(r.base, target.start);
      const std::uint64_t to = std::min(r.base + r.size, target.end);
      for (std::uint64_t at = from; at < to; at += chunk.size()) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), to - at));
        total += handle->read(at, std::span(chunk.data(), n)).bytes_read;
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["readableBytes"] = static_cast<double>(total);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

const bool live_registered = [] {
  if (!live_target()) return false;
  benchmark::RegisterBenchmark("BM_LiveExactU32", BM_LiveExactU32)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_LiveExactU32Unaligned", BM_LiveExactU32Unaligned)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_LivePatternFind", BM_LivePatternFind)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  benchmark::RegisterBenchmark("BM_LiveSweep", BM_LiveSweep)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  return true;
}();

}  // namespace
}  // namespace kelbrin::runtime::scan

BENCHMARK_MAIN();
