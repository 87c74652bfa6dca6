#include "analysis/content_search.h"

#include <algorithm>
#include <span>

#include "analysis/byte_pattern.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/streamed_record.h"

namespace kelbrin::analysis {
namespace {

/// Bytes of a range that every pattern's scan goes over before the next
/// stretch is read: several patterns then read the bytes from the cache,
/// one pass over memory however many there are.
constexpr std::size_t scan_stretch_bytes = 262144;

Error argument_failure() {
  return new_error(content_error::argument_invalid, std::string(content_error::argument_message));
}

// The compiled patterns of the request, in its order.
Result<std::vector<BytePattern>> request_patterns(const ContentSearchRequest& request) {
  if (request.max_hits == 0 || request.max_hits > max_content_hits ||
      !request.patterns.empty() == request.text.has_value()) {
    return fail(argument_failure());
  }
  std::vector<BytePattern> patterns;
  if (!request.patterns.empty()) {
    if (request.patterns.size() > max_search_patterns) {
      return fail(error_with_details(
          new_error(content_error::pattern_count_limit, std::string(content_error::pattern_count_message)),
          json::make_object(
              {{"limit", json::Value(std::uint64_t{max_search_patterns})},
               {"given", json::Value(std::uint64_t{request.patterns.size()})},
               {"nextAction", json::Value("search at most " + std::to_string(max_search_patterns) +
                                          " patterns at a time: split the --pattern options over several "
                                          "analyze search commands")}})));
    }
    for (const std::string& text : request.patterns) {
      KELBRIN_TRY(BytePattern pattern, compile_pattern(text));
      for (std::size_t k = 0; k < patterns.size(); ++k) {
        if (patterns[k].entries() != pattern.entries()) continue;
        return fail(error_with_details(
            new_error(content_error::pattern_duplicate, std::string(content_error::pattern_duplicate_message)),
            json::make_object({{"pattern", json::Value(text)},
                               {"same", json::Value(request.patterns[k])},
                               {"nextAction", json::Value("give each --pattern once")}})));
      }
      patterns.push_back(std::move(pattern));
    }
    return patterns;
  }
  if (request.text->empty()) {
    return fail(pattern_error::pattern_invalid, std::string(pattern_error::empty_text));
  }
  const std::string_view encoding =
      request.encoding ? std::string_view(*request.encoding) : encoding_utf8;
  if (encoding == encoding_utf8) {
    patterns.emplace_back(utf8_pattern_bytes(*request.text));
  } else if (encoding == encoding_utf16le) {
    patterns.emplace_back(utf16le_pattern_bytes(*request.text));
  } else {
    return fail(content_error::encoding_invalid, std::string(content_error::encoding_message));
  }
  return patterns;
}

std::uint32_t clamp_end(std::uint64_t end) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(end, 0xFFFFFFFFull));
}

// The hits of one pattern as they are found.
struct Found {
  std::vector<ContentHit> hits;
  bool truncated = false;
};

}  // namespace

namespace {

std::vector<ContentMatches::Section> section_layout(const AnalysisImage& input) {
  std::vector<ContentMatches::Section> layout;
  for (const AnalysisSection& section : input.sections) {
    layout.push_back({section.name, section.rva, section.size, section.raw_offset, section.raw_size,
                      section.known_ranges, section.bytes_viewed() ? section.bytes().data() : nullptr});
  }
  return layout;
}

// The selected sections, in order.
Result<std::vector<const AnalysisSection*>> selected_sections(const AnalysisImage& input,
                                                             const ContentSearchRequest& request) {
  std::vector<const AnalysisSection*> selected;
  for (const AnalysisSection& section : input.sections) {
    if (!request.section || section.name == *request.section) selected.push_back(&section);
  }
  if (selected.empty()) {
    return fail(content_error::section_not_captured, std::string(content_error::section_message));
  }
  return selected;
}

}  // namespace

Result<ContentMatches> find_content(const AnalysisImage& input, const ContentSearchRequest& request) {
  KELBRIN_TRY(const std::vector<BytePattern> patterns, request_patterns(request));
  KELBRIN_TRY(const std::vector<const AnalysisSection*> selected, selected_sections(input, request));

  std::vector<Found> found(patterns.size());
  SearchBudget budget;
  std::vector<PatternScan> scans;
  scans.reserve(patterns.size());
  std::vector<std::size_t> open;  // the patterns of `scans` still looking
  std::uint64_t answered = 0;     // hits of all patterns
  for (const AnalysisSection* section : selected) {
    const std::span<const std::uint8_t> bytes = section->bytes();
    for (const RvaRange& range : section->known_ranges) {
      // Known ranges lie inside their section; a range that does not is
      // cut to the section rather than trusted.
      const std::uint64_t start = std::max<std::uint64_t>(range.start, section->rva);
      const std::uint64_t end = std::min<std::uint64_t>(range.end, section->rva + bytes.size());
      if (end <= start) continue;
      const std::span<const std::uint8_t> window = bytes.subspan(
          static_cast<std::size_t>(start - section->rva), static_cast<std::size_t>(end - start));
      scans.clear();
      open.clear();
      std::optional<PatternScan::ByteCounts> counts;
      for (std::size_t k = 0; k < patterns.size(); ++k) {
        if (found[k].truncated || window.size() < patterns[k].size()) continue;
        if (!counts) counts = PatternScan::sample(window);
        scans.emplace_back(patterns[k], window, budget, *counts);
        open.push_back(k);
      }
      // Stretch by stretch, every pattern over each before the next.
      for (std::size_t stretch = 0; stretch < window.size() && !open.empty(); stretch += scan_stretch_bytes) {
        const std::size_t stretch_end = std::min(window.size() - stretch, scan_stretch_bytes) + stretch;
        for (std::size_t s = 0; s < scans.size(); ++s) {
          Found& mine = found[open[s]];
          while (!mine.truncated) {
            KELBRIN_TRY(const std::optional<std::size_t> at, scans[s].next(stretch_end));
            if (!at) break;
            if (mine.hits.size() == request.max_hits || answered == max_search_hits) {
              mine.truncated = true;
              break;
            }
            const auto rva = static_cast<std::uint32_t>(start + *at);
            mine.hits.push_back({section->name, rva, rva - section->rva});
            ++answered;
          }
        }
        if (std::ranges::all_of(open, [&](std::size_t k) { return found[k].truncated; })) open.clear();
      }
    }
  }

  ContentMatches matches;
  if (request.patterns.size() > 1) {
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      matches.truncated = matches.truncated || found[k].truncated;
      matches.patterns.push_back({request.patterns[k], std::move(found[k].hits), found[k].truncated});
    }
  } else {
    matches.hits = std::move(found.front().hits);
    matches.truncated = found.front().truncated;
  }
  matches.sections = section_layout(input);
  return matches;
}

Result<ContentSearchResult> search_content(const AnalysisImage& input, const ContentSearchRequest& request,
                                           ContentMatches found) {
  // The same layout over the same bytes: a section viewing the very bytes
  // proves they are the ones the matches were found in.
  const bool same_bytes = std::ranges::any_of(found.sections, [](const auto& s) { return s.viewed != nullptr; });
  if (!same_bytes || found.sections != section_layout(input)) {
    KELBRIN_TRY(found, find_content(input, request));
  }
  KELBRIN_TRY(const std::vector<const AnalysisSection*> selected, selected_sections(input, request));
  ContentSearchResult result;
  result.hits = std::move(found.hits);
  result.truncated = found.truncated;
  result.patterns = std::move(found.patterns);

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

Result<ContentSearchResult> search_content(const AnalysisImage& input,
                                           const ContentSearchRequest& request) {
  KELBRIN_TRY(ContentMatches found, find_content(input, request));
  return search_content(input, request, std::move(found));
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

const json::Record<PatternHits>& pattern_hits_record() {
  using namespace json;
  static const auto r = record<PatternHits>(
      "PatternHits", unknown_keys::skip, field("pattern", &PatternHits::pattern, codec::text),
      field("hits", &PatternHits::hits, codec::list(content_hit_record())),
      field("truncated", &PatternHits::truncated, codec::boolean));
  return r;
}

const json::Record<ContentSearchResult>& patterns_search_result_record() {
  using namespace json;
  using R = ContentSearchResult;
  static const auto r =
      record<R>("PatternsSearchResult", unknown_keys::skip,
                field("identity", &R::identity, build_identity_record()),
                field("moduleIdentity", &R::module_identity, module_name_sha_record()),
                field("sources", &R::sources, codec::list(analysis_source_record())),
                field("inputClosure", &R::input_closure, codec::list(input_file_identity_record())),
                field("patterns", &R::patterns, codec::list(pattern_hits_record())),
                field("truncated", &R::truncated, codec::boolean),
                field("coverage", &R::coverage, coverage_report_record()));
  return r;
}

}  // namespace json_records

Result<json::Value> content_search_result_to_value(const ContentSearchResult& result) {
  auto value = json::write_checked(result.patterns.empty() ? json_records::content_search_result_record()
                                                           : json_records::patterns_search_result_record(),
                                   result);
  if (!value) return fail(json::error_from_json(value.error()));
  return std::move(*value);
}

namespace {

// The hits as a JSON array, handed on a chunk at a time between hits.
void write_hits_text(const std::vector<ContentHit>& hits, json::StoreTextWriter& w, json::WriteFailure& failure) {
  w.open_array();
  bool first = true;
  for (const ContentHit& hit : hits) {
    w.begin_element(first);
    json::codec_write_text(json::codec_of(json_records::content_hit_record()), hit, w, failure);
    w.flush_when_full();
  }
  w.close_array();
}

// One pattern's {pattern, hits, truncated}, members in the writer's order.
void write_pattern_hits_text(const PatternHits& entry, json::StoreTextWriter& w, json::WriteFailure& failure) {
  w.open_object();
  json::MemberState state = json::MemberState::first;
  const auto hits = [&] {
    w.begin_member(state, "hits");
    write_hits_text(entry.hits, w, failure);
  };
  if (w.key_order()) hits();
  w.begin_member(state, "pattern");
  w.write_string(entry.pattern);
  if (!w.key_order()) hits();
  w.begin_member(state, "truncated");
  w.write_bool(entry.truncated);
  w.close_object();
}

}  // namespace

Result<void> stream_content_search_result(const ContentSearchResult& result, const json::Object& more,
                                          const json::TextForm& form, json::TextSink& sink) {
  std::vector<json::CallerMember> members;
  members.reserve(more.size() + 1);
  if (result.patterns.empty()) {
    members.push_back({"hits", [&](json::StoreTextWriter& w, json::MemberState& state, json::WriteFailure& failure) {
                         w.begin_member(state, "hits");
                         write_hits_text(result.hits, w, failure);
                         return true;
                       }});
  } else {
    members.push_back({"patterns", [&](json::StoreTextWriter& w, json::MemberState& state, json::WriteFailure& failure) {
                         w.begin_member(state, "patterns");
                         w.open_array();
                         bool first = true;
                         for (const PatternHits& entry : result.patterns) {
                           w.begin_element(first);
                           write_pattern_hits_text(entry, w, failure);
                         }
                         w.close_array();
                         return true;
                       }});
  }
  for (const json::Member& m : more) {
    members.push_back({m.key, [&m](json::StoreTextWriter& w, json::MemberState& state, json::WriteFailure&) {
                         w.begin_member(state, m.key);
                         w.write_value(m.value);
                         return true;
                       }});
  }
  const auto& record = result.patterns.empty() ? json_records::content_search_result_record()
                                               : json_records::patterns_search_result_record();
  auto refused = json::stream_record_text(record, result, form, sink, members, search_text_chunk_bytes);
  if (refused) return fail(json::error_from_json(*refused));
  return {};
}

}  // namespace kelbrin::analysis
