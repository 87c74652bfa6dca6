// An in-memory address space for the scan tests: regions with their bytes,
// readable or not, unreadable pages inside readable regions, and scripted
// read failures; served through a real MemorySession, so every budget and
// event is the session's own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/hex.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/memory/memory_session.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/scan/scan_source.h"

namespace kelbrin::runtime::scan::testing {

inline std::string le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

inline std::string unhex(std::string_view hex) {
  auto b = hex_decode(hex);
  EXPECT_TRUE(b) << hex;
  return b ? *b : std::string();
}

class FakeMemory final : public MemorySource {
 public:
  struct Area {
    std::uint64_t base;
    std::string bytes;
    bool readable;
  };

  ProcessIdentity identity_value{4242, "4242:1", true, "/bin/client", std::string(64, 'a')};
  std::vector<Area> areas;                   // ascending, not overlapping
  std::set<std::uint64_t> unreadable_pages;  // page bases inside readable areas
  /// Called before each read with its index (0-based); an error fails it.
  std::function<std::optional<Error>(std::uint64_t index, std::uint64_t address,
                                     std::uint64_t size)>
      read_hook;
  /// Called before each identity answer with its index.
  std::function<void(std::uint64_t index, ProcessIdentity&)> identity_hook;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reads;  // (address, size) served
  std::uint64_t identity_calls = 0;
  std::uint64_t listing_cap = ~std::uint64_t{0};  // regions one listing gives at most
  /// Answers each confirmation of unconfirmed reads with its index; none
  /// (the default) vouches for them.
  std::function<std::optional<Error>(std::uint64_t index)> confirm_hook;
  std::uint64_t unconfirmed_reads = 0;
  std::uint64_t confirmations = 0;

  FakeMemory& area(std::uint64_t base, std::string bytes, bool readable = true) {
    areas.push_back({base, std::move(bytes), readable});
    std::sort(areas.begin(), areas.end(),
              [](const Area& a, const Area& b) { return a.base < b.base; });
    return *this;
  }
  /// Writes bytes into an existing area.
  void poke(std::uint64_t address, std::string_view bytes) {
    for (Area& a : areas) {
      if (address >= a.base && address + bytes.size() <= a.base + a.bytes.size()) {
        a.bytes.replace(address - a.base, bytes.size(), bytes);
        return;
      }
    }
    ADD_FAILURE() << "poke outside the areas";
  }

  Result<ProcessIdentity> identity() override {
    ProcessIdentity id = identity_value;
    if (identity_hook) identity_hook(identity_calls, id);
    ++identity_calls;
    return id;
  }
  Result<std::vector<Module>> modules() override { return std::vector<Module>{}; }
  Result<Module> module_by_name(std::string_view) override {
    return fail("MODULE_NOT_FOUND", "no modules");
  }
  Result<std::vector<Module>> modules_in_range(std::uint64_t, std::uint64_t) override {
    return std::vector<Module>{};
  }
  bool supports_module_ranges() const override { return false; }

  Result<RegionReport> regions(std::uint64_t start, std::uint64_t end,
                               std::uint64_t max_regions) override {
    RegionReport report;
    report.start = start;
    report.end = end;
    report.nextAddress = end;
    for (const Area& a : areas) {
      if (a.base + a.bytes.size() <= start || a.base >= end) continue;
      if (report.regions.size() == std::min(max_regions, listing_cap)) {
        report.truncated = true;
        report.nextAddress = a.base;
        break;
      }
      report.regions.push_back(
          Region{a.base, a.bytes.size(), 0x1000, a.readable ? 0x04u : 0x01u, 0x20000, a.readable});
    }
    return report;
  }

  Result<ReadResult> read(std::uint64_t address, std::uint64_t size) override {
    const std::uint64_t index = reads.size();
    reads.emplace_back(address, size);
    if (read_hook) {
      if (std::optional<Error> e = read_hook(index, address, size)) return fail(*e);
    }
    std::string got;
    std::uint64_t at = address;
    while (at < address + size) {
      const Area* area = find(at);
      if (area == nullptr || !area->readable || unreadable_pages.count(at & ~std::uint64_t{4095}))
        break;
      const std::uint64_t area_end = area->base + area->bytes.size();
      const std::uint64_t page_end = (at | 4095) + 1;
      const std::uint64_t stop = std::min({address + size, area_end, page_end});
      got.append(area->bytes, at - area->base, stop - at);
      at = stop;
    }
    std::optional<Error> error;
    if (got.size() < size)
      error = new_error("PAGE_UNREADABLE", "fixture has a missing or inaccessible page");
    return build_read_result(address, size, got, error);
  }

  Result<RawRead> read_into_unconfirmed(std::uint64_t address, std::span<char> buffer) override {
    ++unconfirmed_reads;
    return read_into(address, buffer);
  }
  std::optional<Error> confirm_reads() override {
    const std::uint64_t index = confirmations++;
    return confirm_hook ? confirm_hook(index) : std::nullopt;
  }

 private:
  const Area* find(std::uint64_t at) const {
    for (const Area& a : areas) {
      if (at >= a.base && at < a.base + a.bytes.size()) return &a;
    }
    return nullptr;
  }
};

/// A session over a fake, with the fake still reachable.
struct FakeSession {
  FakeMemory* memory;
  MemorySession session;
  SessionScanSource source;

  explicit FakeSession(std::unique_ptr<FakeMemory> fake, SessionLimits limits = {})
      : memory(fake.get()), session(std::move(fake), limits), source(session) {}
};

inline std::unique_ptr<FakeSession> make_session(FakeMemory fake, SessionLimits limits = {}) {
  return std::make_unique<FakeSession>(std::make_unique<FakeMemory>(std::move(fake)), limits);
}

/// Memory of `size` bytes at `base` whose byte i is i * 7 (mod 256).
inline FakeMemory counting_memory(std::size_t size, std::uint64_t base = 0x10000) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
  return FakeMemory().area(base, bytes);
}

}  // namespace kelbrin::runtime::scan::testing
