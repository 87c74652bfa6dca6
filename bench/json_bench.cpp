// JSON read and canonical-write throughput of kelbrin's reader and writer,
// next to nlohmann::json and simdjson on the same inputs in the same run.
//
// Two generated documents:
//  - recording: ~64 MiB, an array of read events, each with a long
//    lower-case hexadecimal payload (the shape of a memory recording);
//  - small objects: ~16 MiB, an array of many small records of short
//    strings, integers, doubles and booleans.
// Every benchmark reports bytes per second of the document read (parse) or
// of the text written (write).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <simdjson.h>
#include <string>

#include "core/hex.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// Target size of the recording-like document, in bytes.
constexpr std::size_t recording_bytes = 64u << 20;
// Target size of the small-object document, in bytes.
constexpr std::size_t small_objects_bytes = 16u << 20;

std::string make_recording() {
  std::mt19937_64 rng(1);
  const std::uint64_t sizes[] = {8, 64, 256, 4096, 4096};
  std::string payload;
  std::string doc = "{\"schema\":\"kelbrin.recording.v1\",\"events\":[";
  for (std::uint64_t sequence = 0; doc.size() < recording_bytes; ++sequence) {
    std::uint64_t size = sizes[rng() % std::size(sizes)];
    payload.resize(size);
    for (char& c : payload) c = static_cast<char>(rng());
    std::uint64_t address = 0x7ff6a0000000ull + (rng() % 0x10000000ull) * 16;
    if (sequence != 0) doc += ',';
    doc += "{\"sequence\":" + std::to_string(sequence) +
           ",\"operation\":\"read\",\"request\":{\"address\":\"" + kelbrin::json::hex_address(address) +
           "\",\"size\":" + std::to_string(size) + "},\"response\":{\"dataHex\":\"" +
           kelbrin::hex_encode(payload) + "\",\"bytesRead\":" + std::to_string(size) +
           ",\"complete\":true}}";
  }
  doc += "]}";
  return doc;
}

std::string make_small_objects() {
  std::mt19937_64 rng(2);
  const char* kinds[] = {"u8", "u32", "i64", "f32", "pointer", "utf16"};
  std::string doc = "[";
  for (std::uint64_t i = 0; doc.size() < small_objects_bytes; ++i) {
    if (i != 0) doc += ',';
    doc += "{\"name\":\"field_" + std::to_string(i) + "\",\"kind\":\"" + kinds[rng() % std::size(kinds)] +
           "\",\"offset\":" + std::to_string(rng() % 4096) + ",\"delta\":-" + std::to_string(rng() % 1000) +
           ",\"scale\":" + kelbrin::json::format_double(static_cast<double>(rng() % 100000) / 128.0) +
           ",\"tags\":[\"a\",\"b\"],\"ok\":" + (rng() % 2 ? "true" : "false") + ",\"note\":null}";
  }
  doc += "]";
  return doc;
}

const std::string& recording() {
  static const std::string doc = make_recording();
  return doc;
}
const std::string& small_objects() {
  static const std::string doc = make_small_objects();
  return doc;
}
const std::string& document(int which) { return which == 0 ? recording() : small_objects(); }
const char* document_name(int which) { return which == 0 ? "recording" : "small_objects"; }

void kelbrin_parse(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  state.SetLabel(document_name(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto v = kelbrin::json::parse_json_bytes(doc);
    if (!v) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void nlohmann_parse(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  state.SetLabel(document_name(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void simdjson_parse(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  state.SetLabel(document_name(static_cast<int>(state.range(0))));
  simdjson::dom::parser parser;
  simdjson::padded_string padded(doc);
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void kelbrin_write(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  state.SetLabel(document_name(static_cast<int>(state.range(0))));
  kelbrin::json::Value value = *kelbrin::json::parse_json_bytes(doc);
  std::size_t written = 0;
  for (auto _ : state) {
    std::string out = kelbrin::json::canonical_json(value);
    written = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}

void nlohmann_write(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  state.SetLabel(document_name(static_cast<int>(state.range(0))));
  nlohmann::json value = nlohmann::json::parse(doc);
  std::size_t written = 0;
  for (auto _ : state) {
    std::string out = value.dump();
    written = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}

void simdjson_write(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  state.SetLabel(document_name(static_cast<int>(state.range(0))));
  simdjson::dom::parser parser;
  simdjson::padded_string padded(doc);
  simdjson::dom::element root = parser.parse(padded);
  std::size_t written = 0;
  for (auto _ : state) {
    std::string out = simdjson::minify(root);
    written = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}

// Argument 0 is the recording, 1 the small-object document.
BENCHMARK(kelbrin_parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(simdjson_parse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(kelbrin_write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(nlohmann_write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(simdjson_write)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
