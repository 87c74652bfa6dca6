#include "analysis/content_search.h"

#include <gtest/gtest.h>

#include "analysis/instruction_test_image.h"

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
  return {std::move(pattern), std::nullopt, std::nullopt, std::nullopt, max_hits};
}
ContentSearchRequest by_text(std::string text, std::optional<std::string> encoding,
                             std::uint64_t max_hits = 100) {
  return {std::nullopt, std::move(text), std::move(encoding), std::nullopt, max_hits};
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
      {{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 5},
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
}

}  // namespace
}  // namespace kelbrin::analysis
