// Fixtures of the structured snapshot tests: memory snapshots built from
// retained byte runs, and one plan over a struct, a keyed table, a pointer
// array and a tagged linked list laid out in that memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/hex.h"
#include "runtime/memory/scalar_types.h"
#include "json/reader.h"
#include "runtime/memory_snapshot_document.h"
#include "runtime/structured/capture.h"
#include "runtime/structured/plan_reader.h"
#include "runtime/structured/snapshot_validation.h"

namespace kelbrin::runtime::structured::fixtures {

inline json::Value parse(const std::string& text) {
  auto v = json::parse_json_text(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

inline std::string le(std::uint64_t value, std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

struct ByteRun {
  std::uint64_t address;
  std::string bytes;
};

/// A snapshot of [start, end) whose `runs` (ascending, not overlapping) were
/// read whole; every other byte lies in an entry whose read failed.
inline Snapshot make_snapshot(std::uint64_t start, std::uint64_t end, const std::vector<ByteRun>& runs,
                              std::string executable_sha256 = std::string(64, 'a')) {
  Snapshot s;
  s.schema = std::string(memory_snapshot_schema);
  s.process = {42, "42:1000", true, "C:/game/Wow.exe", std::move(executable_sha256)};
  s.start = address_text(start);
  s.end = address_text(end);
  s.nextAddress = s.end;
  std::uint64_t cursor = start;
  auto failed = [&](std::uint64_t to) {
    if (to > cursor) {
      s.coverage.push_back({cursor, to, false, Error{"READ_FAILED", "page not readable", {}}});
    }
  };
  for (const ByteRun& r : runs) {
    failed(r.address);
    ReadResult read;
    read.address = r.address;
    read.requestedSize = read.bytesRead = r.bytes.size();
    read.dataHex = hex_encode(r.bytes);
    read.complete = true;
    s.reads.push_back(read);
    s.coverage.push_back({r.address, r.address + r.bytes.size(), true, std::nullopt});
    cursor = r.address + r.bytes.size();
  }
  failed(end);
  return s;
}

inline ValidatedStructuredPlan plan_of(const std::string& text) {
  auto plan = read_structured_plan(parse(text));
  EXPECT_TRUE(plan) << (plan ? "" : plan.error().code + ": " + plan.error().message);
  return plan ? std::move(*plan) : ValidatedStructuredPlan{};
}

/// The head of a plan document; the declarations follow.
inline std::string plan_head(const std::string& limits = "") {
  return R"({"schema":"kelbrin.structured-snapshot-plan.v2","scope":"test bytes","basis":"declared",)"
         R"("provenance":{"kind":"synthetic","description":"test"},)" +
         (limits.empty() ? std::string() : R"("limits":)" + limits + ",");
}

// The fixture memory, [0x10000, 0x11000):
//   0x10000 player: guid u64, health u32, name utf8[8]
//   0x10100 u32 count of entries (3)
//   0x10110 entries: 0x20-byte slots {guid guid, health u32 @0x10, alive u8 @0x14}
//   0x10200 units: four pointer slots -> 0x10300, null, 0x10320, 0x10340 {id u32, hp u16}
//   0x10400 pointer to the first mob node, tagged with bit 0
//   0x10410.. mobs: nodes {next u64 @0, id u32 @8, kind u8 @12}; the last next has the stop bit
inline constexpr std::uint64_t fixture_start = 0x10000;
inline constexpr std::uint64_t fixture_end = 0x11000;
inline constexpr std::uint64_t stop_bit = 0x8000000000000000;

inline std::string entry_bytes(std::uint8_t tag, std::uint32_t health, std::uint8_t alive) {
  std::string e(0x20, '\0');
  e[0] = static_cast<char>(tag);
  e[15] = 0x11;
  e.replace(0x10, 4, le(health, 4));
  e[0x14] = static_cast<char>(alive);
  return e;
}

inline std::vector<ByteRun> fixture_runs() {
  std::string player = le(0x1122334455667788, 8) + le(250, 4) + std::string("Arthas\0\0", 8);
  std::string table = le(3, 4) + std::string(12, '\0') + entry_bytes(1, 100, 1) +
                      entry_bytes(2, 0, 0) + entry_bytes(3, 75, 1);
  std::string units = le(0x10300, 8) + le(0, 8) + le(0x10320, 8) + le(0x10340, 8);
  std::string unit_items = le(7, 4) + le(90, 2) + std::string(26, '\0') + le(8, 4) + le(80, 2) +
                           std::string(26, '\0') + le(9, 4) + le(70, 2);
  std::string mobs = le(0x10411, 8) + std::string(8, '\0') + le(0x10430 | 1, 8) + le(1, 4) +
                     std::string("\x05\0\0\0", 4) + std::string(16, '\0') + le(0x10450, 8) +
                     le(2, 4) + std::string("\x06\0\0\0", 4) + std::string(16, '\0') +
                     le(stop_bit | 0x10470, 8) + le(3, 4) + std::string("\x07\0\0\0", 4);
  return {{0x10000, player}, {0x10100, table}, {0x10200, units}, {0x10300, unit_items},
          {0x10400, mobs}};
}

inline std::string fixture_plan_text(const std::string& limits = "") {
  return plan_head(limits) + R"(
  "executableSha256":")" + std::string(64, 'A') + R"(",
  "types":{"Entry":{"kind":"struct","size":32,"fields":{
      "guid":{"offset":0,"layout":{"type":"guid"}},
      "health":{"offset":"0x10","layout":{"type":"u32"}},
      "alive":{"offset":20,"layout":{"type":"u8"}}}}},
  "objects":{"player":{"address":{"kind":"absolute","address":"0x10000"},
      "layout":{"kind":"struct","fields":{
        "guid":{"offset":0,"layout":{"type":"u64"}},
        "health":{"offset":8,"layout":{"type":"u32"}},
        "name":{"offset":12,"layout":{"type":"utf8","size":8}}}},
      "identity":{"path":"/guid","basis":"declared","semantics":"stable-object","zero":"reject"}}},
  "collections":{
    "entries":{"address":{"kind":"absolute","address":"0x10110"},"item":{"ref":"Entry"},
      "storage":{"kind":"inline","stride":32},
      "count":{"kind":"field","address":{"kind":"absolute","address":"0x10100"},"type":"u32"},
      "maxItems":8,
      "identity":{"path":"/guid","basis":"declared","semantics":"stable-object","zero":"reject"},
      "presence":{"path":"/alive","op":"nonzero"}},
    "units":{"address":{"kind":"absolute","address":"0x10200"},
      "item":{"kind":"struct","fields":{"id":{"offset":0,"layout":{"type":"u32"}},
                                         "hp":{"offset":4,"layout":{"type":"u16"}}}},
      "storage":{"kind":"pointers","stride":8,"pointerOffset":0,"nulls":"empty"},
      "count":{"kind":"fixed","value":4},"maxItems":4,
      "identity":{"path":"/id","basis":"declared","semantics":"stable-object","zero":"allow"}},
    "mobs":{"address":{"kind":"pointer","address":"0x10400"},
      "item":{"kind":"struct","fields":{"id":{"offset":0,"layout":{"type":"u32"}},
                                         "kind":{"offset":4,"layout":{"type":"u8"}}}},
      "storage":{"kind":"linked","nextOffset":0,"itemOffset":8,"stopMask":")" +
         "0x8000000000000000" + R"(","clearMask":"0x1"},
      "maxItems":16,
      "identity":{"path":"/id","basis":"declared","semantics":"stable-object","zero":"reject"}}}})";
}

inline Snapshot fixture_snapshot() { return make_snapshot(fixture_start, fixture_end, fixture_runs()); }

/// Captures and checks that the result passes its own check.
inline StructuredSnapshot capture_checked(const Snapshot& snapshot,
                                          const ValidatedStructuredPlan& plan,
                                          const CaptureBounds& bounds = {}) {
  auto captured = capture_structured_snapshot(snapshot, plan, bounds);
  EXPECT_TRUE(captured) << (captured ? "" : captured.error().code + ": " + captured.error().message);
  if (!captured) return {};
  auto checked = read_structured_snapshot(*captured);
  EXPECT_TRUE(checked) << (checked ? "" : checked.error().code + ": " + checked.error().message);
  return std::move(*captured);
}

}  // namespace kelbrin::runtime::structured::fixtures
