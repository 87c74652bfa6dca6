#include "analysis/coverage.h"

#include <algorithm>

#include "analysis/passed_bytes.h"
#include "json/record.h"
#include "json/record_codecs.h"

namespace kelbrin::analysis {

std::vector<RvaRange> normalize_ranges(std::vector<RvaRange> ranges) {
  std::ranges::stable_sort(ranges, {}, &RvaRange::start);
  std::vector<RvaRange> out;
  out.reserve(ranges.size());
  for (const RvaRange& r : ranges) {
    if (r.end <= r.start) continue;
    if (!out.empty() && r.start <= out.back().end) {
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

CoverageReport intersect_ranges(std::vector<RvaRange> requested, std::vector<RvaRange> known) {
  CoverageReport report;
  report.requested_domain = normalize_ranges(std::move(requested));
  const std::vector<RvaRange> known_ranges = normalize_ranges(std::move(known));
  for (const RvaRange& want : report.requested_domain) {
    std::uint32_t cursor = want.start;
    for (const RvaRange& have : known_ranges) {
      const std::uint32_t a = std::max(want.start, have.start);
      const std::uint32_t b = std::min(have.end, want.end);
      if (a >= b) continue;
      if (cursor < a) report.gaps.push_back({cursor, a});
      report.examined.push_back({a, b});
      cursor = std::max(cursor, b);
    }
    if (cursor < want.end) report.gaps.push_back({cursor, want.end});
  }
  report.scope_complete = report.gaps.empty();
  report.candidate_validation_complete = report.gaps.empty();
  return report;
}

CoverageReport input_coverage(const AnalysisImage& input, std::vector<RvaRange> requested) {
  std::vector<RvaRange> known;
  for (const AnalysisSection& section : input.sections) {
    known.insert(known.end(), section.known_ranges.begin(), section.known_ranges.end());
  }
  return intersect_ranges(std::move(requested), std::move(known));
}

Result<Bytes> read_rva_range(const AnalysisImage& input, std::uint32_t start,
                             std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{start} + length;
  if (end > 0xFFFFFFFFull) return fail(error_code::range_invalid, "range overflow");
  if (length == 0) return Bytes{};
  const CoverageReport coverage =
      input_coverage(input, {RvaRange{start, static_cast<std::uint32_t>(end)}});
  if (!coverage.scope_complete) {
    return fail(error_with_details(
        new_error(error_code::rva_coverage_unknown, "requested bytes include absent section/page"),
        coverage_report_to_value(coverage)));
  }
  Bytes out;
  out.reserve(length);
  std::uint64_t pos = start;
  while (pos < end) {
    const auto it = std::ranges::find_if(
        input.sections, [&](const AnalysisSection& s) { return s.rva <= pos && pos < s.end(); });
    // Known ranges lie inside their sections, so a covered byte has one.
    if (it == input.sections.end()) {
      return fail(error_code::rva_coverage_unknown, "requested bytes include absent section/page");
    }
    const std::uint64_t stop = std::min(it->end(), end);
    const std::span<const std::uint8_t> held = it->bytes();
    out.insert(out.end(), held.begin() + static_cast<std::ptrdiff_t>(pos - it->rva),
               held.begin() + static_cast<std::ptrdiff_t>(stop - it->rva));
    pos = stop;
  }
  return out;
}

Result<RvaBytes> view_rva_range(const AnalysisImage& input, std::uint32_t start,
                                std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{start} + length;
  for (const AnalysisSection& s : input.sections) {
    if (length == 0 || s.rva > start || end > s.end() || end - s.rva > s.bytes().size()) continue;
    if (!input_coverage(input, {RvaRange{start, static_cast<std::uint32_t>(end)}}).scope_complete) {
      break;  // read_rva_range says why
    }
    return RvaBytes{{}, s.bytes().subspan(start - s.rva, length)};
  }
  if (input.passed_bytes != nullptr) {
    if (const auto kept = input.passed_bytes->from(start); length != 0 && kept.size() >= length) {
      return RvaBytes{{}, kept.first(length)};
    }
  }
  RvaBytes out;
  KELBRIN_TRY(out.copy, read_rva_range(input, start, length));
  out.bytes = out.copy;
  return out;
}

std::vector<RvaRange> window_known_intersections(const std::vector<RvaRange>& a,
                                                 const std::vector<RvaRange>& b) {
  std::vector<RvaRange> out;
  for (const RvaRange& x : a) {
    for (const RvaRange& y : b) {
      const RvaRange r{std::max(x.start, y.start), std::min(x.end, y.end)};
      if (r.start < r.end) out.push_back(r);
    }
  }
  return out;
}

namespace json_records {

const json::Record<CoverageReport>& coverage_report_record() {
  using namespace json;
  static const auto ranges = codec::list(rva_range_record());
  static const auto r = record<CoverageReport>(
      "CoverageReport", unknown_keys::skip,
      field("requestedDomain", &CoverageReport::requested_domain, ranges),
      field("examined", &CoverageReport::examined, ranges),
      field("gaps", &CoverageReport::gaps, ranges),
      field("scopeComplete", &CoverageReport::scope_complete, codec::boolean),
      field("candidateValidationComplete", &CoverageReport::candidate_validation_complete,
            codec::boolean),
      field("unavailableSections", &CoverageReport::unavailable_sections,
            codec::list(codec::text)));
  return r;
}

}  // namespace json_records

json::Value rva_range_to_value(const RvaRange& range) {
  return json::write(json::rva_range_record(), range);
}

json::Value rva_ranges_to_value(const std::vector<RvaRange>& ranges) {
  return json::write(json::codec::list(json::rva_range_record()), ranges);
}

json::Value coverage_report_to_value(const CoverageReport& report) {
  return json::write(json_records::coverage_report_record(), report);
}

}  // namespace kelbrin::analysis
