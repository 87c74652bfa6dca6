// Which requested RVAs of an analysis input are really known, and reads by
// RVA that refuse unknown bytes.
//
// Unknown bytes are stored as zeros and are never evidence: a read either
// returns every requested byte or nothing, with the gaps that blocked it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::analysis {

struct CoverageReport {
  std::vector<RvaRange> requested_domain;  // normalised request
  std::vector<RvaRange> examined;          // parts lying in known ranges
  std::vector<RvaRange> gaps;              // parts that do not
  bool scope_complete = true;
  bool candidate_validation_complete = true;
  std::vector<std::string> unavailable_sections;  // filled by callers that know names
  friend bool operator==(const CoverageReport&, const CoverageReport&) = default;
};

namespace error_code {
inline constexpr std::string_view range_invalid = "RANGE_INVALID";
inline constexpr std::string_view rva_coverage_unknown = "RVA_COVERAGE_UNKNOWN";
}  // namespace error_code

/// Sorted by start, empty ranges dropped, overlapping or touching ranges merged.
std::vector<RvaRange> normalize_ranges(std::vector<RvaRange> ranges);

/// The requested ranges against the known ranges (neither need be normalised).
CoverageReport intersect_ranges(std::vector<RvaRange> requested, std::vector<RvaRange> known);

/// The requested ranges against the known ranges of every section of the input.
CoverageReport input_coverage(const AnalysisImage& input, std::vector<RvaRange> requested);

/// Exactly `length` bytes at `start`, or RANGE_INVALID "range overflow"
/// (start + length past 0xFFFFFFFF), or RVA_COVERAGE_UNKNOWN with the
/// coverage report as details when any requested byte is unknown.
Result<Bytes> read_rva_range(const AnalysisImage& input, std::uint32_t start, std::uint32_t length);

/// The same bytes without a copy where one section holds them all: `bytes`
/// views that section (valid while the input is), else `copy`.
struct RvaBytes {
  Bytes copy;
  std::span<const std::uint8_t> bytes;
};
/// Fails as read_rva_range.
Result<RvaBytes> view_rva_range(const AnalysisImage& input, std::uint32_t start,
                                std::uint32_t length);

/// Every non-empty pairwise intersection, A-major order, not normalised.
std::vector<RvaRange> window_known_intersections(const std::vector<RvaRange>& a,
                                                 const std::vector<RvaRange>& b);

namespace json_records {
/// The six-key coverage form (catalog definition `analysis_coverage`).
const json::Record<CoverageReport>& coverage_report_record();
}  // namespace json_records

/// {"start", "end"} as JSON numbers.
json::Value rva_range_to_value(const RvaRange& range);
/// Array of {"start", "end"} objects, in order.
json::Value rva_ranges_to_value(const std::vector<RvaRange>& ranges);
/// The six-key JSON form of a coverage report.
json::Value coverage_report_to_value(const CoverageReport& report);

}  // namespace kelbrin::analysis
