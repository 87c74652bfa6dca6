// The JSON Schema Test Suite (draft 2020-12) for the keywords we implement.
//
// Every group of the listed files runs, except the groups named in
// `skipped_groups`, each of which needs something we do not implement. A
// group that is not skipped must compile and give every expected verdict.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "json/reader.h"
#include "schema/validator.h"

namespace kelbrin::schema {
namespace {

const std::filesystem::path suite_dir =
    std::filesystem::path(KELBRIN_SOURCE_DIR) / ".." / "shared" / "testdata" / "json-schema-test-suite" /
    "tests" / "draft2020-12";

// file -> groups left out, and why.
const std::map<std::string, std::set<std::string>> skipped_groups = {
    {"properties",
     {
         "properties, patternProperties, additionalProperties interaction",  // patternProperties
     }},
    {"additionalProperties",
     {
         "additionalProperties being false does not allow other properties",  // patternProperties
         "non-ASCII pattern with additionalProperties",                        // patternProperties
         "dependentSchemas with additionalProperties",                         // dependentSchemas
     }},
    {"uniqueItems",
     {
         "uniqueItems with an array of items",                                // prefixItems
         "uniqueItems with an array of items and additionalItems=false",      // prefixItems
         "uniqueItems=false with an array of items",                          // prefixItems
         "uniqueItems=false with an array of items and additionalItems=false",  // prefixItems
     }},
    {"items",
     {
         "items and subitems",                                          // prefixItems
         "prefixItems with no additional items allowed",                // prefixItems
         "items does not look in applicators, valid case",              // prefixItems
         "prefixItems validation adjusts the starting index for items",  // prefixItems
         "items with heterogeneous array",                              // prefixItems
     }},
    {"allOf",
     {
         "allOf combined with anyOf, oneOf",  // multipleOf
     }},
    {"not",
     {
         "collect annotations inside a 'not', even if collection is disabled",  // unevaluatedProperties
     }},
    {"if-then-else",
     {
         "if and then without else",                        // exclusiveMaximum
         "if and else without then",                        // exclusiveMaximum, multipleOf
         "validate against correct branch, then vs else",   // exclusiveMaximum, multipleOf
         "non-interference across combined schemas",        // exclusiveMaximum, multipleOf
     }},
    {"defs",
     {
         "validate definition against metaschema",  // remote reference to the meta-schema
     }},
    {"ref",
     {
         "relative pointer ref to array",                                     // prefixItems
         "remote ref, containing refs itself",                                // remote reference
         "Recursive references between schemas",                              // $id below the root
         "ref creates new scope when adjacent to keywords",                   // unevaluatedProperties
         "refs with relative uris and defs",                                  // $id below the root
         "relative refs with absolute uris and defs",                         // $id below the root
         "$id must be resolved against nearest parent, not just immediate parent",  // $id below the root
         "order of evaluation: $id and $ref",                                 // $id below the root
         "order of evaluation: $id and $anchor and $ref",                     // $anchor
         "order of evaluation: $id and $ref on nested schema",                // $id below the root
         "simple URN base URI with $ref via the URN",                         // reference by URN
         "URN base URI with URN and JSON pointer ref",                        // reference by URN
         "URN base URI with URN and anchor ref",                              // reference by URN
         "URN ref with nested pointer ref",                                   // reference by URN
         "ref to if",                                                         // reference by URI
         "ref to then",                                                       // reference by URI
         "ref to else",                                                       // reference by URI
         "ref with absolute-path-reference",                                  // reference by URI
     }},
};

class TestSuiteFile : public ::testing::TestWithParam<std::string> {};

TEST_P(TestSuiteFile, EveryCasePasses) {
  const auto path = suite_dir / (GetParam() + ".json");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "JSON Schema Test Suite not found at " << path;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto groups = json::parse_json_bytes(text.str());
  ASSERT_TRUE(groups) << json::json_error_to_string(groups.error());
  const auto skip = skipped_groups.contains(GetParam()) ? skipped_groups.at(GetParam()) : std::set<std::string>{};
  std::set<std::string> seen;
  int cases = 0;
  for (const auto& group : groups->as_array()) {
    const std::string& description = group.find("description")->as_string();
    seen.insert(description);
    if (skip.contains(description)) continue;
    SCOPED_TRACE(description);
    auto compiled = CompiledSchema::compile(*group.find("schema"));
    ASSERT_TRUE(compiled) << compiled.error().message;
    for (const auto& test : group.find("tests")->as_array()) {
      SCOPED_TRACE(test.find("description")->as_string());
      const bool expected = test.find("valid")->as_bool();
      auto verdict = compiled->is_valid(*test.find("data"));
      ASSERT_TRUE(verdict) << verdict.error().message;
      EXPECT_EQ(*verdict, expected);
      // The collecting walk must agree with the yes/no walk.
      auto problems = compiled->validate(*test.find("data"), 100);
      ASSERT_TRUE(problems);
      EXPECT_EQ(problems->empty(), expected);
      ++cases;
    }
  }
  for (const auto& s : skip) EXPECT_TRUE(seen.contains(s)) << "skip list names a missing group: " << s;
  // defs.json holds one group, which needs the meta-schema: all of it is skipped.
  EXPECT_GT(cases + static_cast<int>(skip.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Draft202012, TestSuiteFile,
                         ::testing::Values("type", "properties", "required", "additionalProperties", "const",
                                           "enum", "pattern", "minimum", "maximum", "minLength", "maxLength",
                                           "minItems", "maxItems", "uniqueItems", "minProperties",
                                           "maxProperties", "items", "anyOf", "oneOf", "allOf", "not",
                                           "if-then-else", "propertyNames", "boolean_schema", "defs", "ref"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
}  // namespace kelbrin::schema
