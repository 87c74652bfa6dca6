#include "legacy/function_matches_conversion.h"

#include <gtest/gtest.h>

#include "legacy/legacy_test_support.h"

namespace kelbrin::legacy {
namespace {

using test::doc;

// A version-1 document; `source`, `matches` and `tail` vary per case.
std::string matches_v1(const std::string& source, const std::string& matches,
                       const std::string& tail = R"(,"complete":true)") {
  return R"({"schema":"kelbrin.function-matches.v1","fileSha256":"$A","provenance":{"tool":"ida","toolVersion":"9",
      "sourceImageBase":"0x140000000","targetImageBase":"0x140000000","source":)" +
         source + R"(,"target":{"buildKey":"wow@2","executableSha256":"$A"}},"matches":)" + matches + tail + "}";
}

const std::string good_source = R"({"buildKey":"classic@1","executableSha256":"$A"})";

TEST(LegacyFunctionMatches, RebuildsTheCurrentDocument) {
  const json::Value document = doc(matches_v1(
      good_source,
      R"([{"sourceRva":"0x1000","targetRva":4128,"algorithm":"bytes","score":"0.5","category":3,
          "instructions":[{"sourceRva":"0x1004","targetRva":"4132"}]},
         {"sourceRva":1,"targetRva":2,"algorithm":"name","score":1,"category":"exact"}])"));
  Result<analysis::FunctionMatches> converted = convert_legacy_matches(document);
  ASSERT_TRUE(converted) << display_error(converted.error());
  EXPECT_EQ(converted->provenance.source.product, "classic");
  EXPECT_EQ(converted->provenance.target.product, "wow");
  EXPECT_EQ(converted->identity_assessment, "caller-attested");
  ASSERT_EQ(converted->matches.size(), 2u);
  EXPECT_EQ(converted->matches[0].source_rva, 0x1000u);
  EXPECT_FALSE(converted->matches[0].score);
  EXPECT_FALSE(converted->matches[0].category);
  ASSERT_EQ(converted->matches[0].instructions.size(), 1u);
  EXPECT_EQ(converted->matches[0].instructions[0].target_rva, 4132u);
  EXPECT_EQ(converted->matches[1].score, 1.0);
  EXPECT_EQ(converted->matches[1].category, "exact");
  EXPECT_TRUE(converted->complete);
  EXPECT_FALSE(converted->truncated);
  EXPECT_EQ(converted->raw_result, document);

  Result<analysis::FunctionMatches> empty = convert_legacy_matches(doc(matches_v1(good_source, "[]")));
  ASSERT_TRUE(empty) << display_error(empty.error());
  EXPECT_TRUE(empty->matches.empty());
}

TEST(LegacyFunctionMatches, RefusesInOrder) {
  struct Refusal {
    const char* name;
    std::string document;
    const char* code;
    const char* message;  // empty: not compared
  };
  const std::string one = R"([{"sourceRva":1,"targetRva":2,"algorithm":"a"}])";
  const Refusal refusals[] = {
      {"ida export", R"({"schema":"kelbrin.ida-function-matches.v1"})", "LEGACY_MATCH_SCHEMA_UNSUPPORTED",
       "expected function-matches.v1"},
      {"no schema", "{}", "LEGACY_MATCH_SCHEMA_UNSUPPORTED", "expected function-matches.v1"},
      {"provenance missing its tool", R"({"schema":"kelbrin.function-matches.v1","matches":[]})", "JSON_INVALID", ""},
      {"provenance side not an object", matches_v1("7", one), "LEGACY_MATCH_INVALID",
       "provenance source and target must be objects"},
      {"matches not a list", matches_v1(good_source, "{}"), "LEGACY_MATCH_INVALID", "matches required"},
      {"instruction rva negative",
       matches_v1(good_source, R"([{"sourceRva":1,"targetRva":2,"algorithm":"a","instructions":[{"sourceRva":"-1","targetRva":1}]}])"),
       "INTEGER_INVALID", "expected unsigned integer or exact string"},
      {"instruction rva past 32 bits",
       matches_v1(good_source, R"([{"sourceRva":1,"targetRva":2,"algorithm":"a","instructions":[{"sourceRva":"4294967296","targetRva":1}]}])"),
       "RVA_INVALID", "integer exceeds PE RVA range"},
      {"match not an object", matches_v1(good_source, "[5]"), "INTEGER_INVALID", ""},
      {"no algorithm", matches_v1(good_source, R"([{"sourceRva":1,"targetRva":2}])"), "LEGACY_MATCH_INVALID",
       "algorithm required"},
      {"no artifact hash",
       R"({"schema":"kelbrin.function-matches.v1","provenance":{"tool":"ida","toolVersion":"9","sourceImageBase":"0",
           "targetImageBase":"0","source":{"buildKey":"a@1","executableSha256":"$A"},"target":{"buildKey":"a@2",
           "executableSha256":"$A"}},"matches":[]})",
       "LEGACY_MATCH_INVALID", "tool artifact hash required"},
      {"neither complete nor truncated", matches_v1(good_source, one, ""), "MATCH_FORMAT_INVALID", ""},
      {"score above one", matches_v1(good_source, R"([{"sourceRva":1,"targetRva":2,"algorithm":"a","score":2}])"),
       "SCHEMA_VALIDATION_FAILED", ""},
      {"numeric build key", matches_v1(R"({"buildKey":5,"executableSha256":"$A"})", one), "", ""},
      {"build key starting with @", matches_v1(R"({"buildKey":"@1","executableSha256":"$A"})", one),
       "SCHEMA_VALIDATION_FAILED", ""},
      {"empty product kept", matches_v1(R"({"product":"","buildKey":"a@1","executableSha256":"$A"})", one),
       "SCHEMA_VALIDATION_FAILED", ""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Result<analysis::FunctionMatches> converted = convert_legacy_matches(doc(r.document));
    ASSERT_FALSE(converted);
    if (*r.code != '\0') {
      EXPECT_EQ(converted.error().code, r.code) << converted.error().message;
    }
    if (*r.message != '\0') {
      EXPECT_EQ(converted.error().message, r.message);
    }
  }
}

}  // namespace
}  // namespace kelbrin::legacy
