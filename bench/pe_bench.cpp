// PE64 parsing, module identification and address mapping on the largest
// x86_64 PE that Wine installs (or the file named by KELBRIN_PE_BENCH_FILE).
// Benchmarks, each reporting bytes per second of the PE file:
//  - parse:    parse_pe64 of the bytes already in memory (sections copied,
//              pdata derived, relocations read);
//  - identify: open_identified_module_image from disk (mapped, SHA-256 of
//              the file, parse with sections viewing the mapping);
//  - map:      build_address_map of one 4 KiB window against a runtime
//              capture of every section rebased to another base (recheck of
//              both inputs, domain authentication, DIR64 corroboration);
//  - all:      the three in a row, as `analyze map --exe` would run them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "analysis/address_map.h"
#include "analysis/input_integrity.h"
#include "analysis/pe_image.h"
#include "analysis/timed_hash.h"
#include "json/writer.h"

namespace {

using namespace kelbrin;
using namespace kelbrin::analysis;

constexpr const char* wine_folder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
constexpr std::uint64_t runtime_base = 0x7FFA12340000;
constexpr std::uint32_t window_bytes = 4096;

struct Input {
  std::filesystem::path file;
  Bytes bytes;
  std::string sha256;
  std::optional<AnalysisImage> disk;
  std::optional<AnalysisImage> runtime;
  std::uint32_t window_rva = 0;
  std::string error;
};

std::filesystem::path largest_wine_pe() {
  std::filesystem::path best;
  std::uintmax_t best_size = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(wine_folder, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".dll") continue;
    if (entry.file_size() > best_size) {
      best_size = entry.file_size();
      best = entry.path();
    }
  }
  return best;
}

// The sections of the disk image as the loader maps them at runtime_base.
AnalysisImage rebased_capture(const AnalysisImage& disk) {
  AnalysisImage runtime;
  runtime.identity = disk.identity;
  runtime.module_identity = disk.module_identity;
  runtime.image_base = runtime_base;
  AnalysisSource source;
  source.kind = "runtime";
  source.capture_id = "bench";
  source.process_instance = json::make_object({{"pid", 1}});
  source.module_base = json::hex_address(runtime_base);
  runtime.sources.push_back(source);
  const std::uint64_t delta = runtime_base - *disk.image_base;
  for (const AnalysisSection& s : disk.sections) {
    AnalysisSection copy = s;
    copy.raw_offset.reset();
    copy.raw_size.reset();
    Bytes bytes(s.bytes().begin(), s.bytes().end());
    for (const std::uint32_t slot : disk.relocation_slots) {
      if (slot < copy.rva || std::uint64_t{slot} + 8 > copy.end()) continue;
      std::uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v |= std::uint64_t{bytes[slot - copy.rva + i]} << (8 * i);
      v += delta;
      for (int i = 0; i < 8; ++i) bytes[slot - copy.rva + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    copy.set_bytes(std::move(bytes));
    runtime.sections.push_back(std::move(copy));
  }
  return runtime;
}

Input& input() {
  static Input in = [] {
    Input i;
    const char* named = std::getenv("KELBRIN_PE_BENCH_FILE");
    i.file = named ? std::filesystem::path(named) : largest_wine_pe();
    if (i.file.empty()) {
      i.error = std::string("no PE file: install wine64 or set KELBRIN_PE_BENCH_FILE (looked in ") +
                wine_folder + ")";
      return i;
    }
    std::ifstream f(i.file, std::ios::binary | std::ios::ate);
    i.bytes.resize(static_cast<std::size_t>(f.tellg()));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(i.bytes.data()), static_cast<std::streamsize>(i.bytes.size()));
    i.sha256 = sha256_hex_timed(i.bytes);
    PlatformInputFiles files;
    auto disk =
        open_identified_module_image(files, i.file, {"Bench", "bench-1", std::string(64, 'a')},
                                     i.file.filename().string(), i.sha256);
    if (!disk) {
      i.error = display_error(disk.error());
      return i;
    }
    i.disk = std::move(*disk);
    i.runtime = rebased_capture(*i.disk);
    // A window on the first relocated slot, so the map rebases something.
    if (!i.disk->relocation_slots.empty())
      i.window_rva = i.disk->relocation_slots.front() & ~0xFFFu;
    else
      i.window_rva = i.disk->sections.front().rva;
    return i;
  }();
  return in;
}

bool ready(benchmark::State& state) {
  if (!input().error.empty()) {
    state.SkipWithError(input().error.c_str());
    return false;
  }
  state.SetLabel(input().file.filename().string() + " " +
                 std::to_string(input().bytes.size() >> 20) + " MiB");
  return true;
}

void report(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().bytes.size()));
}

void BM_Parse(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    auto image = parse_pe64(input().bytes, input().file, {}, input().sha256);
    benchmark::DoNotOptimize(image);
  }
  report(state);
}

void BM_Identify(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    PlatformInputFiles files;  // one operation each, so no digest is remembered across
    auto image = open_identified_module_image(files, input().file, input().disk->identity, "m",
                                              input().sha256);
    benchmark::DoNotOptimize(image);
  }
  report(state);
}

void BM_Map(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    PlatformInputFiles files;  // one operation each, so no digest is remembered across
    auto map = build_address_map(files, *input().disk, &*input().runtime, "rva", input().window_rva,
                                 window_bytes, Dir64Rule{runtime_base});
    if (!map) state.SkipWithError(display_error(map.error()).c_str());
    benchmark::DoNotOptimize(map);
  }
  report(state);
}

void BM_IdentifyAndMap(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    PlatformInputFiles files;  // one operation each, so no digest is remembered across
    auto disk = open_identified_module_image(files, input().file, input().disk->identity,
                                             input().disk->module_identity.name, input().sha256);
    auto map = build_address_map(files, *disk, &*input().runtime, "rva", input().window_rva,
                                 window_bytes, Dir64Rule{runtime_base});
    benchmark::DoNotOptimize(map);
  }
  report(state);
}

BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Identify)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Map)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdentifyAndMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
