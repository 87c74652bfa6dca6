// Bounded program interpreter: a selector whose scan runs 100,000
// iterations, with a few enclosing variables visible in every body. The
// variables live on one stack cut back after each iteration, so the cost
// per iteration does not grow with the number of enclosing variables.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "json/reader.h"
#include "runtime/evaluation/bounded/bounded_selector.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/memory/memory_session.h"

namespace {

using namespace kelbrin;
using namespace kelbrin::runtime;

json::Value parse(const std::string& text) { return *json::parse_json_text(text); }

std::unique_ptr<MemoryFixture> fixture() {
  return *load_memory_fixture(parse(R"({"schema":"kelbrin.memory-fixture.v2",
      "identity":{"pid":1,"instance":"1:1","alive":true,"executablePath":"Wow.exe","executableSha256":""},
      "modules":[{"name":"Wow.exe","base":"0x400000","size":4096,"path":"Wow.exe","executableSha256":""}],
      "segments":[{"address":"0x400000","dataHex":"0102030405060708"}]})"));
}

/// A selector: `outer` lets before the scan, then a scan of `count`
/// rounds whose body computes and tests, and one match at the end.
std::string selector(int outer, int count) {
  std::string steps;
  for (int i = 0; i < outer; ++i)
    steps += R"({"op":"let","name":"v)" + std::to_string(i) + R"(","value":{"integer":")" +
             std::to_string(i) + R"("}},)";
  steps += R"({"op":"scan","id":"s","index":"i","count":{"integer":")" + std::to_string(count) +
           R"("},"maxCount":100000,"maxIterations":100000,"steps":[
             {"op":"let","name":"k","value":{"op":"add","operands":[{"ref":"i"},{"integer":"1"}]}},
             {"op":"assert","test":{"op":"gt","operands":[{"ref":"k"},{"ref":"i"}]}}]},
           {"op":"match","address":{"integer":"0x400000"}})";
  return R"({"schema":"kelbrin.bounded-selector.v1","scope":"bench","limits":{"maxReads":2,"maxBytes":16,"maxIterations":100000,"maxMatches":1},"steps":[)" +
         steps + "]}";
}

void BM_Selector100kIterations(benchmark::State& state) {
  const json::Value program = parse(selector(static_cast<int>(state.range(0)), 100000));
  const json::Value profile = parse("{}");
  const Module module{"Wow.exe", 0x400000, 0x1000, "Wow.exe", ""};
  const evaluation::BoundParameters parameters;
  for (auto _ : state) {
    MemorySession session(fixture(), SessionLimits{});
    evaluation::RunSession run{session, nullptr};
    auto result = evaluation::run_bounded_selector(run, program, profile, module, parameters,
                                                   std::nullopt, nullptr);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Selector100kIterations)->Arg(0)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
