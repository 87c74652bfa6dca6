// Searching the known bytes of an analysis input's sections for a byte
// pattern or a text, with bounded hits and a report of what was known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/coverage.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/record_text_writer.h"
#include "json/value.h"
#include "platform/file_image.h"

namespace kelbrin::analysis {

/// Hits one search may return (for each of its patterns): bounds the
/// result; one more match only marks the result truncated.
inline constexpr std::uint64_t max_content_hits = 1'000'000;

/// Patterns one search takes (`--pattern` given more than once): all are
/// looked for in the one pass over the bytes, each proved apart, so that
/// the work and the answer stay within a small multiple of one pattern's.
inline constexpr std::size_t max_search_patterns = 64;

/// Hits one search of several patterns may return in all: the answer of
/// many patterns holds no more than one search may (`--max-hits` bounds
/// each pattern as well). Where the patterns together reach it, every
/// pattern that finds one more is marked truncated there.
inline constexpr std::uint64_t max_search_hits = max_content_hits;

namespace content_error {
inline constexpr std::string_view argument_invalid = "ANALYSIS_ARGUMENT_INVALID";
inline constexpr std::string_view argument_message =
    "exactly one text/pattern and bounded maxHits required";
inline constexpr std::string_view encoding_invalid = "ENCODING_INVALID";
inline constexpr std::string_view encoding_message = "utf8 or utf16le required";
inline constexpr std::string_view section_not_captured = "SECTION_NOT_CAPTURED";
inline constexpr std::string_view section_message = "selected section unavailable";
inline constexpr std::string_view pattern_count_limit = "PATTERN_COUNT_LIMIT";
inline constexpr std::string_view pattern_count_message = "more patterns than one search takes";
inline constexpr std::string_view pattern_duplicate = "PATTERN_DUPLICATE";
inline constexpr std::string_view pattern_duplicate_message = "the same pattern was given twice";
}  // namespace content_error

inline constexpr std::string_view encoding_utf8 = "utf8";
inline constexpr std::string_view encoding_utf16le = "utf16le";

struct ContentSearchRequest {
  std::vector<std::string> patterns;  // in the order given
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

/// The hits of one of several patterns.
struct PatternHits {
  std::string pattern;           // as given
  std::vector<ContentHit> hits;  // scan order
  bool truncated = false;
};

struct ContentSearchResult {
  BuildIdentity identity;
  ModuleIdentity module_identity;
  std::vector<AnalysisSource> sources;
  std::vector<InputFileIdentity> input_closure;
  std::vector<ContentHit> hits;  // one pattern or text: scan order
  bool truncated = false;        // several patterns: any of theirs
  std::vector<PatternHits> patterns;  // several patterns, in the order given
  CoverageReport coverage;
};

/// The matches of a search before its coverage and provenance are added,
/// with the sections they were found in.
struct ContentMatches {
  std::vector<ContentHit> hits;
  bool truncated = false;
  std::vector<PatternHits> patterns;
  /// What of the input's sections the matches depend on: their names,
  /// extents, raw placement, known ranges and the bytes viewed.
  struct Section {
    std::string name;
    std::uint32_t rva = 0;
    std::uint32_t size = 0;
    std::optional<std::uint32_t> raw_offset;
    std::optional<std::uint32_t> raw_size;
    std::vector<RvaRange> known_ranges;
    const std::uint8_t* viewed = nullptr;  // the bytes, when viewed rather than copied
    friend bool operator==(const Section&, const Section&) = default;
  };
  std::vector<Section> sections;
  /// Found in a file's bytes as a read passed them (`PassingContentSearch`):
  /// the input they answer for holds its sections as placed in `sections`,
  /// but need not hold their bytes; those `known_ranges` were searched.
  bool passed = false;
};

/// The matches of `search_content` over `input`: SECTION_NOT_CAPTURED and
/// the request's refusals as there.
Result<ContentMatches> find_content(const AnalysisImage& input, const ContentSearchRequest& request);

/// `search_content` given the matches found over an image parsed from the
/// same bytes (while they were hashed): used where `input`'s sections are
/// those the matches were found in, viewing the same bytes; else found
/// again over `input`. Matches found in passing answer for `input`, whose
/// sections must be placed as theirs (IO_ERROR otherwise), with their
/// known ranges.
Result<ContentSearchResult> search_content(const AnalysisImage& input, const ContentSearchRequest& request,
                                           ContentMatches found);

/// Every match in the known ranges of the selected sections, overlapping
/// matches included, in section, range and position order; stops at the
/// first match beyond `max_hits` and marks the result truncated. Several
/// patterns are looked for in one pass over the bytes and answered each
/// under its own entry, each with the hits it would have alone (at most
/// `max_hits` of them, and `max_search_hits` in all); PATTERN_COUNT_LIMIT over `max_search_patterns`,
/// PATTERN_DUPLICATE for a pattern equal to an earlier one (the same bytes
/// and wildcards, however written).
Result<ContentSearchResult> search_content(const AnalysisImage& input,
                                           const ContentSearchRequest& request);

/// Bytes of the longest pattern a search in passing takes: each piece is
/// joined to the last bytes of the one before (the pattern's length - 1)
/// so that no match across their boundary is lost, a copy kept small
/// beside the piece. A longer pattern is searched over the bytes held.
inline constexpr std::size_t max_passing_pattern_bytes = 65536;

/// A search of a PE file answered from its bytes as one read passes them
/// (`InputFileSystem::read_code`), so that the read holds only what the
/// parse reads: the same hits, order and truncation as `find_content`
/// over the image of the whole file. Pieces are searched as they come,
/// the matches of each section's stretches answered in `find_content`'s
/// order.
class PassingContentSearch {
 public:
  explicit PassingContentSearch(ContentSearchRequest request);
  ~PassingContentSearch();
  PassingContentSearch(const PassingContentSearch&) = delete;
  PassingContentSearch& operator=(const PassingContentSearch&) = delete;

  /// The read's `choose`: the ranges it must hold (`parse_file_ranges`), or
  /// none, every byte held, where the search needs its bytes held: a request
  /// it refuses, a section table not in `head`, sections whose bytes lie in
  /// the file out of their order or overlap there, a pattern longer than
  /// `max_passing_pattern_bytes`, or patterns whose every candidate proved
  /// in full could pass `max_search_comparisons` (the order it proves them
  /// in differs from `find_content`'s, so only a bound neither can reach
  /// keeps the answers alike).
  std::optional<std::vector<platform::FileRange>> held_ranges(std::span<const std::uint8_t> head);
  /// The read's `pieces`: the file's next bytes, from its first.
  void piece(std::span<const std::uint8_t> bytes);
  /// Once the read is done: the matches (`passed`), none where the search
  /// needs the bytes held or nothing passed; IO_ERROR when the read ended
  /// before the sections did.
  Result<std::optional<ContentMatches>> matches();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace json_records {
/// {section, rva, offset}.
const json::Record<ContentHit>& content_hit_record();
/// The search result: identity, sources, hits, truncated, coverage.
const json::Record<ContentSearchResult>& content_search_result_record();
/// {pattern, hits, truncated}.
const json::Record<PatternHits>& pattern_hits_record();
/// The result of several patterns: `patterns` in place of `hits`.
const json::Record<ContentSearchResult>& patterns_search_result_record();
}  // namespace json_records

/// Bytes of a search answer's text handed on at a time (1 MiB): a long list
/// of hits streams to the file and the console without a tree or a text of
/// its own size.
inline constexpr std::size_t search_text_chunk_bytes = std::size_t{1} << 20;

/// The text of `content_search_result_to_value(result)` with the members of
/// `more` added, in `form` (json/record_text_writer.h), handed to `sink` a
/// chunk at a time as it is made: no JSON value is built, not one per hit.
/// Its refusals (JSON_INVALID, as there) come before the first byte.
Result<void> stream_content_search_result(const ContentSearchResult& result, const json::Object& more,
                                          const json::TextForm& form, json::TextSink& sink);

/// The search result (of one pattern or text, or of several patterns);
/// JSON_INVALID "path contains invalid UTF-8
/// characters" for an input-closure path without a UTF-8 form.
Result<json::Value> content_search_result_to_value(const ContentSearchResult& result);

}  // namespace kelbrin::analysis
