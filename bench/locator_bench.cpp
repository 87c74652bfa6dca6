// Resolving 200 locators of mixed step kinds in one run against the
// largest x86_64 PE that Wine installs (or the file named by
// KELBRIN_PE_BENCH_FILE). The methods are made once from the image itself:
//   - window + extract:   a masked window of 2-3 instructions with their
//                         instruction codes, then its RIP target or displacement;
//   - bytes + function:   a plain byte window, then its function start;
//   - text chain:         a whole literal in the read-only sections, the code
//                         that references it, then that code's function;
//   - branch chain:       a function's first instructions, the calls to it,
//                         then the callers' starts;
//   - function domain:    a window, then a byte search inside its function.
// Counters split each run: the share spent hashing the input (once per run),
// decoding whole functions, and scanning bytes; the rest is the steps' own
// work (instruction windows, coverage, typing). One benchmark memoises
// function decodes per step, the other decodes on every use. A third checks
// every complete answer against the image as its own source build (the
// cross-build check of a migration: extents, calls, texts, pointers and thin
// wrappers), with one memo per run as a migration keeps one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "analysis/input_integrity.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/source_build_check.h"
#include "analysis/timed_hash.h"
#include "analysis/x86_decoder.h"

namespace {

using namespace kelbrin;
using namespace kelbrin::analysis;

constexpr const char* wine_folder = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
constexpr std::size_t locator_count = 200;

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

struct Bench {
  std::filesystem::path file;
  std::uintmax_t file_bytes = 0;
  std::optional<AnalysisImage> image;
  std::vector<LocatorMethod> methods;
  std::string error;
};

std::string masked(const std::vector<DecodedInstruction>& window, bool mask) {
  std::string pattern;
  for (const DecodedInstruction& d : window) {
    for (std::size_t k = 0; k * 2 < d.bytes.size(); ++k) {
      if (!pattern.empty()) pattern += ' ';
      const bool m = mask && std::ranges::find(d.mask_offsets, k) != d.mask_offsets.end();
      pattern += m ? std::string("??") : d.bytes.substr(k * 2, 2);
    }
  }
  return pattern;
}

// Printable NUL-terminated texts of at least 12 bytes in read-only data.
std::vector<std::string> literals(const AnalysisImage& image, std::size_t want) {
  std::vector<std::string> out;
  for (const AnalysisSection& s : image.sections) {
    if (!s.readonly || s.executable) continue;
    const std::span<const std::uint8_t> bytes = s.bytes();
    std::size_t start = 0;
    for (std::size_t i = 0; i < bytes.size() && out.size() < want * 50; ++i) {
      const std::uint8_t b = bytes[i];
      if (b >= 0x20 && b < 0x7f) continue;
      if (b == 0 && i - start >= 12 && (start == 0 || bytes[start - 1] == 0)) {
        out.emplace_back(reinterpret_cast<const char*>(bytes.data() + start), i - start);
      }
      start = i + 1;
    }
  }
  std::vector<std::string> spread;
  for (std::size_t i = 0; i < want && !out.empty(); ++i)
    spread.push_back(out[i * out.size() / want]);
  return spread;
}

LocatorMethod make_method(std::size_t n, const std::vector<DecodedInstruction>& window,
                          const std::string& literal) {
  LocatorMethod m;
  m.id = "bench-" + std::to_string(n);
  m.output = {"module_rva", 64, false, false};
  BytesStep b;
  b.id = "b";
  b.domain = ExecutableDomain{};
  b.max_hits = 16;
  switch (n % 5) {
    case 0: {
      b.pattern = masked(window, true);
      for (const DecodedInstruction& d : window) b.instruction_codes.push_back(d.code);
      m.steps.push_back(b);
      ExtractStep e;
      e.id = "e";
      e.input = "b";
      e.operand = window.front().memory_rva ? "rip" : "instruction";
      m.steps.push_back(e);
      break;
    }
    case 1:
      b.pattern = masked(window, false);
      m.steps.push_back(b);
      m.steps.push_back(FunctionStep{"f", "b"});
      break;
    case 2: {
      ContentStep c;
      c.id = "t";
      c.domain = ReadonlyDomain{};
      c.text = literal;
      c.whole = true;
      m.steps.push_back(c);
      XrefsStep x;
      x.id = "x";
      x.input = "t";
      m.steps.push_back(x);
      m.steps.push_back(FunctionStep{"f", "x"});
      break;
    }
    case 3: {
      b.pattern = masked(window, true);
      for (const DecodedInstruction& d : window) b.instruction_codes.push_back(d.code);
      m.steps.push_back(b);
      XrefsStep x;
      x.id = "x";
      x.input = "b";
      x.max_hits = 64;
      m.steps.push_back(x);
      m.steps.push_back(FunctionStep{"f", "x"});
      break;
    }
    default: {
      b.pattern = masked(window, true);
      m.steps.push_back(b);
      BytesStep inner;
      inner.id = "r";
      inner.domain = FunctionDomain{"b"};
      inner.pattern = "c3";
      m.steps.push_back(inner);
      break;
    }
  }
  return m;
}

Bench& bench() {
  static Bench in = [] {
    Bench b;
    const char* named = std::getenv("KELBRIN_PE_BENCH_FILE");
    b.file = named ? std::filesystem::path(named) : largest_wine_pe();
    if (b.file.empty()) {
      b.error = std::string("no PE file: install wine64 or set KELBRIN_PE_BENCH_FILE (looked in ") +
                wine_folder + ")";
      return b;
    }
    std::ifstream f(b.file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    b.file_bytes = bytes.size();
    PlatformInputFiles files;
    auto image =
        open_identified_module_image(files, b.file, {"Bench", "bench-1", std::string(64, 'a')},
                                     b.file.filename().string(), sha256_hex_timed(bytes));
    if (!image) {
      b.error = display_error(image.error());
      return b;
    }
    b.image = std::move(*image);
    const auto& functions = b.image->pdata_functions;
    const std::vector<std::string> texts = literals(*b.image, locator_count / 5 + 1);
    for (std::size_t i = 0, attempt = 0;
         b.methods.size() < locator_count && attempt < 20 * locator_count; ++attempt) {
      const PdataFunction& fn = functions[(attempt * 7919) % functions.size()];
      auto code =
          read_rva_range(*b.image, fn.begin, std::min<std::uint32_t>(fn.end - fn.begin, 64));
      if (!code) continue;
      auto decoded = decode_instructions(*code, fn.begin, 3);
      if (!decoded || decoded->size() < 2) continue;
      const std::string literal = texts.empty() ? "kernel32" : texts[(i / 5) % texts.size()];
      b.methods.push_back(make_method(i, *decoded, literal));
      ++i;
    }
    return b;
  }();
  return in;
}

void resolve_all(benchmark::State& state, bool memoise) {
  Bench& b = bench();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  state.SetLabel(b.file.filename().string() + " " + std::to_string(b.file_bytes >> 20) + " MiB, " +
                 std::to_string(b.methods.size()) + " locators");
  double hash = 0, decode = 0, search = 0, total = 0, complete = 0;
  for (auto _ : state) {
    PlatformInputFiles files;  // one operation each, so no digest is remembered across
    const HashCounters before = hash_counters_snapshot();
    const auto start = std::chrono::steady_clock::now();
    LocatorResolver run(files, *b.image, {.memoise_decoding = memoise});
    for (const LocatorMethod& m : b.methods) {
      auto r = run.resolve(m);
      if (r && r->complete) ++complete;
      benchmark::DoNotOptimize(r);
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    hash += static_cast<double>(hash_counters_snapshot().hash_nanos - before.hash_nanos) * 1e-9;
    decode += static_cast<double>(run.timings().decode_nanos) * 1e-9;
    search += static_cast<double>(run.timings().search_nanos) * 1e-9;
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["seconds_per_run"] = total / runs;
  state.counters["hash_share"] = hash / total;
  state.counters["decode_share"] = decode / total;
  state.counters["search_share"] = search / total;
  state.counters["complete"] = complete / runs;
}

void BM_Resolve200Memoised(benchmark::State& state) { resolve_all(state, true); }
void BM_Resolve200Plain(benchmark::State& state) { resolve_all(state, false); }

void BM_CheckAgainstSource200(benchmark::State& state) {
  Bench& b = bench();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  PlatformInputFiles files;
  VerifiedDigests digests;
  LocatorResolver run(files, *b.image, {.verified = &digests});
  std::vector<std::pair<LocatorMethod, LocatorResolution>> answered;
  for (const LocatorMethod& m : b.methods) {
    auto r = run.resolve(m);
    if (!r || !r->complete) continue;
    LocatorMethod measured = m;
    measured.source = LocatorSource{b.image->identity, b.image->module_identity, r->value->rva, r->value->value};
    answered.emplace_back(std::move(measured), std::move(*r));
  }
  state.SetLabel(b.file.filename().string() + ", " + std::to_string(answered.size()) + " complete answers");
  double held = 0;
  for (auto _ : state) {
    FunctionExtentMemo memo;
    for (const auto& [m, resolved] : answered) {
      LocatorResolution r = resolved;
      auto checked = check_against_source_build(files, *b.image, m, *b.image, r,
                                                {.extents = &memo, .verified = &digests});
      if (checked && !r.complete) ++held;
      benchmark::DoNotOptimize(checked);
    }
  }
  state.counters["held_back"] = held / static_cast<double>(state.iterations());
  // The one scan per input the wrapper check adds: every direct call and jump.
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(direct_branches(*b.image));
  state.counters["branch_scan_seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

BENCHMARK(BM_Resolve200Memoised)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CheckAgainstSource200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Resolve200Plain)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
