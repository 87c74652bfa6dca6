#include "analysis/content_search.h"

#include <algorithm>
#include <span>

#include "analysis/byte_pattern.h"
#include "analysis/pe_image.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/streamed_record.h"

namespace kelbrin::analysis {

// The hits of one pattern as they are found (named outside this file's
// anonymous namespace: the search in passing holds them).
struct FoundHits {
  std::vector<ContentHit> hits;
  bool truncated = false;
};

namespace {

using Found = FoundHits;

/// Bytes of a range that every pattern's scan goes over before the next
/// stretch is read: several patterns then read the bytes from the cache,
/// one pass over memory however many there are.
constexpr std::size_t scan_stretch_bytes = 262144;

constexpr std::string_view passed_elsewhere_message = "the sections searched in passing are not the input's";
constexpr std::string_view passed_short_message = "the read ended before the sections searched in passing";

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


// The hits of each pattern, in the request's form: one pattern or text
// answered in `hits`, several each under its own entry.
ContentMatches matches_of(const ContentSearchRequest& request, std::vector<Found>& found) {
  ContentMatches matches;
  if (request.patterns.size() > 1) {
    for (std::size_t k = 0; k < found.size(); ++k) {
      matches.truncated = matches.truncated || found[k].truncated;
      matches.patterns.push_back({request.patterns[k], std::move(found[k].hits), found[k].truncated});
    }
  } else {
    matches.hits = std::move(found.front().hits);
    matches.truncated = found.front().truncated;
  }
  return matches;
}

// Takes the next match, or says why not: the pattern has all the hits it
// may have, or the search has (then it is truncated).
bool answer_hit(Found& mine, const ContentSearchRequest& request, std::uint64_t& answered, ContentHit hit) {
  if (mine.hits.size() == request.max_hits || answered == max_search_hits) {
    mine.truncated = true;
    return false;
  }
  mine.hits.push_back(std::move(hit));
  ++answered;
  return true;
}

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
            const auto rva = static_cast<std::uint32_t>(start + *at);
            if (!answer_hit(mine, request, answered, {section->name, rva, rva - section->rva})) break;
          }
        }
        if (std::ranges::all_of(open, [&](std::size_t k) { return found[k].truncated; })) open.clear();
      }
    }
  }

  ContentMatches matches = matches_of(request, found);
  matches.sections = section_layout(input);
  return matches;
}

Result<ContentSearchResult> search_content(const AnalysisImage& input, const ContentSearchRequest& request,
                                           ContentMatches found) {
  if (found.passed) {
    // Found as the read of the input's file passed its bytes: the input
    // parsed from that read places its sections alike.
    const auto placed = [](const ContentMatches::Section& a, const AnalysisSection& b) {
      return a.name == b.name && a.rva == b.rva && a.size == b.size && a.raw_offset == b.raw_offset &&
             a.raw_size == b.raw_size;
    };
    if (!std::ranges::equal(found.sections, input.sections, placed)) {
      return fail(::kelbrin::error_code::io_error, std::string(passed_elsewhere_message));
    }
  } else {
    // The same layout over the same bytes: a section viewing the very bytes
    // proves they are the ones the matches were found in.
    const bool same_bytes = std::ranges::any_of(found.sections, [](const auto& s) { return s.viewed != nullptr; });
    if (!same_bytes || found.sections != section_layout(input)) {
      KELBRIN_TRY(found, find_content(input, request));
    }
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
  if (found.passed) {
    std::vector<RvaRange> searched;
    for (const ContentMatches::Section& section : found.sections) {
      searched.insert(searched.end(), section.known_ranges.begin(), section.known_ranges.end());
    }
    result.coverage = intersect_ranges(std::move(domain), std::move(searched));
  } else {
    result.coverage = input_coverage(input, std::move(domain));
  }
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

namespace {

// Bytes a piece's byte counts are taken from before a section's scan
// trusts them: a section that starts with a few bytes of a piece takes
// the counts of its next piece.
constexpr std::size_t passing_sample_bytes = 65536;

// Every candidate of every pattern proved in full over `windows`: the most
// comparisons a search of them can spend, whatever its order.
std::uint64_t most_comparisons(const std::vector<BytePattern>& patterns,
                               const std::vector<std::uint32_t>& windows) {
  std::uint64_t most = 0;
  for (const BytePattern& pattern : patterns) {
    const auto concrete = static_cast<std::uint64_t>(
        std::ranges::count_if(pattern.entries(), [](const PatternEntry& e) { return !e.wildcard; }));
    for (const std::uint32_t size : windows) {
      // At most 2^28 starts times 2^20 + 1 comparisons: no overflow.
      if (size >= pattern.size()) most += (std::uint64_t{size} - pattern.size() + 1) * (1 + concrete);
    }
  }
  return most;
}

}  // namespace

struct PassingContentSearch::State {
  ContentSearchRequest request;
  bool planned = false;
  bool passing = false;  // the pieces are searched
  std::optional<Error> failure;
  std::vector<BytePattern> patterns;
  std::size_t longest = 0;  // bytes of the longest pattern
  std::vector<PeSectionPlacement> placed;
  std::optional<std::vector<platform::FileRange>> held;
  // The known ranges searched, in order, by their place in the file.
  struct Window {
    const PeSectionPlacement* section = nullptr;
    std::uint64_t file_begin = 0;
    std::uint32_t size = 0;
  };
  std::vector<Window> windows;

  std::uint64_t at = 0;     // file offset of the next piece
  std::size_t current = 0;  // the window searched
  std::vector<FoundHits> found;
  std::uint64_t answered = 0;
  SearchBudget budget;
  // Of the current window, by pattern: whether it is looked for there, the
  // first start not yet examined, and the starts found but not answered
  // (those of the stretches not yet complete).
  std::vector<char> open;
  std::vector<std::size_t> next;
  std::vector<std::vector<std::uint32_t>> pending;
  std::size_t stretch = 0;            // start of the stretch answered next
  std::vector<std::uint8_t> tail;     // the window's last bytes before the piece
  std::vector<std::uint8_t> joined;   // `tail`, then the piece's first bytes
  std::optional<PatternScan::ByteCounts> counts;
  std::size_t counted = 0;  // bytes `counts` were taken of

  void plan(std::span<const std::uint8_t> head);
  void search(std::span<const std::uint8_t> piece, std::size_t from);
  void collect(std::size_t k, std::span<const std::uint8_t> haystack, std::size_t origin);
  void answer(bool window_done);
};

void PassingContentSearch::State::plan(std::span<const std::uint8_t> head) {
  planned = true;
  Result<std::vector<BytePattern>> compiled = request_patterns(request);
  std::optional<std::vector<PeSectionPlacement>> placements = pe_section_placements(head);
  std::optional<std::vector<platform::FileRange>> ranges = parse_file_ranges(head);
  if (!compiled || !placements || !ranges) return;
  patterns = std::move(*compiled);
  placed = std::move(*placements);
  for (const BytePattern& pattern : patterns) longest = std::max(longest, pattern.size());
  if (longest > max_passing_pattern_bytes) return;
  std::vector<std::uint32_t> sizes;
  for (const PeSectionPlacement& section : placed) {
    if (request.section && section.name != *request.section) continue;
    const std::uint32_t supplied = std::min(section.size, section.raw_size);
    if (supplied == 0) continue;
    // In the file in their order, apart: each piece belongs to one.
    if (!windows.empty() && windows.back().file_begin + windows.back().size > section.raw_offset) return;
    windows.push_back({&section, section.raw_offset, supplied});
    sizes.push_back(supplied);
  }
  if (most_comparisons(patterns, sizes) > budget.limit) return;
  held = std::move(ranges);
  found.resize(patterns.size());
  open.resize(patterns.size());
  next.resize(patterns.size());
  pending.resize(patterns.size());
  passing = true;
}

PassingContentSearch::PassingContentSearch(ContentSearchRequest request) : state_(std::make_unique<State>()) {
  state_->request = std::move(request);
}

PassingContentSearch::~PassingContentSearch() = default;

std::optional<std::vector<platform::FileRange>> PassingContentSearch::held_ranges(
    std::span<const std::uint8_t> head) {
  if (!state_->planned) state_->plan(head);
  if (!state_->passing) return std::nullopt;
  return state_->held;
}

void PassingContentSearch::piece(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  // The first piece is the file's head.
  if (!s.planned) s.plan(bytes);
  const std::uint64_t begin = s.at;
  s.at += bytes.size();
  while (s.passing && s.current < s.windows.size()) {
    const State::Window& window = s.windows[s.current];
    const std::uint64_t end = window.file_begin + window.size;
    if (window.file_begin >= s.at) break;
    const std::uint64_t from = std::max(window.file_begin, begin);
    const std::uint64_t to = std::min(end, s.at);
    if (from < to) {
      s.search(bytes.subspan(static_cast<std::size_t>(from - begin), static_cast<std::size_t>(to - from)),
               static_cast<std::size_t>(from - window.file_begin));
    }
    if (end > s.at) break;
    s.answer(true);
    ++s.current;
  }
}

// Searches the window's bytes [from, from + piece.size()): the starts each
// pattern fits in with the bytes seen so far, those before `from` in the
// window's last bytes joined to the piece's first.
void PassingContentSearch::State::search(std::span<const std::uint8_t> piece, std::size_t from) {
  const Window& window = windows[current];
  if (from == 0) {
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      open[k] = !found[k].truncated && window.size >= patterns[k].size();
      next[k] = 0;
      pending[k].clear();
    }
    stretch = 0;
    tail.clear();
    counts.reset();
  }
  const std::size_t end = from + piece.size();
  if (!counts || (counted < passing_sample_bytes && piece.size() > counted)) {
    counts = PatternScan::sample(piece);
    counted = piece.size();
  }
  const std::size_t tail_from = from - tail.size();
  joined.clear();
  for (std::size_t k = 0; k < patterns.size() && failure == std::nullopt; ++k) {
    const std::size_t length = patterns[k].size();
    if (!open[k] || end < length || next[k] > end - length) continue;
    const std::size_t last = end - length;  // the last start that fits
    if (next[k] < from) {
      if (joined.empty()) {
        joined.assign(tail.begin(), tail.end());
        joined.insert(joined.end(), piece.begin(),
                      piece.begin() + static_cast<std::ptrdiff_t>(std::min(piece.size(), longest - 1)));
      }
      const std::size_t stop = std::min(last, from - 1);
      collect(k, std::span<const std::uint8_t>(joined).subspan(next[k] - tail_from, stop - next[k] + length),
              next[k]);
    }
    const std::size_t own = std::max(next[k], from);
    if (own <= last) collect(k, piece.subspan(own - from), own);
    next[k] = last + 1;
  }
  // The window's last bytes, for the piece after.
  const std::size_t keep = std::min(end, longest - 1);
  if (piece.size() >= keep) {
    tail.assign(piece.end() - static_cast<std::ptrdiff_t>(keep), piece.end());
  } else {
    tail.insert(tail.end(), piece.begin(), piece.end());
    tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(keep));
  }
  answer(false);
}

// The matches of pattern `k` in `haystack`, whose first byte is the
// window's `origin`: held back until their stretch is answered.
void PassingContentSearch::State::collect(std::size_t k, std::span<const std::uint8_t> haystack,
                                          std::size_t origin) {
  // One more than the pattern may still answer is enough to truncate it.
  const std::uint64_t enough = request.max_hits - found[k].hits.size() + 1;
  PatternScan scan(patterns[k], haystack, budget, *counts);
  while (pending[k].size() < enough) {
    Result<std::optional<std::size_t>> at = scan.next();
    if (!at) {
      failure = std::move(at).error();
      passing = false;
      return;
    }
    if (!*at) return;
    pending[k].push_back(static_cast<std::uint32_t>(origin + **at));
  }
}

// Answers the window's stretches whose every start was examined, each
// pattern's matches in its stretch in turn, as `find_content` answers them.
void PassingContentSearch::State::answer(bool window_done) {
  const Window& window = windows[current];
  const auto cut = [](std::size_t a, std::size_t b) { return std::min(a, b); };
  while (stretch < window.size) {
    const std::size_t stretch_end = cut(window.size - stretch, scan_stretch_bytes) + stretch;
    for (std::size_t k = 0; k < patterns.size() && !window_done; ++k) {
      // A pattern that may answer no more needs no more starts.
      const bool full = pending[k].size() > request.max_hits - found[k].hits.size();
      if (!open[k] || found[k].truncated || full) continue;
      if (next[k] < cut(stretch_end, window.size - patterns[k].size() + 1)) return;
    }
    for (std::size_t k = 0; k < patterns.size(); ++k) {
      if (!open[k]) continue;
      std::vector<std::uint32_t>& starts = pending[k];
      std::size_t used = 0;
      for (; used < starts.size() && starts[used] < stretch_end && !found[k].truncated; ++used) {
        const std::uint32_t rva = window.section->rva + starts[used];
        if (!answer_hit(found[k], request, answered, {window.section->name, rva, starts[used]})) break;
      }
      if (found[k].truncated) {
        starts.clear();
        open[k] = false;
      } else {
        starts.erase(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(used));
      }
    }
    stretch = stretch_end;
  }
}

Result<std::optional<ContentMatches>> PassingContentSearch::matches() {
  State& s = *state_;
  if (s.failure) return fail(*s.failure);
  if (!s.passing || s.at == 0) return std::nullopt;
  if (s.current < s.windows.size()) {
    return fail(::kelbrin::error_code::io_error, std::string(passed_short_message));
  }
  ContentMatches matches = matches_of(s.request, s.found);
  for (const PeSectionPlacement& section : s.placed) {
    std::vector<RvaRange> known;
    if (section.raw_size != 0) {
      known.push_back({section.rva, section.rva + std::min(section.size, section.raw_size)});
    }
    matches.sections.push_back({section.name, section.rva, section.size, section.raw_offset,
                                section.raw_size, std::move(known), nullptr});
  }
  matches.passed = true;
  return std::optional<ContentMatches>(std::move(matches));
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

// Hits of one section written in one step: their text stays well below a
// streaming chunk.
constexpr std::size_t hit_batch_rows = 4096;

// A hit's members before `section` in key order, as its record names them.
constexpr std::string_view hit_number_keys[] = {"offset", "rva"};

void fill_hit_numbers(const void* rows, std::size_t row, std::optional<std::uint64_t>* out) {
  const ContentHit& hit = static_cast<const ContentHit*>(rows)[row];
  out[0] = hit.offset;
  out[1] = hit.rva;
}

// The hits as a JSON array, handed on a chunk at a time between hits. In
// key order each section's run of hits is written as a table of numbers
// ending with the section's name: the bytes of each hit's record, made
// without a pass through the record per hit.
void write_hits_text(const std::vector<ContentHit>& hits, json::StoreTextWriter& w, json::WriteFailure& failure) {
  if (w.key_order()) {
    w.open_number_rows(hit_number_keys, "section");
    for (std::size_t first = 0; first < hits.size();) {
      std::size_t end = first + 1;
      const std::size_t most = std::min(hits.size(), first + hit_batch_rows);
      while (end < most && hits[end].section == hits[first].section) ++end;
      w.append_number_rows(end - first, hits.data(), fill_hit_numbers, first, hits[first].section);
      first = end;
    }
    w.close_number_rows();
    return;
  }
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
    members.push_back(
        {"hits",
         [&](json::StoreTextWriter& w, json::MemberState& state, json::WriteFailure& failure) {
           w.begin_member(state, "hits");
           write_hits_text(result.hits, w, failure);
           return true;
         },
         true});
  } else {
    members.push_back(
        {"patterns",
         [&](json::StoreTextWriter& w, json::MemberState& state, json::WriteFailure& failure) {
           w.begin_member(state, "patterns");
           w.open_array();
           bool first = true;
           for (const PatternHits& entry : result.patterns) {
             w.begin_element(first);
             write_pattern_hits_text(entry, w, failure);
           }
           w.close_array();
           return true;
         },
         true});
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
