// Regions, region reports, read results and coverage as runtime records
// write and read them: the answers that carry memory itself.
//
// The conventions of process_records.h hold. Specifics: a region object may
// name `base` "baseAddress" and `size` "regionSize" (one field given under
// both keys is "duplicate field `base`"); a read result leaves `error` out
// when there is none, while a coverage entry always writes it (null). The
// readers check kinds only: `dataHex` and the relations between the fields
// are the session's to check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/record.h"

namespace kelbrin::runtime {

/// One span of the address space as the system describes it. `state`,
/// `protect` and `kind` are the numbers VirtualQueryEx reports, unchanged.
struct Region {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::uint32_t state = 0;
  std::uint32_t protect = 0;
  std::uint32_t kind = 0;
  bool readable = false;
  friend bool operator==(const Region&, const Region&) = default;
};

/// The answer to one regions request.
struct RegionReport {
  std::uint64_t start = 0;
  std::uint64_t end = 0;        // exclusive
  std::vector<Region> regions;  // ascending base
  bool truncated = false;
  std::uint64_t nextAddress = 0;
  friend bool operator==(const RegionReport&, const RegionReport&) = default;
};

/// The outcome of reading `requestedSize` bytes at `address`.
struct ReadResult {
  std::uint64_t address = 0;
  std::uint64_t requestedSize = 0;
  std::uint64_t bytesRead = 0;
  std::string dataHex;  // two lower-case digits per byte read
  bool complete = false;
  std::optional<Error> error;  // what stopped the read early
  friend bool operator==(const ReadResult&, const ReadResult&) = default;
};

/// One stretch of a requested range and whether it was read whole.
struct Coverage {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool complete = false;
  std::optional<Error> error;
  friend bool operator==(const Coverage&, const Coverage&) = default;
};

/// Reason of a region object that gives one field under both its keys.
inline constexpr std::string_view duplicate_field_prefix = "duplicate field `";

/// The region codec: the engine's record plus the two key aliases of the
/// object form. Small and copyable, so nesting codecs hold it by value.
class RegionCodec {
 public:
  using value_type = Region;
  explicit RegionCodec(const json::Record<Region>& fields) : fields_(&fields) {}
  std::string_view expected() const { return fields_->expected(); }
  json::ReadStatus read(json::Value&& v, Region& out, json::ReadContext ctx) const;
  json::Value write(const Region& v, json::WriteFailure& failure) const {
    return fields_->write(v, failure);
  }
  json::Value sample() const { return fields_->sample(); }
  std::optional<json::Refusal> refusal() const { return fields_->refusal(); }

 private:
  const json::Record<Region>* fields_;
};

/// The region fields without the aliases (writing, the array form).
const json::Record<Region>& region_fields_record();
const RegionCodec& region_codec();
const json::Record<RegionReport>& region_report_record();
const json::Record<ReadResult>& read_result_record();
const json::Record<Coverage>& coverage_record();

json::Value regions_to_json(const std::vector<Region>& regions);
json::ReadResult<Region> region_from_json(json::Value value);
json::ReadResult<std::vector<Region>> regions_from_json(json::Value value);
json::Value region_report_to_json(const RegionReport& report);
json::ReadResult<RegionReport> region_report_from_json(json::Value value);

json::Value read_result_to_json(const ReadResult& result);
json::ReadResult<ReadResult> read_result_from_json(json::Value value);
json::Value read_results_to_json(const std::vector<ReadResult>& results);
json::ReadResult<std::vector<ReadResult>> read_results_from_json(json::Value value);

/// Objects with all four members, `error` null when there is none.
json::Value coverage_list_to_json(const std::vector<Coverage>& coverage);
json::ReadResult<std::vector<Coverage>> coverage_list_from_json(json::Value value);

}  // namespace kelbrin::runtime
