// Historical observation logs: reading a generated 100 MiB log into a
// recording and its replay state, and serving every recorded read through
// the legacy replay source frame by frame. Peak resident memory is reported
// beside the log size (goal: at most 4x).
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>

#include "core/hex.h"
#include "legacy/historical_recording_reader.h"
#include "legacy/legacy_replay_source.h"
#include "legacy/legacy_replay_state.h"

namespace {

using namespace kelbrin;

constexpr std::size_t log_bytes = 100ull * 1024 * 1024;  // size of the generated log
constexpr std::size_t read_size = 4096;                   // bytes of one recorded read
constexpr std::size_t reads_per_frame = 64;

// A header, frames of 64 reads of 4 KiB each up to 100 MiB, a summary.
const std::string& generated_log() {
  static const std::string text = [] {
    std::string out =
        R"({"schema":"kelbrin.observation-log.v1","type":"header","identity":{"module":)"
        R"({"name":"Wow.exe","base":"0x140000000","size":8192,"path":""}}})"
        "\n";
    const std::string data = hex_encode(std::string(read_size, '\x5a'));
    std::uint64_t address = 0x20000000;
    while (out.size() < log_bytes) {
      out += R"({"type":"sample","observation":{"fields":{},"reads":[)";
      for (std::size_t i = 0; i < reads_per_frame; ++i, address += read_size) {
        if (i != 0) out += ',';
        out += R"({"address":)" + std::to_string(address) + R"(,"size":4096,"bytesRead":4096,"dataHex":")" +
               data + R"(","complete":true})";
      }
      out += "]}}\n";
    }
    out += R"({"type":"summary"})" "\n";
    return out;
  }();
  return text;
}

// Peak resident set of this process, bytes (0 when unknown).
double peak_rss_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  return 0;
}

void BM_ReadLogAndState(benchmark::State& state) {
  const std::string& text = generated_log();
  const double before = peak_rss_bytes();
  for (auto _ : state) {
    auto recording = legacy::parse_legacy_recording(text);
    if (!recording) state.SkipWithError(recording.error().message.c_str());
    auto replay = legacy::build_legacy_replay_state(std::move(*recording));
    if (!replay) state.SkipWithError(replay.error().message.c_str());
    benchmark::DoNotOptimize(replay->recording.events.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["log_MiB"] = static_cast<double>(text.size()) / (1024 * 1024);
  // The generated text itself is resident before the first run.
  state.counters["peak_over_log"] = (peak_rss_bytes() - before + text.size()) / text.size();
}
BENCHMARK(BM_ReadLogAndState)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReplayEveryRead(benchmark::State& state) {
  const std::string& text = generated_log();
  for (auto _ : state) {
    state.PauseTiming();
    auto recording = legacy::parse_legacy_recording(text);
    auto built = legacy::build_legacy_replay_state(std::move(*recording));
    auto shared = std::make_shared<legacy::LegacyReplayState>(std::move(*built));
    legacy::LegacyReplaySource source(shared);
    const json::Value request = json::Value::object();
    state.ResumeTiming();
    std::uint64_t address = 0x20000000;
    for (std::size_t frame = 0; frame < shared->recording.frames.size(); ++frame) {
      if (!legacy::check_profile_begin(*shared, request)) state.SkipWithError("begin");
      for (std::size_t i = 0; i < reads_per_frame; ++i, address += read_size) {
        auto read = source.read(address, read_size);
        if (!read) state.SkipWithError(read.error().message.c_str());
        benchmark::DoNotOptimize(read->bytesRead);
      }
      if (!legacy::consume_profile_end(*shared, request)) state.SkipWithError("end");
    }
    if (!source.finish()) state.SkipWithError("finish");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplayEveryRead)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
