// The template list and its look-up.
#include <gtest/gtest.h>

#include <string>

#include "json/writer.h"
#include "schema/document_validation.h"
#include "schema/schema_errors.h"
#include "schema/templates.h"

namespace kelbrin::schema {
namespace {

// Fixes the names and order of the built-in templates, then checks that each document validates,
// that look-up finds the right one and that callers get their own copy. Template names are not the
// same set as document kinds: runtime-profile is a template for the kind profile. The list below
// is compared by index with template_catalog(), so a new template needs its name at the matching
// position.
const char* const template_order[] = {
    "address-map", "analysis-index", "analysis-input", "corroboration", "function-matches",
    "locator-resolution", "locator", "runtime-find", "asset-migration-record", "external-request",
    "external-result", "run-recording", "script-recording", "workspace", "explanation-report",
    "runtime-fixture", "runtime-profile", "runtime-recording", "runtime-snapshot", "runtime-types",
    "runtime-value-scan", "structured-plan", "binary-asset", "binary-recipe-verification", "bundle",
    "encoded-asset", "location-history-set", "location-history", "operation", "recipe-manifest",
    "recipe", "record", "recovery-report", "regression-case", "regression-reader", "regression-report",
};

// The size is asserted first, since the loop indexes both lists. Each entry holds exactly a name
// and a document.
TEST(Templates, ThirtySixInOrderEachValidForItsKind) {
  const json::Array& list = template_catalog();
  ASSERT_EQ(list.size(), std::size(template_order));
  for (std::size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(template_order[i]);
    EXPECT_EQ(list[i].as_object().size(), 2u);
    EXPECT_EQ(list[i].find("name")->as_string(), template_order[i]);
    const json::Value& document = *list[i].find("document");
    // Only the document is passed, not a kind, so it has to validate by what it says of itself.
    auto r = validate_current_asset(document);
    EXPECT_TRUE(r) << (r ? "" : r.error().message + " " + json::to_compact_string(r.error().details));
  }
}

TEST(Templates, FixedDocuments) {
  // Compares the written text, so the order of the members and the form of the numbers count as
  // well as the values.
  EXPECT_EQ(json::to_compact_string(*template_by_name("workspace")),
            R"({"createdAt":0,"directory":"D:/wow-investigation","home":"D:/kelbrin-data","reports":"Analyze",)"
            R"("schema":"kelbrin.workspace.v2"})");
  json::Value recipe = *template_by_name("recipe");
  EXPECT_EQ(*recipe.find("id"), json::Value("example-counter"));
  EXPECT_EQ(*recipe.find("name"), json::Value("Example counter"));
  EXPECT_EQ(*recipe.find("reader")->find("kind"), json::Value("profile"));
  EXPECT_EQ(*recipe.find("reader")->find("profile")->find("schema"), json::Value("kelbrin.profile.v2"));
}

// The cases cover both steps. "runtime-profile" is found as a template name, while "profile" is no
// template name and is found as a kind. "structured-snapshot" is a kind in the table but has no
// template, and "Recipe" shows that case matters.
TEST(Templates, LookupByNameThenByKind) {
  struct Case {
    const char* asked;
    const char* template_name;  // nullptr: TEMPLATE_UNKNOWN
  } cases[] = {
      {"recipe", "recipe"},
      {"runtime-profile", "runtime-profile"},
      {"profile", "runtime-profile"},
      {"read-explanation", "explanation-report"},
      {"memory-fixture", "runtime-fixture"},
      {"structured-snapshot", nullptr},
      {"location-history-input", nullptr},
      {"Recipe", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    auto r = template_by_name(c.asked);
    if (c.template_name == nullptr) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, error_code::template_unknown);
      // The error message is the name as it was asked for, with nothing added.
      EXPECT_EQ(r.error().message, c.asked);
      continue;
    }
    ASSERT_TRUE(r);
    // The look-up must give the document that the catalog lists under the expected name.
    for (const auto& entry : template_catalog()) {
      if (entry.find("name")->as_string() == c.template_name) {
        EXPECT_EQ(*r, *entry.find("document"));
      }
    }
  }
}

TEST(Templates, ReturnedCopiesAreIndependent) {
  json::Value first = *template_by_name("recipe");
  // Changes only the local copy. If the look-up handed out shared data, the next call would see
  // "changed".
  first.as_object().set("id", json::Value("changed"));
  EXPECT_EQ(*template_by_name("recipe")->find("id"), json::Value("example-counter"));
}

}  // namespace
}  // namespace kelbrin::schema
