// The answers of one recipe compared by the places its reader reads: a
// profile of N fields on one player object, each through its own offset
// method, half written as chains and half as selectors over the player
// pointer. "Apart": B moves every field by the same amount (no conflict,
// the common case). "Meeting": every field lands on one offset on B, so
// each answer conflicts with all others (the worst case, N^2 pairs).
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "migration/answer_conflicts.h"

namespace {

using namespace kelbrin;

struct Input {
  store::RecipeDocument recipe;
  json::Object results;
};

Input make_input(std::size_t fields, bool meeting) {
  Input in;
  in.recipe.id = "bench";
  std::string text = R"({"kind":"profile","profile":{"module":"game.exe","fields":{)";
  auto answer = [&](const std::string& id, std::uint64_t source, std::uint64_t target) {
    in.recipe.methods.push_back(json::make_object(
        {{"id", json::Value(id)},
         {"source", json::make_object({{"value", json::Value(json::hex_address(source))}})}}));
    in.results.set(
        id,
        json::make_object(
            {{"complete", json::Value(true)},
             {"value", json::make_object({{"kind", json::Value("field_displacement")},
                                          {"value", json::Value(json::hex_address(target))}})}}));
  };
  answer("player", 0x6000, 0x7000);
  for (std::size_t i = 0; i < fields; ++i) {
    const std::string id = "f" + std::to_string(i);
    answer(id, 8 * i, meeting ? 0x10 : 8 * i + 0x40);
    const std::string offset = R"({"offset":{"$value":")" + id + R"("}})";
    text += (i != 0 ? "," : "") + std::string("\"") + id + "\":";
    if (i % 2 == 0) {
      text += R"({"root":{"rva":{"$value":"player"},"dereference":true},"pointerChain":[)" +
              std::string(R"({"offset":{"$value":")") + id +
              R"("},"dereference":false}],"type":"u32"})";
    } else {
      text +=
          R"({"root":{"selector":{"schema":"kelbrin.bounded-selector.v1","scope":"s","limits":{"maxReads":2,"maxBytes":16},
          "steps":[{"op":"read","name":"p","address":{"rva":{"$value":"player"},"targetKind":"pointer_slot"},"type":"pointer"},
                   {"op":"match","address":{"op":"add","operands":[{"ref":"p"},)" +
          offset + "]}}]}},\"type\":\"u32\"}";
    }
  }
  text += "}}}";
  in.recipe.parameters = json::Value(json::Object());
  in.recipe.reader = *json::parse_json(text);
  return in;
}

void run(benchmark::State& state, bool meeting) {
  const Input in = make_input(static_cast<std::size_t>(state.range(0)), meeting);
  std::size_t conflicted = 0;
  for (auto _ : state) {
    analysis::SearchBudget budget{.limit = analysis::max_command_analysis, .kind = &analysis::analysis_budget_kind};
    const auto found = migration::answer_conflicts(in.recipe, in.results, budget).value();
    conflicted = found.size();
    benchmark::DoNotOptimize(conflicted);
  }
  state.counters["conflicted"] = static_cast<double>(conflicted);
}

void BM_FieldsApart(benchmark::State& state) { run(state, false); }
void BM_FieldsMeeting(benchmark::State& state) { run(state, true); }

BENCHMARK(BM_FieldsApart)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FieldsMeeting)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
