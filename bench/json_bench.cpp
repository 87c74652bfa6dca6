// JSON read and canonical-write throughput of kelbrin's reader and writer,
// next to nlohmann::json and simdjson on the same inputs in the same run.
//
// Generated documents (the argument of every benchmark):
//  0 recording: ~64 MiB, an array of read events, each with a long
//    lower-case hexadecimal payload (the shape of a memory recording);
//  1 small objects: ~16 MiB, an array of many small records of short
//    strings, integers, doubles and booleans;
//  2 small values: <= 128 MiB, one array of short scalars (small integers,
//    one- to three-letter strings, booleans, null, short doubles);
//  3 zeros: <= 128 MiB, `[0,0,...]`, the most values per byte;
//  4 empty objects: <= 128 MiB, `[{},{},...]`, the most containers per byte.
// The heap is tuned as the program tunes it at start-up (for every parser).
// Every benchmark reports bytes per second of the document read (parse) or
// of the text written (write: compact; write_pretty: two-blank indentation).
// `document_only` builds the document and
// nothing else: bench/compare/json-vs-peers subtracts its peak from the
// parsers' to get the memory of reading. bench/compare/json-commands-peak
// writes the dense documents to files and times whole commands on them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <simdjson.h>
#include <string>
#include <string_view>

#include "core/hex.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/heap.h"

namespace {

// Target size of the recording-like document, in bytes.
constexpr std::size_t recording_bytes = 64u << 20;
// Target size of the small-object document, in bytes.
constexpr std::size_t small_objects_bytes = 16u << 20;
// Largest size of the three dense documents (small values, zeros, empty
// objects), in bytes: the program's input limit for one JSON document, so
// the whole commands read them too.
constexpr std::size_t dense_bytes = 128u << 20;
// Longest element of the small-value document with its comma, in bytes.
constexpr std::size_t longest_small_value = 6;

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

std::string make_small_values() {
  std::mt19937_64 rng(3);
  const char* words[] = {"a", "id", "xyz", "ok", "u8"};
  std::string doc = "[";
  doc.reserve(dense_bytes + 64);
  for (std::uint64_t i = 0; doc.size() + longest_small_value + 1 <= dense_bytes; ++i) {
    if (i != 0) doc += ',';
    std::uint64_t r = rng();
    switch (r % 6) {
      case 0: doc += std::to_string((r >> 8) % 100); break;
      case 1: doc += '"'; doc += words[(r >> 8) % std::size(words)]; doc += '"'; break;
      case 2: doc += (r >> 8) % 2 ? "true" : "false"; break;
      case 3: doc += "null"; break;
      case 4: doc += '-'; doc += std::to_string((r >> 8) % 1000); break;
      default: doc += std::to_string((r >> 8) % 10) + "." + std::to_string((r >> 16) % 10); break;
    }
  }
  doc += "]";
  return doc;
}

// `[x,x,...,x]` of at most dense_bytes.
std::string make_repeated(std::string_view element) {
  std::size_t count = (dense_bytes - 1) / (element.size() + 1);
  std::string doc;
  doc.reserve(count * (element.size() + 1) + 2);
  doc += '[';
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) doc += ',';
    doc += element;
  }
  doc += ']';
  return doc;
}

constexpr int document_count = 5;

const std::string& document(int which) {
  switch (which) {
    case 0: { static const std::string doc = make_recording(); return doc; }
    case 1: { static const std::string doc = make_small_objects(); return doc; }
    case 2: { static const std::string doc = make_small_values(); return doc; }
    case 3: { static const std::string doc = make_repeated("0"); return doc; }
    default: { static const std::string doc = make_repeated("{}"); return doc; }
  }
}
const char* document_name(int which) {
  const char* names[document_count] = {"recording", "small_objects", "small_values", "zeros",
                                       "empty_objects"};
  return names[which];
}

void document_only(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  state.SetLabel(document_name(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(doc.data());
  state.counters["document_bytes"] = static_cast<double>(doc.size());
}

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

void kelbrin_write_pretty(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  state.SetLabel(document_name(static_cast<int>(state.range(0))));
  kelbrin::json::Value value = *kelbrin::json::parse_json_bytes(doc);
  std::size_t written = 0;
  for (auto _ : state) {
    std::string out = kelbrin::json::to_pretty_string(value);
    written = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}

void nlohmann_write_pretty(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  state.SetLabel(document_name(static_cast<int>(state.range(0))));
  nlohmann::json value = nlohmann::json::parse(doc);
  std::size_t written = 0;
  for (auto _ : state) {
    std::string out = value.dump(2);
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

// The argument is the document number (see the top of the file). The
// parsers of one document run next to each other.
void each_document(benchmark::internal::Benchmark* b) {
  for (int which = 0; which < document_count; ++which) b->Arg(which);
  b->Unit(benchmark::kMillisecond);
}
BENCHMARK(document_only)->Apply(each_document)->Iterations(1);
BENCHMARK(kelbrin_parse)->Apply(each_document);
BENCHMARK(nlohmann_parse)->Apply(each_document);
BENCHMARK(simdjson_parse)->Apply(each_document);
BENCHMARK(kelbrin_write)->Apply(each_document);
BENCHMARK(nlohmann_write)->Apply(each_document);
BENCHMARK(simdjson_write)->Apply(each_document);
BENCHMARK(kelbrin_write_pretty)->Apply(each_document);
BENCHMARK(nlohmann_write_pretty)->Apply(each_document);

}  // namespace

// `json_bench --write-document N PATH` writes document N to PATH and stops
// (the whole-command comparisons read the same documents from files).
// Otherwise the heap is set up as the program sets it up at start-up, for
// every parser, and the benchmarks run.
int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--write-document") {
    const int which = std::atoi(argv[2]);
    if (which < 0 || which >= document_count) return 2;
    const std::string& doc = document(which);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) return 1;
    const bool written = std::fwrite(doc.data(), 1, doc.size(), out) == doc.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
  }
  kelbrin::platform::tune_heap();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
