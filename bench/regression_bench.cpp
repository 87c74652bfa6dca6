// A regression run over 100 retained cases that share one 100 MB
// executable: the whole run with a fake replay, and the per-case closure
// checks with and without the run's digest memo. The home lives under
// KELBRIN_BENCH_HOME_ROOT, else the system's temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/sha256.h"
#include "json/writer.h"
#include "regressions/regression_case.h"
#include "regressions/regression_run.h"
#include "store/asset_store.h"
#include "store/mutation_lock.h"
#include "store/recipe_save.h"
#include "store/records.h"
#include "store/store.h"

namespace {

namespace fs = std::filesystem;
using namespace kelbrin;

constexpr int case_count = 100;
constexpr std::size_t executable_bytes = 100u << 20;

fs::path bench_root() {
  const char* root = std::getenv("KELBRIN_BENCH_HOME_ROOT");
  return root ? fs::path(root) : fs::temp_directory_path() / "kelbrin-regression-bench";
}

struct Fixture {
  store::Store store;
  std::vector<std::vector<AssetRef>> closures;
};

std::string write_file(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::uint32_t x = 7;
  for (std::size_t written = 0; written < bytes; written += block.size()) {
    for (char& c : block) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return path.string();
}

Result<Fixture> make_fixture() {
  fs::remove_all(bench_root());
  fs::create_directories(bench_root());
  const std::string exe = write_file(bench_root() / "Game.exe", executable_bytes);
  KELBRIN_TRY(store::Store store, store::open_store((bench_root() / "home").string()));
  KELBRIN_TRY(store::FileDigest exe_digest, store::hash_regular_file(exe));
  store::SaveRequest request;
  request.recipe.schema = "kelbrin.recipe.v2";
  request.recipe.id = "bench.recipe";
  request.build = BuildIdentity{"Product", "build-1", exe_digest.sha256};
  request.executable = exe;
  KELBRIN_TRY(store::SaveOutcome saved, store::save_recipe(store, request));

  const fs::path recording_file = bench_root() / "recording.json";
  std::ofstream(recording_file) << R"({"schema":"kelbrin.run-recording.v2","context":null,"result":{"Ok":{}},)"
                                << R"("memory":{"schema":"kelbrin.runtime-recording.v2","externalMarkers":true,"events":[]}})";
  KELBRIN_TRY(AssetRef recording,
              store::import_asset_locked(store, AssetInput{recording_file, "recording", "recording.json", std::nullopt, {}}));
  const AssetRef executable{exe_digest.sha256, exe_digest.bytes, "executable", std::nullopt, {}};

  Fixture fixture{store, {}};
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  for (int i = 0; i < case_count; ++i) {
    regressions::RegressionCase c;
    c.schema = std::string(regressions::case_schema);
    c.id = "case-" + std::to_string(i);
    c.recipeId = "bench.recipe";
    c.scenario = {"bench", "synthetic", std::nullopt};
    c.recording.asset = recording;
    c.expectations.push_back({"/result/fields/counter", "u32", json::Value(42u)});
    c.recipeRevision = saved.revision;
    c.assets = {executable, recording};
    c.evidence = json::make_object({{"identityVerified", json::Value(true)}});
    json::Value document = regressions::regression_case_to_json(c);
    const std::string id = sha256_hex(json::canonical_json(document));
    KELBRIN_CHECK(store::store_record_document(store, lock.token(), regressions::case_record_kind, id, document, c.assets));
    fixture.closures.push_back(c.assets);
  }
  return fixture;
}

Fixture& fixture() {
  static Result<Fixture> made = make_fixture();
  if (!made) std::abort();
  return *made;
}

void BM_RegressionRunHundredCases(benchmark::State& state) {
  Fixture& f = fixture();
  regressions::ReplayRecordedRun replay = [](const regressions::RegressionOptions&, const store::Store&,
                                             const store::RecipeManifest&, const json::Value&) -> Result<json::Value> {
    return json::make_object({{"result", json::make_object({{"fields", json::make_object({{"counter", json::Value(42u)}})}})}});
  };
  for (auto _ : state) {
    auto report = regressions::run_regressions(f.store, {{{"recipe", {"bench.recipe"}}}, {}, {}}, replay);
    if (!report) state.SkipWithError(report.error().message.c_str());
  }
}
BENCHMARK(BM_RegressionRunHundredCases)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ClosureChecks(benchmark::State& state) {
  Fixture& f = fixture();
  const bool with_memo = state.range(0) != 0;
  for (auto _ : state) {
    store::VerifiedDigests memo;
    for (const std::vector<AssetRef>& closure : f.closures) {
      auto checked = store::verify_typed_asset_closure(f.store, closure, with_memo ? &memo : nullptr);
      if (!checked) state.SkipWithError(checked.error().message.c_str());
    }
  }
  state.SetLabel(with_memo ? "one digest memo per run" : "each case hashes its closure");
}
BENCHMARK(BM_ClosureChecks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
