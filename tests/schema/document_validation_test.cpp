// validate_document, kind_of_schema and validate_current_asset.
#include <gtest/gtest.h>

#include <map>

#include "json/reader.h"
#include "schema/document_validation.h"
#include "schema/schema_catalog.h"
#include "schema/schema_errors.h"
#include "schema/templates.h"
#include "schema/validator.h"

namespace kelbrin::schema {
namespace {

// Pins the verdicts and the exact error contents of validate_document, kind_of_schema and
// validate_current_asset. Most tests start from a fresh copy of the recipe template, which they
// may alter freely, and then check the code, message and details of the error that comes back. One
// test instead runs over the whole template catalog and compares the reported problems with those
// of separately compiled schemas. Compiled validators are counted across the whole process, so the
// test that counts them must not assume it runs first.
json::Value recipe_template() {
  auto t = template_by_name("recipe");
  EXPECT_TRUE(t);
  return *t;
}

// Kinds are compared with regard to case, so "Recipe" is not "recipe". The message is the given
// kind alone and the details stay null.
TEST(ValidateDocument, UnknownKindIsRefusedExactly) {
  auto r = validate_document(recipe_template(), "Recipe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, error_code::asset_kind_unknown);
  EXPECT_EQ(r.error().message, "Recipe");
  EXPECT_TRUE(r.error().details.is_null());
}

TEST(ValidateDocument, TemplateOfAnotherKindFailsWithConstAtSchema) {
  // Shows first that the document is valid as its own kind, so the failure below comes from the
  // kind asked for.
  ASSERT_TRUE(validate_document(recipe_template(), "recipe"));
  auto r = validate_document(recipe_template(), "locator");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, error_code::validation_failed);
  EXPECT_EQ(r.error().message, "locator does not match its current template");
  const json::Value& d = r.error().details;
  EXPECT_EQ(*d.find("kind"), json::Value("locator"));
  EXPECT_EQ(*d.find("errorLimit"), json::Value(100));
  bool const_at_schema = false;
  for (const auto& e : d.find("errors")->as_array()) {
    EXPECT_EQ(e.as_object().size(), 4u);
    const std::string& sp = e.find("schemaPointer")->as_string();
    // The keyword is the last segment of the schema pointer: a pointer ending in /schema/const
    // must come with the keyword const.
    EXPECT_EQ(e.find("keyword")->as_string(), sp.substr(sp.rfind('/') + 1));
    // Gathers over the whole list, because the wrong kind may cause other problems as well and
    // their order does not matter here.
    const_at_schema |= e.find("instancePointer")->as_string() == "/schema" && e.find("keyword")->as_string() == "const";
  }
  EXPECT_TRUE(const_at_schema);
}

// The empty string is the JSON Pointer for the whole document. A wrong type at the root gives this
// single problem, with no further ones for missing members.
TEST(ValidateDocument, RootProblemHasTheEmptyPointer) {
  auto r = validate_document(json::Value::array(), "workspace");
  ASSERT_FALSE(r);
  const auto& errors = r.error().details.find("errors")->as_array();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(*errors[0].find("instancePointer"), json::Value(""));
  EXPECT_EQ(*errors[0].find("keyword"), json::Value("type"));
  EXPECT_EQ(*errors[0].find("message"), json::Value("[] is not of type \"object\""));
}

TEST(ValidateDocument, ProblemsStopAtOneHundred) {
  // 150 ill-formed asset references: 150 problems, 100 entries.
  json::Value recipe = recipe_template();
  recipe.as_object().set("assets", json::Value(json::Array(150, json::Value("not an asset reference"))));
  auto r = validate_document(recipe, "recipe");
  ASSERT_FALSE(r);
  const auto& errors = r.error().details.find("errors")->as_array();
  ASSERT_EQ(errors.size(), max_reported_problems);
  // Problems come in array order and the first hundred are kept, so the last entry, index 99,
  // belongs to element 99 and elements 100 to 149 go unreported.
  EXPECT_EQ(*errors[99].find("instancePointer"), json::Value("/assets/99"));
  EXPECT_EQ(*r.error().details.find("errorLimit"), json::Value(100));
  // Fewer problems still report the limit.
  recipe.as_object().set("assets", json::Value(json::Array(3, json::Value(1))));
  r = validate_document(recipe, "recipe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().details.find("errors")->as_array().size(), 3u);
  EXPECT_EQ(*r.error().details.find("errorLimit"), json::Value(100));
}

TEST(ValidateDocument, CompilesEachKindOnce) {
  ASSERT_TRUE(validate_document(recipe_template(), "recipe"));
  // Read after a first call, so the recipe validator exists by now whichever tests ran before.
  // Neither a passing nor a failing document may raise the count after that.
  const std::size_t before = compiled_validator_count();
  ASSERT_TRUE(validate_document(recipe_template(), "recipe"));
  ASSERT_FALSE(validate_document(json::Value::object(), "recipe"));
  EXPECT_EQ(compiled_validator_count(), before);
  ASSERT_FALSE(validate_document(json::Value::object(), "operation"));
  ASSERT_FALSE(validate_document(json::Value::object(), "operation"));
  // At most one more, not exactly one: an earlier test in the same process may already have
  // compiled this kind.
  EXPECT_LE(compiled_validator_count(), before + 1);
}

// Kinds are compiled with their references leading into the catalog
// itself; they report exactly what a self-contained copy of the schema
// (the catalog's definitions inside it) reports.
TEST(ValidateDocument, KindsCompiledOverTheCatalogMatchASelfContainedSchema) {
  const json::Array& templates = template_catalog();
  ASSERT_GE(templates.size(), 2u);
  std::size_t failures = 0;
  // Keeps one self-contained schema per kind, since a kind comes up both for its own template and
  // for the neighbouring one.
  std::map<std::string, CompiledSchema> copies;
  for (std::size_t i = 0; i < templates.size(); ++i) {
    const json::Value& document = *templates[i].find("document");
    // Checks each document against its own kind and against that of the next template, the last
    // one wrapping round to the first. The first pairing exercises valid documents, the second is
    // there to produce problems to compare.
    for (const json::Value* source : {&templates[i], &templates[(i + 1) % templates.size()]}) {
      const json::Value* schema_id = source->find("document")->find("schema");
      if (schema_id == nullptr || !schema_id->is_string()) continue;
      std::optional<std::string> kind = kind_of_schema(schema_id->as_string());
      if (!kind) continue;
      auto it = copies.find(*kind);
      if (it == copies.end()) {
        auto copy = CompiledSchema::compile(*validation_schema_of_kind(*kind));
        ASSERT_TRUE(copy) << *kind;
        it = copies.emplace(*kind, std::move(*copy)).first;
      }
      // Uses the same limit as validate_document; otherwise a long list would be cut at different
      // places and the sizes below would differ.
      auto expected = it->second.validate(document, max_reported_problems);
      ASSERT_TRUE(expected);
      auto r = validate_document(document, *kind);
      ASSERT_EQ(bool(r), expected->empty()) << *kind;
      if (r) continue;
      ++failures;
      const json::Array& errors = r.error().details.find("errors")->as_array();
      // Must hold before the loop, which indexes both lists together and so also requires the same
      // order of problems.
      ASSERT_EQ(errors.size(), expected->size()) << *kind;
      for (std::size_t k = 0; k < errors.size(); ++k) {
        const Problem& p = (*expected)[k];
        EXPECT_EQ(*errors[k].find("instancePointer"), json::Value(p.instance_pointer));
        EXPECT_EQ(*errors[k].find("schemaPointer"), json::Value(p.schema_pointer));
        EXPECT_EQ(*errors[k].find("message"), json::Value(p.message));
      }
    }
  }
  EXPECT_GT(failures, 0u);  // the mismatched pairs did fail
}

// An id cannot be built from the kind's name: regression-case belongs to
// kelbrin.recipe-regression-case.v2, and the id that the name would suggest is unknown.
TEST(KindOfSchema, ExactIdsOnly) {
  EXPECT_EQ(kind_of_schema("kelbrin.recipe-regression-case.v2"), "regression-case");
  EXPECT_EQ(kind_of_schema("kelbrin.regression-case.v2"), std::nullopt);
  EXPECT_EQ(kind_of_schema("kelbrin.recipe.v2"), "recipe");
  EXPECT_EQ(kind_of_schema("kelbrin.Recipe.v2"), std::nullopt);
  EXPECT_EQ(kind_of_schema(""), std::nullopt);  // location-history-input is never returned
}

TEST(ValidateCurrentAsset, FindsTheKindFromTheSchemaField) {
  EXPECT_TRUE(validate_current_asset(recipe_template()));
  json::Value bad = recipe_template();
  // The extra member leaves the schema field intact, so the kind is still found and the failure
  // comes from validation, with that kind in the details.
  bad.as_object().set("unexpected", json::Value(true));
  auto r = validate_current_asset(bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, error_code::validation_failed);
  EXPECT_EQ(*r.error().details.find("kind"), json::Value("recipe"));
}

TEST(ValidateCurrentAsset, OldVersionNeedsMigration) {
  // Only the version in the id changes. That is enough for the migration error, which is given in
  // place of a list of validation problems.
  json::Value old = recipe_template();
  old.as_object().set("schema", json::Value("kelbrin.recipe.v1"));
  auto r = validate_current_asset(old);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, error_code::migration_required);
  EXPECT_EQ(r.error().message, "unsupported asset schema: kelbrin.recipe.v1");
  const json::Value& d = r.error().details;
  EXPECT_EQ(*d.find("instancePointer"), json::Value("/schema"));
  EXPECT_EQ(*d.find("nextAction"), json::Value("assets migrate --input <old-file> --kind <kind> --out <new-file>"));
  // The count is fixed on purpose beside the comparison with catalog_kinds(), which alone would
  // still hold if a kind vanished from both; adding a kind means changing this number.
  EXPECT_EQ(d.find("supported")->as_object().size(), 39u);
  EXPECT_EQ(*d.find("supported"), json::Value(catalog_kinds()));
}

TEST(ValidateCurrentAsset, MissingSchemaFieldIsRequired) {
  // Covers an array, an object without the field, a field that is not a string, null, and a bare
  // string that is itself a valid id. They share one error, so the id counts only as a string
  // member of an object.
  const char* documents[] = {"[]", "{}", R"({"schema":2})", "null", R"("kelbrin.recipe.v2")"};
  for (const char* text : documents) {
    auto r = validate_current_asset(*json::parse_json(text));
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, error_code::schema_required) << text;
    EXPECT_EQ(r.error().message, "current assets require a schema field");
    EXPECT_EQ(r.error().details,
              json::make_object({{"instancePointer", json::Value("/schema")},
                                 {"nextAction", json::Value("use templates list, or assets migrate --input "
                                                            "<old-file> --kind <kind> --out <new-file>")}}));
  }
}

}  // namespace
}  // namespace kelbrin::schema
