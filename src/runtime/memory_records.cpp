#include "runtime/memory_records.h"

#include <array>
#include <utility>

#include "json/identity_records.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime {

using json::field;
using json::presence;
using json::unknown_keys;
using json::write_rule;

namespace {

// The object keys of a region, aliases included, and the field each fills
// (an index into the declaration order of region_fields_record).
struct RegionKey {
  std::string_view key;
  std::size_t field;
};
constexpr std::array<RegionKey, 8> region_keys{{
    {"base", 0},
    {"baseAddress", 0},
    {"size", 1},
    {"regionSize", 1},
    {"state", 2},
    {"protect", 3},
    {"kind", 4},
    {"readable", 5},
}};

json::JsonError duplicate_field(std::string_view key) {
  std::string reason(duplicate_field_prefix);
  reason += key;
  reason += '`';
  return json::JsonError{std::move(reason), 0, 0};
}

}  // namespace

json::ReadStatus RegionCodec::read(json::Value&& v, Region& out, json::ReadContext ctx) const {
  if (!v.is_object()) return fields_->read(std::move(v), out, ctx);
  const auto fields = fields_->fields();
  std::uint64_t seen = 0;
  for (json::Member& member : v.as_object().mutable_members()) {
    const RegionKey* match = nullptr;
    for (const RegionKey& k : region_keys) {
      if (k.key == member.key) match = &k;
    }
    if (match == nullptr) continue;
    const std::uint64_t bit = std::uint64_t{1} << match->field;
    if (seen & bit) return std::unexpected(duplicate_field(fields[match->field]->key()));
    KELBRIN_READ_CHECK(fields[match->field]->read(&out, std::move(member.value), ctx));
    seen |= bit;
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (seen & (std::uint64_t{1} << i)) continue;
    if (fields[i]->required()) return std::unexpected(json::missing_field(fields[i]->key()));
    fields[i]->set_default(&out);
  }
  return {};
}

const json::Record<Region>& region_fields_record() {
  using namespace json::codec;
  static const auto r = json::record<Region>(
      "Region", unknown_keys::skip, field("base", &Region::base, codec::address),
      field("size", &Region::size, u64), field("state", &Region::state, u32, presence::defaulted),
      field("protect", &Region::protect, u32, presence::defaulted),
      field("kind", &Region::kind, u32, presence::defaulted),
      field("readable", &Region::readable, boolean));
  return r;
}

const RegionCodec& region_codec() {
  static const RegionCodec c(region_fields_record());
  return c;
}

const json::Record<RegionReport>& region_report_record() {
  using namespace json::codec;
  static const auto r = json::record<RegionReport>(
      "RegionReport", unknown_keys::skip, field("start", &RegionReport::start, codec::address),
      field("end", &RegionReport::end, codec::address),
      field("regions", &RegionReport::regions, list(region_codec())),
      field("truncated", &RegionReport::truncated, boolean),
      field("nextAddress", &RegionReport::nextAddress, codec::address));
  return r;
}

const json::Record<ReadResult>& read_result_record() {
  using namespace json::codec;
  static const auto r = json::record<ReadResult>(
      "ReadResult", unknown_keys::skip, field("address", &ReadResult::address, codec::address),
      field("requestedSize", &ReadResult::requestedSize, usize),
      field("bytesRead", &ReadResult::bytesRead, usize),
      field("dataHex", &ReadResult::dataHex, text),
      field("complete", &ReadResult::complete, boolean),
      field("error", &ReadResult::error, optional(json::error_record()),
            presence::defaulted_optional, write_rule::omit_if_absent));
  return r;
}

const json::Record<Coverage>& coverage_record() {
  using namespace json::codec;
  static const auto r = json::record<Coverage>(
      "Coverage", unknown_keys::skip, field("start", &Coverage::start, codec::address),
      field("end", &Coverage::end, codec::address), field("complete", &Coverage::complete, boolean),
      field("error", &Coverage::error, optional(json::error_record()), presence::defaulted_optional,
            write_rule::null_if_absent));
  return r;
}

json::Value regions_to_json(const std::vector<Region>& regions) {
  return json::write(json::codec::list(region_codec()), regions);
}

json::ReadResult<Region> region_from_json(json::Value value) {
  return json::read_value(region_codec(), std::move(value));
}

json::ReadResult<std::vector<Region>> regions_from_json(json::Value value) {
  return json::read_value(json::codec::list(region_codec()), std::move(value));
}

json::Value region_report_to_json(const RegionReport& report) {
  return json::write(region_report_record(), report);
}

json::ReadResult<RegionReport> region_report_from_json(json::Value value) {
  return json::read_value(region_report_record(), std::move(value));
}

json::Value read_result_to_json(const ReadResult& result) {
  return json::write(read_result_record(), result);
}

json::ReadResult<ReadResult> read_result_from_json(json::Value value) {
  return json::read_value(read_result_record(), std::move(value));
}

json::Value read_results_to_json(const std::vector<ReadResult>& results) {
  return json::write(json::codec::list(read_result_record()), results);
}

json::ReadResult<std::vector<ReadResult>> read_results_from_json(json::Value value) {
  return json::read_value(json::codec::list(read_result_record()), std::move(value));
}

json::Value coverage_list_to_json(const std::vector<Coverage>& coverage) {
  return json::write(json::codec::list(coverage_record()), coverage);
}

json::ReadResult<std::vector<Coverage>> coverage_list_from_json(json::Value value) {
  return json::read_value(json::codec::list(coverage_record()), std::move(value));
}

}  // namespace kelbrin::runtime
