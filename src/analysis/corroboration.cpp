#include "analysis/corroboration.h"

#include <algorithm>
#include <limits>

#include "analysis/address_conversion.h"
#include "analysis/coverage.h"
#include "core/hex.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/record_union.h"
#include "json/writer.h"

namespace kelbrin::analysis {
namespace {

constexpr std::uint32_t dir64_slot_bytes = 8;

std::string signed_decimal(__int128 value) {
  const bool negative = value < 0;
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                         : static_cast<unsigned __int128>(value);
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits.push_back('-');
  std::ranges::reverse(digits);
  return digits;
}

json::Value range_details(std::uint32_t start, std::uint32_t end) {
  return json::make_object({{"start", start}, {"end", end}});
}

// Rebases every DIR64 slot wholly inside [p, q) in `working` (which holds
// the disk bytes of that span); a slot cut by the span's edge is an error.
Result<void> rebase_span(const AnalysisImage& disk, std::uint32_t p, std::uint32_t q,
                         __int128 delta, Bytes& working,
                         std::vector<std::string>& transformations) {
  const auto low = static_cast<std::uint64_t>(static_cast<unsigned __int128>(delta));
  const std::string delta_text = " delta=" + signed_decimal(delta);
  for (const std::uint32_t x : disk.relocation_slots) {
    const std::uint64_t full_end = std::uint64_t{x} + dir64_slot_bytes;
    const auto x_end = static_cast<std::uint32_t>(std::min<std::uint64_t>(full_end, 0xFFFFFFFFull));
    if (x >= q || x_end <= p) continue;
    if (x < p || full_end > q) {
      return fail(
          error_with_details(new_error(error_code::relocation_window_partial,
                                       "DIR64 relocation straddles exact window or coverage gap"),
                             json::make_object({
                                 {"relocationRva", x},
                                 {"comparisonSpan", range_details(p, q)},
                                 {"requiredWindow", range_details(x, x_end)},
                                 {"nextAction",
                                  "expand the comparison window to include the full DIR64 slot and "
                                  "supply all of its runtime bytes"},
                             })));
    }
    const std::size_t at = x - p;
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < dir64_slot_bytes; ++i)
      value |= std::uint64_t{working[at + i]} << (8 * i);
    value += low;
    for (std::size_t i = 0; i < dir64_slot_bytes; ++i)
      working[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    transformations.push_back("DIR64:" + json::hex_address(x) + delta_text);
  }
  return {};
}

void append_hex_bytes(const Bytes& bytes, std::string& out) {
  append_hex(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct Budget {
  std::uint64_t compared_bytes = 0;
  std::uint64_t difference_runs = 0;
};

Result<ComparisonWindow> compare_window(const AnalysisImage& disk, const AnalysisImage& runtime,
                                        const RvaRange& window, const LoadRule& rule,
                                        __int128 delta, Budget& budget) {
  if (window.end <= window.start) return fail(error_code::range_invalid, "empty or reversed range");
  if (window.end - window.start > max_corroboration_window_bytes) {
    return fail(error_code::corroboration_limit, "window exceeds 1 MiB");
  }
  ComparisonWindow out;
  out.range = window;
  const CoverageReport disk_coverage = input_coverage(disk, {window});
  const CoverageReport runtime_coverage = input_coverage(runtime, {window});
  const CoverageReport both = intersect_ranges(
      {window}, window_known_intersections(disk_coverage.examined, runtime_coverage.examined));
  out.compared = both.examined;
  out.gaps = both.gaps;

  std::vector<RvaRange> runs;  // differing runs, merged as they are found
  for (const RvaRange& span : out.compared) {
    const std::uint32_t length = span.end - span.start;
    budget.compared_bytes += length;
    if (budget.compared_bytes > max_corroboration_compared_bytes) {
      return fail(error_code::corroboration_budget, "compared bytes exceed 64 MiB");
    }
    KELBRIN_TRY(const Bytes disk_bytes, read_rva_range(disk, span.start, length));
    KELBRIN_TRY(const Bytes runtime_bytes, read_rva_range(runtime, span.start, length));
    Bytes working = disk_bytes;
    if (std::holds_alternative<Dir64Rule>(rule)) {
      if (!disk.image_base) {
        return fail(error_code::image_base_missing, "DIR64 requires disk PE image base");
      }
      KELBRIN_CHECK(rebase_span(disk, span.start, span.end, delta, working, out.transformations));
    }
    for (std::uint32_t i = 0; i < length; ++i) {
      if (working[i] == runtime_bytes[i]) continue;
      const std::uint32_t rva = span.start + i;
      if (!runs.empty() && runs.back().end == rva) {
        runs.back().end = rva + 1;
        continue;
      }
      if (++budget.difference_runs > max_corroboration_difference_runs) {
        return fail(error_code::corroboration_budget, "difference runs exceed 100000");
      }
      runs.push_back({rva, rva + 1});
    }
    append_hex_bytes(disk_bytes, out.disk_bytes);
    append_hex_bytes(runtime_bytes, out.runtime_bytes);
  }
  out.gap_details = collect_gap_details_in_window(runtime.sections, window);
  out.equal = out.gaps.empty() && runs.empty();
  out.differences = normalize_ranges(std::move(runs));
  return out;
}

}  // namespace

std::optional<json::Value> gap_details_in_window(const AnalysisSection& section,
                                                 const RvaRange& window, const json::Value& entry) {
  const auto member = [&](std::string_view key) -> std::uint64_t {
    const json::Value* v = entry.find(key);
    return v && v->is_u64() ? v->as_u64() : 0;
  };
  const std::uint64_t offset = member("offset");
  const std::uint64_t length = member("size");
  const std::uint64_t s = std::uint64_t{section.rva} + offset;  // wraps modulo 2^64
  if (!(s < window.end && window.start < s + length)) return std::nullopt;
  return json::make_object(
      {{"gap", entry}, {"section", section.name}, {"sectionRva", section.rva}});
}

std::vector<json::Value> collect_gap_details_in_window(const std::vector<AnalysisSection>& sections,
                                                       const RvaRange& window) {
  std::vector<json::Value> out;
  for (const AnalysisSection& section : sections) {
    const std::uint32_t end = section.rva + section.size;  // 32-bit, wrapping
    if (!(section.rva < window.end && window.start < end)) continue;
    for (const json::Value& entry : section.gap_metadata) {
      if (auto detail = gap_details_in_window(section, window, entry))
        out.push_back(std::move(*detail));
    }
  }
  return out;
}

Result<Corroboration> corroborate_windows(InputFileSystem& files, const AnalysisImage& disk,
                                          const AnalysisImage& runtime,
                                          const std::vector<RvaRange>& windows,
                                          const LoadRule& rule, VerifiedDigests* verified) {
  KELBRIN_CHECK(recheck_input_hashes(files, disk, verified));
  KELBRIN_CHECK(recheck_input_hashes(files, runtime, verified));
  if (disk.identity != runtime.identity || disk.module_identity != runtime.module_identity) {
    return fail(error_code::input_identity_mismatch,
                "disk and runtime must identify the same build and exact module");
  }
  if (!all_sources_disk(disk.sources) || !all_sources_runtime(runtime.sources)) {
    return fail(error_code::input_address_space,
                "explicit separate disk and runtime views required");
  }
  if (windows.empty() || windows.size() > max_corroboration_windows) {
    return fail(error_code::corroboration_limit, "1..100000 exact windows required");
  }
  __int128 delta = 0;
  if (const auto* dir64 = std::get_if<Dir64Rule>(&rule)) {
    delta = static_cast<__int128>(dir64->runtime_base) -
            static_cast<__int128>(disk.image_base.value_or(0));
  }
  Corroboration record;
  record.identity = disk.identity;
  record.module_identity = disk.module_identity;
  record.disk_sources = disk.sources;
  record.runtime_sources = runtime.sources;
  record.rule = rule;
  record.windows.reserve(windows.size());
  Budget budget;
  for (const RvaRange& window : windows) {
    KELBRIN_TRY(ComparisonWindow compared,
                compare_window(disk, runtime, window, rule, delta, budget));
    record.windows.push_back(std::move(compared));
  }
  return record;
}

namespace json_records {

const json::TaggedUnion<LoadRule>& load_rule_union() {
  using namespace json;
  static const auto u = tagged_union<LoadRule>(
      "LoadRule", unit_case<ExactRule>("exact", "Exact"),
      variant_case<Dir64Rule>("dir64", "Dir64", unknown_keys::refuse,
                              field("runtimeBase", &Dir64Rule::runtime_base, codec::u64)));
  return u;
}

const json::Record<ComparisonWindow>& comparison_window_record() {
  using namespace json;
  static const auto ranges = codec::list(rva_range_record());
  static const auto r = record<ComparisonWindow>(
      "ComparisonWindow", unknown_keys::skip,
      field("range", &ComparisonWindow::range, rva_range_record()),
      field("compared", &ComparisonWindow::compared, ranges),
      field("gaps", &ComparisonWindow::gaps, ranges),
      field("gapDetails", &ComparisonWindow::gap_details, codec::list(codec::any_value)),
      field("differences", &ComparisonWindow::differences, ranges),
      field("transformations", &ComparisonWindow::transformations, codec::list(codec::text)),
      field("diskBytes", &ComparisonWindow::disk_bytes, codec::text),
      field("runtimeBytes", &ComparisonWindow::runtime_bytes, codec::text),
      field("equal", &ComparisonWindow::equal, codec::boolean));
  return r;
}

const json::Record<Corroboration>& corroboration_record() {
  using namespace json;
  static const auto sources = codec::list(analysis_source_record());
  static const auto r = record<Corroboration>(
      "Corroboration", unknown_keys::skip, field("schema", &Corroboration::schema, codec::text),
      field("identity", &Corroboration::identity, build_identity_record()),
      field("moduleIdentity", &Corroboration::module_identity, module_name_sha_record()),
      field("diskSources", &Corroboration::disk_sources, sources),
      field("runtimeSources", &Corroboration::runtime_sources, sources),
      field("rule", &Corroboration::rule, load_rule_union()),
      field("windows", &Corroboration::windows, codec::list(comparison_window_record())),
      field("independentSources", &Corroboration::independent_sources, codec::u64));
  return r;
}

}  // namespace json_records

json::Value load_rule_to_value(const LoadRule& rule) {
  return json::write(json_records::load_rule_union(), rule);
}

json::Value comparison_window_to_value(const ComparisonWindow& window) {
  return json::write(json_records::comparison_window_record(), window);
}

json::Value corroboration_to_value(const Corroboration& record) {
  return json::write(json_records::corroboration_record(), record);
}

}  // namespace kelbrin::analysis
