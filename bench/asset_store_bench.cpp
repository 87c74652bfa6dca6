// Import and encoding of one large file into a fresh store home.
// The file is KELBRIN_BENCH_ASSET_FILE (bench/compare/asset-import-vs-cp
// makes a 1 GiB one), else a generated 64 MiB file; the homes live under
// KELBRIN_BENCH_HOME_ROOT, else the system's temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/asset_store.h"
#include "store/encoded_assets.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace kelbrin;

fs::path bench_root() {
  const char* root = std::getenv("KELBRIN_BENCH_HOME_ROOT");
  return root ? fs::path(root) : fs::temp_directory_path() / "kelbrin-asset-bench";
}

std::string bench_file() {
  if (const char* file = std::getenv("KELBRIN_BENCH_ASSET_FILE")) return file;
  fs::path path = bench_root() / "source.bin";
  if (!fs::exists(path)) {
    fs::create_directories(bench_root());
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    std::uint32_t x = 1;
    for (int i = 0; i < 64; ++i) {
      for (char& c : block) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>((x >> 24) & 0x3f);  // compressible, not trivially so
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  return path.string();
}

template <class Run>
void run_fresh(benchmark::State& state, Run run) {
  const std::string source = bench_file();
  const fs::path home = bench_root() / "home";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(home);
    state.ResumeTiming();
    auto store = store::open_store(home.string());
    if (!store) state.SkipWithError(store.error().message.c_str());
    auto ref = run(*store, source);
    if (!ref) state.SkipWithError(ref.error().message.c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(source)));
  fs::remove_all(home);
}

void BM_ImportFreshHome(benchmark::State& state) {
  run_fresh(state, [](const store::Store& store, const std::string& source) {
    return store::import_asset_locked(store, AssetInput{source, "executable", {}, {}, {}});
  });
}
BENCHMARK(BM_ImportFreshHome)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EncodeFreshHome(benchmark::State& state) {
  run_fresh(state, [](const store::Store& store, const std::string& source) {
    return store::encode_asset(store, AssetInput{source, "data", {}, {}, {}});
  });
}
BENCHMARK(BM_EncodeFreshHome)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
