// The memory fixture source: a "kelbrin.memory-fixture.v2" document that
// describes a client's memory (identity, modules, byte segments at fixed
// addresses, optional regions and byte changes that take effect at a given
// read), answering every source operation from the document alone.
//
// Segments may overlap: a byte comes from the segment with the greatest
// start at or below it that reaches it. Regions are the document's, or
// derived from the segments (touching or overlapping segments merge into
// one committed, private, read-write region). A read stops at the first
// byte that lies in an unreadable region or that no segment holds, and
// answers the bytes before it with PAGE_UNREADABLE. Reads are served run by
// run (one segment and one region boundary at a time), not byte by byte.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_source.h"

namespace kelbrin::runtime {

inline constexpr std::string_view memory_fixture_schema = "kelbrin.memory-fixture.v2";
/// The catalog kind a fixture document is validated against.
inline constexpr std::string_view memory_fixture_kind = "memory-fixture";

namespace error_code {
inline constexpr std::string_view asset_migration_required = "ASSET_MIGRATION_REQUIRED";
inline constexpr std::string_view fixture_invalid = "FIXTURE_INVALID";
inline constexpr std::string_view page_unreadable = "PAGE_UNREADABLE";
}  // namespace error_code

namespace fixture_message {
inline constexpr std::string_view migration_required =
    "fixture requires explicit conversion to kelbrin.memory-fixture.v2";
inline constexpr std::string_view migration_next_action =
    "kelbrin assets migrate --kind fixture --input <file> --out <current-fixture>";
inline constexpr std::string_view needs_segments = "current fixture needs segments array";
inline constexpr std::string_view page_unreadable = "fixture has a missing or inaccessible page";
}  // namespace fixture_message

class MemoryFixture final : public MemorySource {
 public:
  Result<ProcessIdentity> identity() override { return identity_; }
  Result<std::vector<Module>> modules() override { return modules_; }
  Result<Module> module_by_name(std::string_view name) override;
  Result<std::vector<Module>> modules_in_range(std::uint64_t start, std::uint64_t end) override;
  bool supports_module_ranges() const override { return true; }
  Result<RegionReport> regions(std::uint64_t start, std::uint64_t end,
                               std::uint64_t max_regions) override;
  Result<ReadResult> read(std::uint64_t address, std::uint64_t size) override;
  Result<RawRead> read_into(std::uint64_t address, std::span<char> buffer) override;

  const std::vector<Region>& region_list() const { return regions_; }
  std::uint64_t reads_served() const { return read_counter_; }

 private:
  friend Result<std::unique_ptr<MemoryFixture>> load_memory_fixture(const json::Value& document);

  struct Patch {
    std::uint64_t address = 0;
    std::string bytes;
  };

  ProcessIdentity identity_;
  std::vector<Module> modules_;
  std::vector<Region> regions_;
  std::map<std::uint64_t, std::string> segments_;
  std::uint64_t read_counter_ = 0;
  std::map<std::uint64_t, std::vector<Patch>> mutations_;
};

/// Loads a parsed fixture document: ASSET_MIGRATION_REQUIRED for another
/// schema, the catalog validation's error, FIXTURE_INVALID, INTEGER_INVALID,
/// HEX_INVALID or JSON_INVALID (a record reader's reason).
Result<std::unique_ptr<MemoryFixture>> load_memory_fixture(const json::Value& document);

/// Regions derived from segments in ascending start order (see above).
std::vector<Region> derive_fixture_regions(const std::map<std::uint64_t, std::string>& segments);

}  // namespace kelbrin::runtime
