#include "recovery/recovery_coverage.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "analysis/coverage.h"
#include "core/sha256.h"
#include "core/unsigned_integer.h"
#include "json/record.h"
#include "json/writer.h"

namespace kelbrin::recovery {
namespace {

constexpr std::string_view observed_range_source = "observed-physical-input-coverage";

json::Value member_or_null(const json::Value& object, std::string_view name) {
  const json::Value* value = object.find(name);
  return value != nullptr ? *value : json::Value();
}

bool is_true(const json::Value* value) {
  return value != nullptr && value->is_bool() && value->as_bool();
}

// A bound read by the exact unsigned rules, or nothing.
std::optional<std::uint64_t> read_bound(const json::Value& range, std::string_view name) {
  const json::Value* bound = range.find(name);
  if (bound == nullptr) return std::nullopt;
  auto parsed = parse_unsigned(*bound);
  if (!parsed) return std::nullopt;
  return *parsed;
}

json::Value hex_or_null(const std::optional<std::uint64_t>& value) {
  return value ? json::hex_address_to_json(*value) : json::Value();
}

}  // namespace

std::vector<RvaRange> collect_step_coverage_ranges(const std::vector<const json::Value*>& steps,
                                                   std::string_view field) {
  std::vector<RvaRange> ranges;
  for (const json::Value* step : steps) {
    const json::Value* coverage = step->find("coverage");
    const json::Value* list = coverage != nullptr ? coverage->find(field) : nullptr;
    if (list == nullptr || !list->is_array()) continue;
    for (const json::Value& element : list->as_array()) {
      // Ranges that do not read as two unsigned 32-bit numbers are skipped.
      if (auto range = json::read(json::rva_range_record(), element)) ranges.push_back(*range);
    }
  }
  return analysis::normalize_ranges(std::move(ranges));
}

json::Value range_statistics(const json::Value& ranges) {
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> last_end;
  if (ranges.is_array()) {
    count = ranges.as_array().size();
    for (const json::Value& element : ranges.as_array()) {
      const auto start = read_bound(element, "start");
      const auto end = read_bound(element, "end");
      if (!start || !end) continue;
      if (*end > *start) {
        const std::uint64_t length = *end - *start;
        bytes = length > std::numeric_limits<std::uint64_t>::max() - bytes
                    ? std::numeric_limits<std::uint64_t>::max()
                    : bytes + length;
      }
      first = first ? std::min(*first, *start) : *start;
      last_end = last_end ? std::max(*last_end, *end) : *end;
    }
  }
  json::Object summary;
  summary.set("rangeCount", json::Value(count));
  summary.set("bytes", json::Value(std::to_string(bytes)));
  summary.set("firstRva", hex_or_null(first));
  summary.set("endRva", hex_or_null(last_end));
  summary.set("sha256", json::Value(sha256_hex(json::canonical_json(ranges))));
  return json::Value(std::move(summary));
}

json::Value exact_ranges(const json::Value& ranges) {
  json::Array out;
  if (!ranges.is_array()) return json::Value(std::move(out));
  out.reserve(ranges.as_array().size());
  for (const json::Value& element : ranges.as_array()) {
    json::Object range;
    range.set("start", hex_or_null(read_bound(element, "start")));
    range.set("end", hex_or_null(read_bound(element, "end")));
    out.emplace_back(std::move(range));
  }
  return json::Value(std::move(out));
}

bool is_incomplete_coverage_step(const json::Value& step) {
  if (!step.is_object()) return false;
  const json::Value* coverage = step.find("coverage");
  const json::Value* gaps = coverage != nullptr ? coverage->find("gaps") : nullptr;
  const bool has_gaps = gaps != nullptr && gaps->is_array() && !gaps->as_array().empty();
  if (!has_gaps && !is_true(step.find("truncated"))) return false;
  const json::Value* source = step.find("rangeSource");
  const json::Value* ranges = step.find("ranges");
  const bool step_scoped =
      source != nullptr && source->is_string() && source->as_string().starts_with("step:");
  const bool has_ranges = ranges != nullptr && ranges->is_array() && !ranges->as_array().empty();
  return !step_scoped || has_ranges;
}

std::optional<json::Value> observed_coverage(const json::Value& steps) {
  if (!steps.is_array()) return std::nullopt;
  std::vector<const json::Value*> qualifying;
  for (const json::Value& step : steps.as_array()) {
    if (is_incomplete_coverage_step(step)) qualifying.push_back(&step);
  }
  if (qualifying.empty()) return std::nullopt;
  bool scope_complete = true;
  bool validation_complete = true;
  bool truncated = false;
  for (const json::Value* step : qualifying) {
    const json::Value* coverage = step->find("coverage");
    scope_complete =
        scope_complete && coverage != nullptr && is_true(coverage->find("scopeComplete"));
    validation_complete = validation_complete && coverage != nullptr &&
                          is_true(coverage->find("candidateValidationComplete"));
    truncated = truncated || is_true(step->find("truncated"));
  }
  json::Object record;
  record.set("stepId", json::Value());
  record.set("rangeSource", json::Value(observed_range_source));
  record.set("domain", analysis::rva_ranges_to_value(
                           collect_step_coverage_ranges(qualifying, "requestedDomain")));
  record.set("gaps",
             analysis::rva_ranges_to_value(collect_step_coverage_ranges(qualifying, "gaps")));
  record.set("scopeComplete", json::Value(scope_complete));
  record.set("candidateValidationComplete", json::Value(validation_complete));
  record.set("truncated", json::Value(truncated));
  return json::Value(std::move(record));
}

json::Value compact_coverage(const json::Value& observed) {
  json::Object compact;
  for (std::string_view name :
       {"stepId", "rangeSource", "scopeComplete", "candidateValidationComplete", "truncated"}) {
    compact.set(std::string(name), member_or_null(observed, name));
  }
  compact.set("domain", range_statistics(member_or_null(observed, "domain")));
  compact.set("gaps", range_statistics(member_or_null(observed, "gaps")));
  return json::Value(std::move(compact));
}

json::Value exact_coverage(const json::Value& observed) {
  json::Object exact;
  exact.set("stepId", member_or_null(observed, "stepId"));
  exact.set("domain", exact_ranges(member_or_null(observed, "domain")));
  exact.set("gaps", exact_ranges(member_or_null(observed, "gaps")));
  return json::Value(std::move(exact));
}

}  // namespace kelbrin::recovery
