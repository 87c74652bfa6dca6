#include "analysis/content_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "analysis/input_integrity.h"
#include "analysis/instruction_test_image.h"
#include "analysis/pe_image.h"
#include "analysis/pe_test_support.h"
#include "json/writer.h"
#include "schema/schema_catalog.h"
#include "schema/validator.h"

namespace kelbrin::analysis {
namespace {

using namespace testing;

AnalysisImage search_image() {
  return make_test_image(
      {{".text", 0x1000, hex_bytes("aa aa aa 00 61 62 63 00 61 00 62 00"), true, {}},
       {".rdata", 0x2000, hex_bytes("00 61 00 62 00 aa 61 62 63"), false, {}}},
      {});
}

ContentSearchRequest by_pattern(std::string pattern, std::uint64_t max_hits = 100) {
  return {{std::move(pattern)}, std::nullopt, std::nullopt, std::nullopt, max_hits};
}
ContentSearchRequest by_text(std::string text, std::optional<std::string> encoding,
                             std::uint64_t max_hits = 100) {
  return {{}, std::move(text), std::move(encoding), std::nullopt, max_hits};
}

TEST(ContentSearch, RequestErrorsInOrder) {
  struct Case {
    ContentSearchRequest request;
    const char* code;
    const char* message;
  };
  ContentSearchRequest both = by_pattern("zz");
  both.text = "abc";
  ContentSearchRequest missing_section = by_pattern("aa");
  missing_section.section = ".nosuch";
  const std::vector<Case> cases = {
      {both, "ANALYSIS_ARGUMENT_INVALID", "exactly one text/pattern and bounded maxHits required"},
      {{{}, std::nullopt, std::nullopt, std::nullopt, 5},
       "ANALYSIS_ARGUMENT_INVALID",
       "exactly one text/pattern and bounded maxHits required"},
      {by_pattern("zz", 0), "ANALYSIS_ARGUMENT_INVALID",
       "exactly one text/pattern and bounded maxHits required"},
      {by_pattern("aa", 1'000'001), "ANALYSIS_ARGUMENT_INVALID",
       "exactly one text/pattern and bounded maxHits required"},
      {by_pattern("aa 4"), "PATTERN_INVALID", "expected byte pairs or ??"},
      {by_pattern("??"), "PATTERN_INVALID", "bounded pattern needs at least one concrete byte"},
      {by_text("", "bogus"), "PATTERN_INVALID", "empty text"},
      {by_text("abc", "UTF8"), "ENCODING_INVALID", "utf8 or utf16le required"},
      {missing_section, "SECTION_NOT_CAPTURED", "selected section unavailable"},
  };
  for (const Case& c : cases) {
    auto result = search_content(search_image(), c.request);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
  }
  auto no_sections = search_content(make_test_image({}, {}), by_pattern("aa"));
  ASSERT_FALSE(no_sections);
  EXPECT_EQ(no_sections.error().code, "SECTION_NOT_CAPTURED");
  // A pattern request never looks at the encoding.
  ContentSearchRequest pattern_with_encoding = by_pattern("aa");
  pattern_with_encoding.encoding = "latin1";
  EXPECT_TRUE(search_content(search_image(), pattern_with_encoding));
}

TEST(ContentSearch, Hits) {
  struct Case {
    const char* name;
    ContentSearchRequest request;
    std::vector<ContentHit> hits;
    bool truncated;
  };
  ContentSearchRequest rdata_only = by_pattern("61 62");
  rdata_only.section = ".rdata";
  const std::vector<Case> cases = {
      {"overlapping", by_pattern("aa aa"), {{".text", 0x1000, 0}, {".text", 0x1001, 1}}, false},
      {"utf8 default",
       by_text("abc", std::nullopt),
       {{".text", 0x1004, 4}, {".rdata", 0x2006, 6}},
       false},
      {"utf16le at odd rvas",
       by_text("ab", "utf16le"),
       {{".text", 0x1008, 8}, {".rdata", 0x2001, 1}},
       false},
      {"wildcards", by_pattern("? 61 ?? 63"), {{".text", 0x1003, 3}, {".rdata", 0x2005, 5}}, false},
      {"one section", rdata_only, {{".rdata", 0x2006, 6}}, false},
      {"exactly max", by_pattern("aa aa", 2), {{".text", 0x1000, 0}, {".text", 0x1001, 1}}, false},
      {"over max", by_pattern("aa aa", 1), {{".text", 0x1000, 0}}, true},
      {"over max across sections", by_text("abc", "utf8", 1), {{".text", 0x1004, 4}}, true},
  };
  for (const Case& c : cases) {
    auto result = search_content(search_image(), c.request);
    ASSERT_TRUE(result) << c.name << ": " << display_error(result.error());
    EXPECT_EQ(result->hits, c.hits) << c.name;
    EXPECT_EQ(result->truncated, c.truncated) << c.name;
    EXPECT_EQ(result->coverage.candidate_validation_complete, !c.truncated) << c.name;
    EXPECT_TRUE(result->coverage.scope_complete) << c.name;
  }
}

// Several patterns in one search: each pattern's entry holds exactly the
// hits (and truncation) that a search of it alone answers, whatever else is
// looked for beside it. The large section puts matches across the
// stretches that all patterns scan in turn, and makes each pattern take its
// own filter (a lone byte, a pair, a long run).
TEST(ContentSearch, SeveralPatternsAnswerWhatEachDoesAlone) {
  Bytes big(700'000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  const Bytes planted = hex_bytes("4c 8d 05 11 22 33 44 c3 de ad be ef 00 11 22 33 44 55 66 77 88 99");
  for (const std::size_t at : {std::size_t{0}, std::size_t{262'141}, std::size_t{524'280}, big.size() - 22}) {
    std::ranges::copy(planted, big.begin() + static_cast<std::ptrdiff_t>(at));
  }
  const AnalysisImage image = make_test_image(
      {{".text", 0x1000, hex_bytes("aa aa aa 00 61 62 63 00 61 00 62 00"), true, {}},
       {".data", 0x10000, big, false, {}},
       {".rdata", 0x2000, hex_bytes("00 61 00 62 00 aa 61 62 63"), false, {}}},
      {});
  const std::string long_run = "de ad be ef 00 11 22 33 44 55 66 77 88 99 ?? ?? 4c 8d 05 11 22 33 44 c3";
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    std::uint64_t max_hits;
  };
  const std::vector<Case> cases = {
      {"two", {"aa aa", "61 62"}, 100},
      {"two, one truncated", {"aa", "00 61"}, 2},
      {"five",
       {"4c 8d 05 ?? ?? ?? ?? c3", "61 ?? 63", "de ad be ef", long_run.substr(0, 41), "00"},
       1000},
      {"five, written differently", {"4C 8D 05", "? 61", "aa\taa", "ef 00 11", "44 c3 de"}, 3},
  };
  for (const Case& c : cases) {
    ContentSearchRequest request = by_pattern("", c.max_hits);
    request.patterns = c.patterns;
    auto together = search_content(image, request);
    ASSERT_TRUE(together) << c.name << ": " << display_error(together.error());
    EXPECT_TRUE(together->hits.empty()) << c.name;
    ASSERT_EQ(together->patterns.size(), c.patterns.size()) << c.name;
    bool any_truncated = false;
    for (std::size_t k = 0; k < c.patterns.size(); ++k) {
      auto alone = search_content(image, by_pattern(c.patterns[k], c.max_hits));
      ASSERT_TRUE(alone) << c.patterns[k];
      const PatternHits& entry = together->patterns[k];
      EXPECT_EQ(entry.pattern, c.patterns[k]) << c.name;
      EXPECT_EQ(entry.hits, alone->hits) << c.name << ": " << c.patterns[k];
      EXPECT_EQ(entry.truncated, alone->truncated) << c.name << ": " << c.patterns[k];
      EXPECT_FALSE(alone->hits.empty()) << c.name << ": " << c.patterns[k];
      any_truncated = any_truncated || alone->truncated;
    }
    EXPECT_EQ(together->truncated, any_truncated) << c.name;
    EXPECT_EQ(together->coverage.candidate_validation_complete, !any_truncated) << c.name;
  }
}

// Patterns that together find more than one search may answer: the hits
// stop at the bound in all, and a pattern that finds one more is marked
// truncated, however far below `--max-hits` it is.
TEST(ContentSearch, SeveralPatternsShareOneBoundOfHits) {
  const std::size_t half = max_search_hits / 2;
  const AnalysisImage image = make_test_image({{".data", 0x1000, Bytes(half + 1, 0xaa), false, {}}}, {});
  ContentSearchRequest request = by_pattern("aa", max_content_hits);
  request.patterns.push_back("aa aa");
  auto result = search_content(image, request);
  ASSERT_TRUE(result) << display_error(result.error());
  ASSERT_EQ(result->patterns.size(), 2u);
  // The first pattern found all its hits in the last stretch before the
  // second reached the bound there.
  EXPECT_EQ(result->patterns[0].hits.size(), half + 1);
  EXPECT_FALSE(result->patterns[0].truncated);
  EXPECT_EQ(result->patterns[1].hits.size(), max_search_hits - half - 1);
  EXPECT_TRUE(result->patterns[1].truncated);
  EXPECT_TRUE(result->truncated);
  EXPECT_FALSE(result->coverage.candidate_validation_complete);
  // Just below the bound in all, nothing is cut.
  const AnalysisImage fits = make_test_image({{".data", 0x1000, Bytes(half, 0xaa), false, {}}}, {});
  auto under = search_content(fits, request);
  ASSERT_TRUE(under);
  EXPECT_EQ(under->patterns[0].hits.size() + under->patterns[1].hits.size(), max_search_hits - 1);
  EXPECT_FALSE(under->truncated);
}

TEST(ContentSearch, SeveralPatternsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> patterns;
    const char* code;
    const char* message;
  };
  std::vector<std::string> too_many;
  for (std::size_t k = 0; k <= max_search_patterns; ++k) {
    const char digits[] = "0123456789abcdef";
    too_many.push_back({digits[k / 16], digits[k % 16]});
  }
  std::vector<std::string> most(too_many.begin(), too_many.end() - 1);
  const std::vector<Case> cases = {
      {"the same twice", {"48 8b 05", "61", "48 8b 05"}, "PATTERN_DUPLICATE", "the same pattern was given twice"},
      {"the same bytes written otherwise", {"48 ?? 05", "48 ? 05"}, "PATTERN_DUPLICATE",
       "the same pattern was given twice"},
      {"one more than the bound", too_many, "PATTERN_COUNT_LIMIT", "more patterns than one search takes"},
      {"an invalid one among them", {"61", "6"}, "PATTERN_INVALID", "expected byte pairs or ??"},
  };
  for (const Case& c : cases) {
    ContentSearchRequest request = by_pattern("");
    request.patterns = c.patterns;
    auto result = search_content(search_image(), request);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name;
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }
  ContentSearchRequest at_bound = by_pattern("");
  at_bound.patterns = most;
  auto result = search_content(search_image(), at_bound);
  ASSERT_TRUE(result) << display_error(result.error());
  EXPECT_EQ(result->patterns.size(), max_search_patterns);
  // Patterns differ from a text by their hits, not by the two lists.
  ContentSearchRequest both = by_pattern("61");
  both.patterns.push_back("62");
  both.text = "a";
  EXPECT_EQ(search_content(search_image(), both).error().code, "ANALYSIS_ARGUMENT_INVALID");
}

// Matches found over another image (or before the image was loaded) are
// answered only for the sections they were found in, over the same bytes:
// else the search runs again over the image given.
TEST(ContentSearch, MatchesFoundElsewhereAreFoundAgain) {
  const ContentSearchRequest request = by_pattern("61 62");
  auto right = search_content(search_image(), request);
  ASSERT_TRUE(right);
  auto other = find_content(make_test_image({{".text", 0x1000, hex_bytes("61 62 61 62"), true, {}}}, {}), request);
  ASSERT_TRUE(other);
  auto same_layout = find_content(search_image(), request);
  ASSERT_TRUE(same_layout);
  same_layout->hits.clear();  // copied sections: nothing proves the bytes are the same
  for (ContentMatches found : {*other, *same_layout, ContentMatches{}}) {
    auto answered = search_content(search_image(), request, std::move(found));
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->hits, right->hits);
  }
}

// A PE whose known bytes a read in pieces cuts anywhere: .text from file
// offset 0x400 (`text_size` bytes) with "48 8b 05 ..." planted across the
// 4 KiB boundaries and the block boundary, .rdata with a virtual tail (a
// gap in the coverage), .data, .reloc and a purely virtual .bss.
Bytes passing_pe(std::size_t text_size) {
  Bytes text(text_size);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 11);
  const Bytes planted = hex_bytes("48 8b 05 11 22 33 44");
  const std::size_t block = platform::file_image_block_bytes;
  for (const std::size_t file_at : {std::size_t{0x400}, std::size_t{4095}, std::size_t{8190}, std::size_t{12286},
                                    block - 1, block + 4093}) {
    if (file_at - 0x400 + planted.size() <= text.size()) {
      std::ranges::copy(planted, text.begin() + static_cast<std::ptrdiff_t>(file_at - 0x400));
    }
  }
  std::ranges::copy(planted, text.end() - static_cast<std::ptrdiff_t>(planted.size()));
  Bytes rdata(0x800, 0);
  constexpr char words[] = "node\0n\0o\0d\0e\0node";  // and "node" in UTF-16LE
  std::copy(words, words + sizeof(words) - 1, rdata.begin() + 0x100);
  Bytes data = hex_bytes("48 8b 05 00 48 8b 05 48 8b");
  testing::PeLayout layout;
  const auto text_pages = static_cast<std::uint32_t>((text_size + 0xFFF) & ~std::size_t{0xFFF});
  const std::uint32_t rdata_at = 0x1000 + text_pages;
  const Bytes reloc = testing::relocation_block(rdata_at, {0xA010, 0x0000});
  layout.relocation_directory = {rdata_at + 0x5000, static_cast<std::uint32_t>(rdata_at + 0x5000 + reloc.size())};
  layout.sections = {
      {".text", 0x1000, static_cast<std::uint32_t>(text_size), text, std::nullopt, std::nullopt,
       testing::code_characteristics},
      {".rdata", rdata_at, 0x3000, rdata, std::nullopt, std::nullopt, testing::rdata_characteristics},
      {".data", rdata_at + 0x4000, 0x200, data, std::nullopt, std::nullopt, testing::data_characteristics},
      {".reloc", rdata_at + 0x5000, static_cast<std::uint32_t>(reloc.size()), reloc, std::nullopt, std::nullopt,
       testing::rdata_characteristics},
      {".bss", rdata_at + 0x6000, 0x1000, {}, 0, 0, testing::data_characteristics},
  };
  return testing::build_pe(layout);
}

// The matches of a search fed `pe` as a read passes it: the first block
// (the headers) first, then `piece` bytes at a time.
Result<std::optional<ContentMatches>> found_in_passing(const Bytes& pe, const ContentSearchRequest& request,
                                                       std::size_t piece) {
  PassingContentSearch passing(request);
  const std::span<const std::uint8_t> bytes(pe);
  const std::size_t head = std::min<std::size_t>(0x400, pe.size());
  passing.piece(bytes.first(head));
  if (!passing.held_ranges(bytes.first(head))) return std::nullopt;
  for (std::size_t at = head; at < pe.size(); at += piece) {
    passing.piece(bytes.subspan(at, std::min(piece, pe.size() - at)));
  }
  return passing.matches();
}

ContentSearchRequest by_patterns(std::vector<std::string> patterns, std::uint64_t max_hits) {
  return {std::move(patterns), std::nullopt, std::nullopt, std::nullopt, max_hits};
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    const char digits[] = "0123456789abcdef";
    text += {digits[b >> 4], digits[b & 15], ' '};
  }
  return text;
}

// A search answered from the bytes as they pass gives the answer of the
// search over the whole file (hits, order, truncation and coverage),
// however the read cuts them: pieces of one byte, of a few, of 4 KiB (the
// planted hits straddle their boundaries), and one piece for the file.
TEST(ContentSearch, InPassingAnswersAsOverTheWholeFile) {
  const Bytes pe = passing_pe(20'000);
  Result<AnalysisImage> whole = parse_pe64(pe, "Passing.exe", testing::sample_identity(), std::nullopt, nullptr,
                                           PeFunctions::skip);
  ASSERT_TRUE(whole) << display_error(whole.error());
  // Longer than a piece of 4 KiB, across the boundary at file offset 8192.
  const std::string long_pattern = hex_text(std::span(pe).subspan(8192 - 150, 300));
  ContentSearchRequest data_only = by_pattern("48 8b 05", 100);
  data_only.section = ".data";
  struct Case {
    const char* name;
    ContentSearchRequest request;
  };
  const std::vector<Case> cases = {
      {"one pattern", by_pattern("48 8b 05", 1000)},
      {"truncated", by_pattern("48 8b 05", 3)},
      {"wildcards", by_pattern("8b 05 ?? 22 ?? 44", 1000)},
      {"longer than a piece", by_pattern(long_pattern, 10)},
      {"several, one truncated", by_patterns({"48 8b 05", "00", long_pattern, "8b ?? 11"}, 40)},
      {"text", by_text("node", std::nullopt)},
      {"utf16le text", by_text("node", "utf16le")},
      {"one section", data_only},
  };
  for (const Case& c : cases) {
    auto expected = search_content(*whole, c.request);
    ASSERT_TRUE(expected) << c.name << ": " << display_error(expected.error());
    auto expected_value = content_search_result_to_value(*expected);
    ASSERT_TRUE(expected_value);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, pe.size()}) {
      auto found = found_in_passing(pe, c.request, piece);
      ASSERT_TRUE(found) << c.name << ": " << display_error(found.error());
      ASSERT_TRUE(*found) << c.name << ": searched in passing";
      auto answered = search_content(*whole, c.request, std::move(**found));
      ASSERT_TRUE(answered) << c.name << ": " << display_error(answered.error());
      auto value = content_search_result_to_value(*answered);
      ASSERT_TRUE(value);
      EXPECT_EQ(*value, *expected_value) << c.name << ", pieces of " << piece;
    }
  }
}

// Patterns that together reach the bound of one search's hits: the one
// that reaches it in each stretch is the one the search of the whole
// bytes stops, however the pieces fall.
TEST(ContentSearch, InPassingSharesTheBoundOfHitsAlike) {
  testing::PeLayout layout;
  layout.sections = {{".data", 0x1000, static_cast<std::uint32_t>(max_search_hits / 2 + 1),
                      Bytes(max_search_hits / 2 + 1, 0xaa), std::nullopt, std::nullopt,
                      testing::data_characteristics}};
  const Bytes pe = testing::build_pe(layout);
  Result<AnalysisImage> whole = parse_pe64(pe, "Bound.exe", testing::sample_identity());
  ASSERT_TRUE(whole);
  const ContentSearchRequest request = by_patterns({"aa", "aa aa"}, max_content_hits);
  auto expected = search_content(*whole, request);
  ASSERT_TRUE(expected);
  auto found = found_in_passing(pe, request, 100'000);
  ASSERT_TRUE(found && *found);
  auto answered = search_content(*whole, request, std::move(**found));
  ASSERT_TRUE(answered);
  ASSERT_EQ(answered->patterns.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(answered->patterns[k].hits, expected->patterns[k].hits) << k;
    EXPECT_EQ(answered->patterns[k].truncated, expected->patterns[k].truncated) << k;
  }
  EXPECT_TRUE(answered->patterns[1].truncated);
}

// Where the answer needs the bytes held, the read holds them all; else it
// holds what the parse reads.
TEST(ContentSearch, InPassingHoldsWhatTheParseReadsOrAll) {
  const Bytes pe = passing_pe(20'000);
  const std::span<const std::uint8_t> head = std::span(pe).first(0x400);
  testing::PeLayout shared = testing::sample_pe_layout();
  shared.sections[1].raw_offset = 0x400;  // .rdata's bytes are .text's
  const Bytes sharing = testing::build_pe(shared);
  testing::PeLayout big;
  big.sections = {{".text", 0x1000, 0x200000, Bytes(0x200000, 0), std::nullopt, std::nullopt,
                   testing::code_characteristics}};
  const Bytes big_pe = testing::build_pe(big);
  struct Case {
    const char* name;
    std::span<const std::uint8_t> head;
    ContentSearchRequest request;
  };
  const std::vector<Case> cases = {
      {"a refused request", head, by_pattern("zz")},
      {"no section table in the head", head.first(0x40), by_pattern("48 8b 05")},
      {"sections sharing bytes", std::span(sharing).first(0x400), by_pattern("48 8b 05")},
      {"a pattern longer than the join", head, by_pattern(hex_text(Bytes(max_passing_pattern_bytes + 1, 0x48)))},
      // 2 MiB of starts, each proved up to 4097 comparisons: past the bound.
      {"proofs that could pass the bound", std::span(big_pe).first(0x400),
       by_pattern(hex_text(Bytes(4096, 0x48)))},
  };
  for (const Case& c : cases) {
    PassingContentSearch passing(c.request);
    EXPECT_FALSE(passing.held_ranges(c.head)) << c.name;
    auto found = passing.matches();
    ASSERT_TRUE(found) << c.name;
    EXPECT_FALSE(*found) << c.name << ": the search runs over the bytes held";
  }
  PassingContentSearch passing(by_pattern("48 8b 05"));
  EXPECT_EQ(passing.held_ranges(head), parse_file_ranges(head));
  auto nothing_passed = passing.matches();
  ASSERT_TRUE(nothing_passed);
  EXPECT_FALSE(*nothing_passed);
}

// Through the real read: the file hashed whole, only the headers and the
// relocations held, the answer that of the whole file.
TEST(ContentSearch, InPassingThroughTheRead) {
  const Bytes pe = passing_pe(3 * platform::file_image_block_bytes + 0x777);
  const std::filesystem::path folder = testing::make_temp_folder("passing-search");
  const std::filesystem::path path = folder / "Passing.exe";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pe.data()), static_cast<std::streamsize>(pe.size()));
  }
  const ContentSearchRequest request = by_patterns({"48 8b 05", "11 22 33 44 ?? ??"}, 1000);
  PassingContentSearch passing(request);
  PlatformInputFiles files;
  Result<ModuleCodeRead> read = read_module_code(
      files, path,
      {[&](std::span<const std::uint8_t> head) { return passing.held_ranges(head); },
       [&](std::span<const std::uint8_t> piece) { passing.piece(piece); }});
  ASSERT_TRUE(read) << display_error(read.error());
  const auto& held = read->digest.contents->held_ranges();
  ASSERT_TRUE(held);
  std::uint64_t held_bytes = 0;
  for (const platform::FileRange& r : *held) held_bytes += r.end - r.begin;
  EXPECT_LT(held_bytes, pe.size() / 2);
  auto image = open_identified_code_image(*read, testing::sample_identity(), "Passing.exe", read->digest.sha256,
                                          PeFunctions::skip);
  ASSERT_TRUE(image) << display_error(image.error());
  auto found = passing.matches();
  ASSERT_TRUE(found && *found);
  auto answered = search_content(*image, request, std::move(**found));
  ASSERT_TRUE(answered) << display_error(answered.error());
  Result<AnalysisImage> whole = parse_pe64(pe, path, testing::sample_identity(), std::nullopt, nullptr,
                                           PeFunctions::skip);
  ASSERT_TRUE(whole);
  auto expected = search_content(*whole, request);
  ASSERT_TRUE(expected);
  EXPECT_EQ(answered->patterns.size(), 2u);
  for (std::size_t k = 0; k < answered->patterns.size(); ++k) {
    EXPECT_EQ(answered->patterns[k].hits, expected->patterns[k].hits) << k;
    EXPECT_GE(answered->patterns[k].hits.size(), 6u) << "the planted hits, across the block boundary too";
  }
  EXPECT_EQ(answered->coverage, expected->coverage);
  // The image held no bytes of .text: matches given as found in passing
  // are not the image's to find again.
  EXPECT_TRUE(std::ranges::any_of(image->sections, [](const AnalysisSection& s) { return s.known_ranges.empty(); }));
  std::filesystem::remove_all(folder);
}

TEST(ContentSearch, CoverageOfPartlyKnownInputs) {
  // Only the first half of .text is known; the "abc" in its second half is
  // not evidence.
  AnalysisImage half = make_test_image({{".text", 0x1000, hex_bytes("61 62 63 00 61 62 63 00"),
                                         true, std::vector<RvaRange>{{0x1000, 0x1004}}}},
                                       {});
  auto result = search_content(half, by_text("abc", std::nullopt));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->hits, (std::vector<ContentHit>{{".text", 0x1000, 0}}));
  EXPECT_EQ(result->coverage.gaps, (std::vector<RvaRange>{{0x1004, 0x1008}}));
  EXPECT_FALSE(result->coverage.scope_complete);

  // A match never spans two known ranges.
  AnalysisImage split =
      make_test_image({{".text", 0x1000, hex_bytes("61 62 63"), true,
                        std::vector<RvaRange>{{0x1000, 0x1001}, {0x1002, 0x1003}}}},
                      {});
  EXPECT_TRUE(search_content(split, by_pattern("61 ?? 63"))->hits.empty());

  AnalysisImage unauthenticated = search_image();
  unauthenticated.section_table_complete = false;
  unauthenticated.unavailable_sections = {".bss"};
  auto scoped = search_content(unauthenticated, by_pattern("aa"));
  ASSERT_TRUE(scoped);
  EXPECT_FALSE(scoped->coverage.scope_complete);
  EXPECT_EQ(scoped->coverage.unavailable_sections, (std::vector<std::string>{".bss"}));
  EXPECT_TRUE(scoped->coverage.gaps.empty());
}

// Texts are not bound by the notation's entry limit: a text longer than
// every section just finds nothing.
TEST(ContentSearch, LongTextIsNoError) {
  const std::string text(1'048'577, 'a');
  for (const char* encoding : {"utf8", "utf16le"}) {
    auto result = search_content(search_image(), by_text(text, encoding));
    ASSERT_TRUE(result) << encoding;
    EXPECT_TRUE(result->hits.empty());
  }
}

// Collects what a streamed answer hands on, and how many pieces it took.
class CollectedText final : public json::TextSink {
 public:
  void put(std::string_view text) override {
    text_ += text;
    ++pieces_;
  }
  std::string text_;
  std::size_t pieces_ = 0;
};

// The streamed answer is the text of its JSON value, byte for byte, in
// either form, with the command's own members in key order and names that
// are not UTF-8 mended as the printed value's are; a long list of hits
// reaches the sink in several pieces. Section names that need an escape
// are written as the value's strings are.
TEST(ContentSearch, StreamedAnswerIsTheValuesText) {
  constexpr std::size_t many = 200'000;
  const AnalysisImage image = make_test_image(
      {{".text", 0x1000, Bytes(many, 0xaa), true, {}},
       {std::string("r\xff") + "d", 0x40000, hex_bytes("aa 61 aa"), false, {}},
       {std::string("q\"\\\x01", 4), 0x50000, hex_bytes("61 aa aa ff aa 61"), false, {}}},
      {});
  ContentSearchRequest two = by_pattern("aa", max_content_hits);
  two.patterns.push_back("aa 61");
  json::Object more;
  more.set("moduleRetention", json::make_object({{"kept", json::Value(false)},
                                                 {"error", json::make_object({{"code", json::Value("IO_ERROR")}})}}));
  for (const ContentSearchRequest& request : {by_pattern("aa", max_content_hits), two}) {
    auto result = search_content(image, request);
    ASSERT_TRUE(result) << result.error().message;
    auto value = content_search_result_to_value(*result);
    ASSERT_TRUE(value);
    for (const json::Member& m : more) value->as_object().set(m.key, m.value);
    json::mend_invalid_utf8(*value);
    for (const json::TextForm& form : {json::compact_output_form, json::pretty_output_form}) {
      CollectedText sink;
      ASSERT_TRUE(stream_content_search_result(*result, more, form, sink));
      const std::string expected = form.layout == json::TextLayout::compact ? json::to_compact_string(*value)
                                                                             : json::to_pretty_string(*value);
      EXPECT_EQ(sink.text_.size(), expected.size());
      EXPECT_TRUE(sink.text_ == expected);
      EXPECT_GT(sink.pieces_, 2u);
    }
  }
}

TEST(ContentSearch, DocumentForm) {
  auto result = search_content(search_image(), by_pattern("aa aa"));
  ASSERT_TRUE(result);
  auto written = content_search_result_to_value(*result);
  ASSERT_TRUE(written) << written.error().message;
  const json::Value& v = *written;
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"coverage", "hits", "identity", "inputClosure",
                                            "moduleIdentity", "sources", "truncated"}));
  const json::Object& hit = v.as_object().find("hits")->as_array()[1].as_object();
  EXPECT_EQ(hit.find("section")->as_string(), ".text");
  EXPECT_EQ(hit.find("rva")->as_u64(), 0x1001u);
  EXPECT_EQ(hit.find("offset")->as_u64(), 1u);

  // Several patterns: the same members with `patterns` in place of `hits`.
  ContentSearchRequest two = by_pattern("aa aa", 1);
  two.patterns.push_back("aa 61");
  auto several = search_content(search_image(), two);
  ASSERT_TRUE(several);
  auto several_written = content_search_result_to_value(*several);
  ASSERT_TRUE(several_written);
  keys.clear();
  for (const auto& m : several_written->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"coverage", "identity", "inputClosure", "moduleIdentity",
                                            "patterns", "sources", "truncated"}));
  EXPECT_TRUE(several_written->as_object().find("truncated")->as_bool());
  const json::Array& entries = several_written->as_object().find("patterns")->as_array();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(json::to_compact_string(entries[0]),
            R"({"hits":[{"offset":0,"rva":4096,"section":".text"}],"pattern":"aa aa","truncated":true})");
  EXPECT_EQ(entries[1].as_object().find("pattern")->as_string(), "aa 61");
  EXPECT_FALSE(entries[1].as_object().find("truncated")->as_bool());

  // The catalog's shape of that answer.
  const json::Value closure = schema::definition_closure("analysis_patterns_search");
  ASSERT_TRUE(closure.is_object());
  auto shape = schema::CompiledSchema::compile(
      json::make_object({{"$schema", json::Value("https://json-schema.org/draft/2020-12/schema")},
                         {"$ref", json::Value("#/$defs/analysis_patterns_search")}}),
      closure);
  ASSERT_TRUE(shape) << shape.error().message;
  auto problems = shape->validate(*several_written, 4);
  ASSERT_TRUE(problems);
  EXPECT_TRUE(problems->empty()) << (problems->empty() ? "" : problems->front().message);
  EXPECT_FALSE(*shape->is_valid(v)) << "one pattern's answer has no `patterns`";
}

}  // namespace
}  // namespace kelbrin::analysis
