// Searching the known bytes of an analysis input's sections for a byte
// pattern or a text, with bounded hits and a report of what was known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/coverage.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::analysis {

/// Hits one search may return: bounds the result; one more match only
/// marks the result truncated.
inline constexpr std::uint64_t max_content_hits = 1'000'000;

namespace content_error {
inline constexpr std::string_view argument_invalid = "ANALYSIS_ARGUMENT_INVALID";
inline constexpr std::string_view argument_message =
    "exactly one text/pattern and bounded maxHits required";
inline constexpr std::string_view encoding_invalid = "ENCODING_INVALID";
inline constexpr std::string_view encoding_message = "utf8 or utf16le required";
inline constexpr std::string_view section_not_captured = "SECTION_NOT_CAPTURED";
inline constexpr std::string_view section_message = "selected section unavailable";
}  // namespace content_error

inline constexpr std::string_view encoding_utf8 = "utf8";
inline constexpr std::string_view encoding_utf16le = "utf16le";

struct ContentSearchRequest {
  std::optional<std::string> pattern;
  std::optional<std::string> text;
  std::optional<std::string> encoding;  // absent: "utf8"
  std::optional<std::string> section;   // absent: every section
  std::uint64_t max_hits = 0;
};

struct ContentHit {
  std::string section;
  std::uint32_t rva = 0;
  std::uint32_t offset = 0;  // from the section's RVA
  friend bool operator==(const ContentHit&, const ContentHit&) = default;
};

struct ContentSearchResult {
  BuildIdentity identity;
  ModuleIdentity module_identity;
  std::vector<AnalysisSource> sources;
  std::vector<InputFileIdentity> input_closure;
  std::vector<ContentHit> hits;  // scan order
  bool truncated = false;
  CoverageReport coverage;
};

/// Every match in the known ranges of the selected sections, overlapping
/// matches included, in section, range and position order; stops at the
/// first match beyond `max_hits` and marks the result truncated.
Result<ContentSearchResult> search_content(const AnalysisImage& input,
                                           const ContentSearchRequest& request);

namespace json_records {
/// {section, rva, offset}.
const json::Record<ContentHit>& content_hit_record();
/// The search result: identity, sources, hits, truncated, coverage.
const json::Record<ContentSearchResult>& content_search_result_record();
}  // namespace json_records

/// The search result; JSON_INVALID "path contains invalid UTF-8
/// characters" for an input-closure path without a UTF-8 form.
Result<json::Value> content_search_result_to_value(const ContentSearchResult& result);

}  // namespace kelbrin::analysis
