// Inputs the fuzzers found that broke the validator, kept so they stay fixed.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "schema/schema_errors.h"
#include "schema/validator.h"

namespace kelbrin::schema {
namespace {

// `levels` definitions, each an `allOf` of two references to the next, the
// last one `leaf`: one visit of the root means 2^levels visits of the leaf.
json::Value fan_out_schema(int levels, const std::string& leaf) {
  std::string defs;
  for (int i = 0; i < levels; ++i) {
    std::string next = "#/$defs/d" + std::to_string(i + 1);
    defs += "\"d" + std::to_string(i) + "\":{\"allOf\":[{\"$ref\":\"" + next + "\"},{\"$ref\":\"" + next +
            "\"}]},";
  }
  defs += "\"d" + std::to_string(levels) + "\":" + leaf;
  auto schema = json::parse_json("{\"$defs\":{" + defs + "},\"$ref\":\"#/$defs/d0\"}");
  EXPECT_TRUE(schema);
  return schema ? std::move(*schema) : json::Value();
}

// Took 2^40 subschema visits (hours) before the step budget; now both entry
// points stop with the budget's error.
TEST(SchemaFuzzRegressions, ReferenceFanOutStopsAtTheStepBudget) {
  auto compiled = CompiledSchema::compile(fan_out_schema(40, R"({"type":"string"})"));
  ASSERT_TRUE(compiled);
  json::Value instance("x");
  auto problems = compiled->validate(instance, 10);
  ASSERT_FALSE(problems);
  EXPECT_EQ(problems.error().code, error_code::evaluation_limit);
  auto valid = compiled->is_valid(instance);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().code, error_code::evaluation_limit);
}

// A fan-out within the budget still validates, and the budget grows with
// the instance: the same schema over many values stays within it.
TEST(SchemaFuzzRegressions, FanOutWithinTheBudgetValidates) {
  auto compiled = CompiledSchema::compile(fan_out_schema(8, R"({"type":"string"})"));
  ASSERT_TRUE(compiled);
  EXPECT_EQ(compiled->is_valid(json::Value("x")), Result<bool>(true));
  EXPECT_EQ(compiled->is_valid(json::Value(1)), Result<bool>(false));

  auto items = CompiledSchema::compile(*json::parse_json(R"({"items":{"allOf":[true,true,true]}})"));
  ASSERT_TRUE(items);
  json::Array many(evaluation_steps_base, json::Value(1));
  EXPECT_EQ(items->is_valid(json::Value(std::move(many))), Result<bool>(true));
}

}  // namespace
}  // namespace kelbrin::schema
