#include "analysis/content_search.h"

#include <algorithm>
#include <span>

#include "analysis/byte_pattern.h"
#include "json/record.h"
#include "json/record_codecs.h"

namespace kelbrin::analysis {
namespace {

Result<BytePattern> request_pattern(const ContentSearchRequest& request) {
  if (request.max_hits == 0 || request.max_hits > max_content_hits ||
      request.pattern.has_value() == request.text.has_value()) {
    return fail(content_error::argument_invalid, std::string(content_error::argument_message));
  }
  if (request.pattern) return compile_pattern(*request.pattern);
  if (request.text->empty()) {
    return fail(pattern_error::pattern_invalid, std::string(pattern_error::empty_text));
  }
  const std::string_view encoding =
      request.encoding ? std::string_view(*request.encoding) : encoding_utf8;
  if (encoding == encoding_utf8) return BytePattern(utf8_pattern_bytes(*request.text));
  if (encoding == encoding_utf16le) return BytePattern(utf16le_pattern_bytes(*request.text));
  return fail(content_error::encoding_invalid, std::string(content_error::encoding_message));
}

std::uint32_t clamp_end(std::uint64_t end) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFull));
}

}  // namespace

Result<ContentSearchResult> search_content(const AnalysisImage& input,
                                           const ContentSearchRequest& request) {
  KELBRIN_TRY(const BytePattern pattern, request_pattern(request));
  std::vector<const AnalysisSection*> selected;
  for (const AnalysisSection& section : input.sections) {
    if (!request.section || section.name == *request.section) selected.push_back(&section);
  }
  if (selected.empty()) {
    return fail(content_error::section_not_captured, std::string(content_error::section_message));
  }

  ContentSearchResult result;
  SearchBudget budget;
  const std::size_t n = pattern.size();
  for (const AnalysisSection* section : selected) {
    if (result.truncated) break;
    const std::span<const std::uint8_t> bytes = section->bytes();
    for (const RvaRange& range : section->known_ranges) {
      if (result.truncated) break;
      // Known ranges lie inside their section; a range that does not is
      // cut to the section rather than trusted.
      const std::uint64_t start = std::max<std::uint64_t>(range.start, section->rva);
      const std::uint64_t end = std::min<std::uint64_t>(range.end, section->rva + bytes.size());
      if (end <= start || end - start < n) continue;
      const std::span<const std::uint8_t> window = bytes.subspan(
          static_cast<std::size_t>(start - section->rva), static_cast<std::size_t>(end - start));
      PatternScan scan(pattern, window, budget);
      while (true) {
        KELBRIN_TRY(const std::optional<std::size_t> at, scan.next());
        if (!at) break;
        if (result.hits.size() == request.max_hits) {
          result.truncated = true;
          break;
        }
        const auto rva = static_cast<std::uint32_t>(start + *at);
        result.hits.push_back({section->name, rva, rva - section->rva});
      }
    }
  }

  std::vector<RvaRange> domain;
  for (const AnalysisSection* section : selected) {
    domain.push_back({section->rva, clamp_end(section->end())});
  }
  result.coverage = input_coverage(input, std::move(domain));
  if (!input.section_table_complete) result.coverage.scope_complete = false;
  result.coverage.unavailable_sections = input.unavailable_sections;
  if (!input.unavailable_sections.empty()) result.coverage.scope_complete = false;
  if (result.truncated) result.coverage.candidate_validation_complete = false;

  copy_input_provenance(input, result);
  return result;
}

namespace json_records {

const json::Record<ContentHit>& content_hit_record() {
  using namespace json;
  static const auto r = record<ContentHit>(
      "PatternHit", unknown_keys::skip, field("section", &ContentHit::section, codec::text),
      field("rva", &ContentHit::rva, codec::u32), field("offset", &ContentHit::offset, codec::u32));
  return r;
}

const json::Record<ContentSearchResult>& content_search_result_record() {
  using namespace json;
  using R = ContentSearchResult;
  static const auto r =
      record<R>("PatternSearchResult", unknown_keys::skip,
                field("identity", &R::identity, build_identity_record()),
                field("moduleIdentity", &R::module_identity, module_name_sha_record()),
                field("sources", &R::sources, codec::list(analysis_source_record())),
                field("inputClosure", &R::input_closure, codec::list(input_file_identity_record())),
                field("hits", &R::hits, codec::list(content_hit_record())),
                field("truncated", &R::truncated, codec::boolean),
                field("coverage", &R::coverage, coverage_report_record()));
  return r;
}

}  // namespace json_records

Result<json::Value> content_search_result_to_value(const ContentSearchResult& result) {
  auto value = json::write_checked(json_records::content_search_result_record(), result);
  if (!value) return fail(json::error_from_json(value.error()));
  return std::move(*value);
}

}  // namespace kelbrin::analysis
