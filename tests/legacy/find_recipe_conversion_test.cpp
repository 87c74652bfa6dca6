#include "legacy/find_recipe_conversion.h"

#include <gtest/gtest.h>

#include "legacy/legacy_provenance.h"
#include "legacy/legacy_test_support.h"

namespace kelbrin::legacy {
namespace {

using test::at;
using test::doc;

std::string recipe(const std::string& source, const std::string& extra = "") {
  return R"({"schema":"kelbrin.find-recipe.v1","id":"f",)" + source +
         R"("find":{"needle":"n","maxHits":1,"context":0},"structure":{"fields":{"a":0}})" + extra + "}";
}

TEST(LegacyFindRecipe, CompletesTheProductFromTheBuildKey) {
  struct Case {
    const char* source;
    const char* product;
  };
  const Case cases[] = {
      {R"("source":{"buildKey":"classic@1.15.2","executableSha256":"$A"},)", "classic"},
      {R"("source":{"buildKey":"classic@1.15.2","product":null,"executableSha256":"$A"},)", "classic"},
      {R"("source":{"buildKey":"classic@1.15.2","product":"classicbeta","executableSha256":"$A"},)", "classicbeta"},
      {R"("source":{"buildKey":"retail","executableSha256":"$A"},)", "retail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const json::Value document = doc(recipe(c.source, R"(,"evidence":[1],"validation":{},"metadata":{"x":1})"));
    Result<json::Value> converted = convert_legacy_find_recipe(document);
    ASSERT_TRUE(converted) << display_error(converted.error());
    EXPECT_EQ(at(*converted, "/schema"), json::Value("kelbrin.runtime-find.v2"));
    EXPECT_EQ(at(*converted, "/source/product"), json::Value(c.product));
    EXPECT_EQ(converted->find("evidence"), nullptr);
    EXPECT_EQ(converted->find("validation"), nullptr);
    json::Value record = conversion_record("kelbrin.find-recipe.v1", document);
    record.as_object().set("original", document);
    EXPECT_EQ(at(*converted, "/metadata"), json::make_object({{"conversion", record}}));
  }
}

TEST(LegacyFindRecipe, DigestIgnoresKeyOrder) {
  const json::Value a = doc(recipe(R"("source":{"buildKey":"w@1","executableSha256":"$A"},)"));
  const json::Value b = doc(R"({"structure":{"fields":{"a":0}},"find":{"context":0,"maxHits":1,"needle":"n"},
      "source":{"executableSha256":"$A","buildKey":"w@1"},"id":"f","schema":"kelbrin.find-recipe.v1"})");
  EXPECT_EQ(at(*convert_legacy_find_recipe(a), "/metadata/conversion/originalDocumentSha256"),
            at(*convert_legacy_find_recipe(b), "/metadata/conversion/originalDocumentSha256"));
}

TEST(LegacyFindRecipe, PassesCurrentFindsAndRefusesTheRest) {
  const json::Value current = doc(R"({"schema":"kelbrin.runtime-find.v2","id":"f",
      "source":{"product":"wow","buildKey":"w@1","executableSha256":"$A"},
      "find":{"needle":"n","maxHits":1,"context":0},"structure":{"fields":{"a":0}}})");
  Result<json::Value> passed = convert_legacy_find_recipe(current);
  ASSERT_TRUE(passed) << display_error(passed.error());
  EXPECT_EQ(*passed, current);

  struct Refusal {
    std::string document;
    const char* code;
  };
  const Refusal refusals[] = {
      {"[]", "LEGACY_FIND_SCHEMA_UNSUPPORTED"},
      {R"({"schema":"kelbrin.find.v1"})", "LEGACY_FIND_SCHEMA_UNSUPPORTED"},
      {R"({"schema":"kelbrin.runtime-find.v2","id":"f"})", "SCHEMA_VALIDATION_FAILED"},
      // No source: {"product":"wow"} lacks the build key and digest.
      {recipe(""), "SCHEMA_VALIDATION_FAILED"},
      // A build key beginning with "@" leaves an empty product.
      {recipe(R"("source":{"buildKey":"@1","executableSha256":"$A"},)"), "SCHEMA_VALIDATION_FAILED"},
      {recipe(R"("source":"text",)"), "SCHEMA_VALIDATION_FAILED"},
      {recipe(R"("source":{"buildKey":"w@1","executableSha256":"$A"},)", R"(,"unknown":1)"),
       "SCHEMA_VALIDATION_FAILED"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.document);
    Result<json::Value> converted = convert_legacy_find_recipe(doc(r.document));
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().code, r.code);
  }
}

}  // namespace
}  // namespace kelbrin::legacy
