// x86-64 decoding throughput on real code, next to binutils' objdump on the
// same file in the same run.
//
// The input is the Wine x86_64 PE DLL with the most executable bytes (or
// the file named by KELBRIN_X86_BENCH_PE). Benchmarks:
//  - index:   the instruction index of every .pdata function (search facts);
//  - decode:  full instruction records (texts, operands) of the same code;
//  - objdump: `objdump -d` of the file's .text, output discarded;
//  - search:  a byte pattern with wildcards over every section.
// Each reports bytes per second of the code it read and, where it decodes,
// instructions per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "analysis/content_search.h"
#include "analysis/coverage.h"
#include "analysis/instruction_index.h"
#include "analysis/pe_image.h"
#include "analysis/x86_decoder.h"

namespace {

using namespace kelbrin::analysis;

constexpr const char* wine_folder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";

struct Input {
  std::filesystem::path file;
  std::optional<AnalysisImage> image;
  std::uint64_t function_bytes = 0;  // bytes of all .pdata functions
  std::uint64_t text_bytes = 0;      // size of .text
  std::string error;
};

// Sum of the virtual sizes of the executable sections, from the headers.
std::uint64_t executable_bytes(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  Bytes head(4096);
  stream.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(stream.gcount()));
  auto pe = read_pe_u32(head, 0x3c);
  if (!pe) return 0;
  auto count = read_pe_u16(head, *pe + 6);
  auto optional_size = read_pe_u16(head, *pe + 20);
  if (!count || !optional_size) return 0;
  std::uint64_t total = 0;
  for (std::uint16_t i = 0; i < *count; ++i) {
    const std::uint64_t entry = std::uint64_t{*pe} + 24 + *optional_size + 40ull * i;
    auto size = read_pe_u32(head, entry + 8);
    auto characteristics = read_pe_u32(head, entry + 36);
    if (size && characteristics && (*characteristics & section_execute_bit) != 0) total += *size;
  }
  return total;
}

std::filesystem::path choose_file() {
  if (const char* chosen = std::getenv("KELBRIN_X86_BENCH_PE")) return chosen;
  std::filesystem::path best;
  std::uint64_t best_size = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(wine_folder, ec)) {
    if (entry.path().extension() != ".dll") continue;
    const std::uint64_t size = executable_bytes(entry.path());
    if (size > best_size) best = entry.path(), best_size = size;
  }
  return best;
}

const Input& input() {
  static const Input loaded = [] {
    Input in;
    in.file = choose_file();
    if (in.file.empty()) {
      in.error = "no PE file: install wine64 or set KELBRIN_X86_BENCH_PE";
      return in;
    }
    std::ifstream stream(in.file, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    auto image =
        parse_pe64(bytes, in.file, kelbrin::BuildIdentity{"Bench", "1", std::string(64, 'a')});
    if (!image) {
      in.error = kelbrin::display_error(image.error());
      return in;
    }
    for (const PdataFunction& f : image->pdata_functions) in.function_bytes += f.end - f.begin;
    for (const AnalysisSection& s : image->sections) {
      if (s.name == ".text") in.text_bytes += s.size;
    }
    in.image = std::move(*image);
    std::cerr << "x86_bench input: " << in.file << " (" << in.function_bytes << " bytes in "
              << in.image->pdata_functions.size() << " functions, .text " << in.text_bytes
              << " bytes)\n";
    return in;
  }();
  return loaded;
}

bool ready(benchmark::State& state) {
  if (input().image) return true;
  state.SkipWithError(input().error.c_str());
  return false;
}

void BM_Index(benchmark::State& state) {
  if (!ready(state)) return;
  std::size_t instructions = 0;
  for (auto _ : state) {
    auto index = index_instructions(*input().image, max_index_instructions);
    instructions = index ? index->instructions.size() : 0;
    benchmark::DoNotOptimize(index);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().function_bytes));
  state.counters["instructions/s"] = benchmark::Counter(
      static_cast<double>(instructions), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Index)->Unit(benchmark::kMillisecond);

void BM_DecodeFull(benchmark::State& state) {
  if (!ready(state)) return;
  const AnalysisImage& image = *input().image;
  std::size_t instructions = 0;
  for (auto _ : state) {
    instructions = 0;
    for (const PdataFunction& f : image.pdata_functions) {
      auto code = read_rva_range(image, f.begin, f.end - f.begin);
      if (!code) continue;
      auto decoded = decode_instructions(*code, f.begin, max_decode_instructions);
      if (decoded) instructions += decoded->size();
      benchmark::DoNotOptimize(decoded);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().function_bytes));
  state.counters["instructions/s"] = benchmark::Counter(
      static_cast<double>(instructions), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_DecodeFull)->Unit(benchmark::kMillisecond);

void BM_Objdump(benchmark::State& state) {
  if (!ready(state)) return;
  if (std::system("objdump --version > /dev/null 2>&1") != 0) {
    state.SkipWithError("objdump (binutils) is not installed");
    return;
  }
  const std::string command =
      "objdump -d -j .text --no-show-raw-insn '" + input().file.string() + "' > /dev/null 2>&1";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    const auto stop = std::chrono::steady_clock::now();
    if (status != 0) {
      state.SkipWithError("objdump failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input().text_bytes));
}
BENCHMARK(BM_Objdump)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_PatternSearch(benchmark::State& state) {
  if (!ready(state)) return;
  const AnalysisImage& image = *input().image;
  std::uint64_t bytes = 0;
  for (const AnalysisSection& s : image.sections) bytes += s.size;
  ContentSearchRequest request{{"48 8b 0d ?? ?? ?? ??"}, std::nullopt, std::nullopt, std::nullopt,
                               max_content_hits};
  for (auto _ : state) {
    auto result = search_content(image, request);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PatternSearch)->Unit(benchmark::kMillisecond);

// Five signatures in one search: one pass over the sections, a stretch at a
// time by every pattern.
void BM_FivePatternSearch(benchmark::State& state) {
  if (!ready(state)) return;
  const AnalysisImage& image = *input().image;
  std::uint64_t bytes = 0;
  for (const AnalysisSection& s : image.sections) bytes += s.size;
  ContentSearchRequest request{{"48 89 5c 24 ?? 57 48 83 ec 20", "40 53 48 83 ec 20 48 8b d9 e8 ?? ?? ?? ??",
                                "48 8b 0d ?? ?? ?? ?? 48 85 c9 74", "e8 ?? ?? ?? ?? 84 c0 0f 84 ?? ?? ?? ??",
                                "48 83 ec 28 e8 ?? ?? ?? ?? 48 83 c4 28"},
                               std::nullopt, std::nullopt, std::nullopt, max_content_hits};
  for (auto _ : state) {
    auto result = search_content(image, request);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FivePatternSearch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
