// libFuzzer target for the document readers of the runtime and analysis
// areas.
//
// The input is read as JSON and the value handed to every reader: runtime
// recordings, memory snapshots, value scans, read explanations, memory
// fixtures, profiles and analysis-input manifests. A reader either fails
// with an error or gives a record; where a writer exists, writing that
// record and reading the result back (directly and through its compact
// text) gives an equal record. A fixture that loads answers identity,
// module, region and read calls with results that respect their bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "analysis/analysis_input_document.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/memory_snapshot_document.h"
#include "runtime/profile/profile_loader.h"
#include "runtime/read_explanation_document.h"
#include "runtime/recorded_event.h"
#include "runtime/value_scan_document.h"

namespace {

namespace json = kelbrin::json;
namespace runtime = kelbrin::runtime;

using kelbrin::fuzz::fault;

// Reads, writes and reads again; both reads must agree, and so must a read
// of the written value's compact text.
template <class Read, class Write>
void round_trip(const json::Value& value, Read read, Write write) {
  auto first = read(value);
  if (!first) {
    if (first.error().reason.empty()) fault("a reader failed without a reason");
    return;
  }
  json::Value written = write(*first);
  auto second = read(written);
  if (!second) fault("a written record does not read back");
  if (!(*second == *first)) fault("a written record reads back to another record");
  auto text = json::parse_json_bytes(json::to_compact_string(written));
  if (!text) fault("a written record's text does not read");
  auto third = read(*text);
  if (!third || !(*third == *first)) fault("a written record's text reads to another record");
}

// Bytes asked for in each fixture read: enough to cross a few runs.
constexpr std::uint64_t fixture_read_bytes = 64;
// Regions asked for in one fixture regions call.
constexpr std::uint64_t fixture_max_regions = 32;

void check_read(const kelbrin::Result<runtime::ReadResult>& read, std::uint64_t size) {
  if (!read) return;
  if (read->bytesRead > size || read->requestedSize != size) fault("read size out of bounds");
  if (read->dataHex.size() != 2 * read->bytesRead) fault("read data does not match its length");
  if (read->complete != (read->bytesRead == size)) fault("read completeness is wrong");
}

void exercise_fixture(runtime::MemoryFixture& fixture) {
  (void)fixture.identity();
  auto modules = fixture.modules();
  if (modules) {
    for (const auto& m : *modules) (void)fixture.module_by_name(m.name);
  }
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  (void)fixture.modules_in_range(0, top);
  auto report = fixture.regions(0, top, fixture_max_regions);
  if (report && report->regions.size() > fixture_max_regions) fault("more regions than asked for");
  for (const auto& region : fixture.region_list()) {
    std::uint64_t size = std::min<std::uint64_t>(region.size, fixture_read_bytes);
    check_read(fixture.read(region.base, size), size);
    // The last bytes of the region and a few past it.
    std::uint64_t tail = region.base + (region.size - std::min(region.size, std::uint64_t{8}));
    check_read(fixture.read(tail, 16), 16);
    char buffer[fixture_read_bytes];
    auto raw = fixture.read_into(region.base, std::span<char>(buffer, size));
    if (raw && raw->bytes_read > size) fault("read_into past its buffer");
  }
  // Reads that reach the end of the address space.
  check_read(fixture.read(top - 3, 8), 8);
  check_read(fixture.read(top, 1), 1);
  check_read(fixture.read(0, 0), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto parsed = json::parse_json_bytes(input);
  if (!parsed) return 0;
  const json::Value& value = *parsed;

  round_trip(value, [](const json::Value& v) { return runtime::recording_from_json(v); },
             [](const runtime::Recording& r) { return runtime::recording_to_json(r); });
  round_trip(value, [](const json::Value& v) { return runtime::memory_snapshot_from_json(v); },
             [](const runtime::Snapshot& s) { return runtime::memory_snapshot_to_json(s); });
  round_trip(value, [](const json::Value& v) { return runtime::value_scan_from_json(v); },
             [](const runtime::ValueScan& s) { return runtime::runtime_value_scan_to_json(s); });
  round_trip(value, [](const json::Value& v) { return runtime::read_explanation_from_json(v); },
             [](const runtime::ReadExplanation& e) { return runtime::read_explanation_to_json(e); });

  auto fixture = runtime::load_memory_fixture(value);
  if (fixture) exercise_fixture(**fixture);

  auto profile = runtime::profile::load_profile(value);
  if (profile && profile->profile_sha256.size() != 64) fault("profile digest is not SHA-256");

  (void)kelbrin::analysis::check_analysis_input_document(value);
  return 0;
}
