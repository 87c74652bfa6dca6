// Derived fields: static check, references, dependency order and
// evaluation.
#include "runtime/profile/derived_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile_test_support.h"

namespace kelbrin::runtime::profile {
namespace {

using profile_test::Expected;
using profile_test::J;
using profile_test::compact;
using profile_test::has_outcome;

json::Value nested_derive(int levels) {
  json::Value expression = 1;
  for (int i = 0; i < levels; ++i) {
    expression = json::make_object({{"op", "add"}, {"operands", json::Array{std::move(expression)}}});
  }
  return expression;
}

TEST(DerivedFields, Validation) {
  const struct {
    const char* name;
    const char* expression;
    Expected expected;
  } cases[] = {
      {"number", "5", {}},
      {"reference", R"({"field": "hp", "path": ["a", 0], "provenance": "model"})", {}},
      {"text", R"("5")", {"PROFILE_INVALID", "expected object"}},
      {"field not text", R"({"field": 1})", {"PROFILE_INVALID", "expected string"}},
      {"reference with op", R"({"field": "hp", "op": "add"})", {"PROFILE_INVALID", "field reference cannot combine operation"}},
      {"path not array", R"({"field": "hp", "path": "a"})", {"PROFILE_INVALID", "expected array"}},
      {"path negative", R"({"field": "hp", "path": [-1]})", {"PROFILE_INVALID", "invalid derived path"}},
      {"unknown op", R"({"op": "pow", "operands": [1]})", {"PROFILE_INVALID", "unsupported derived operation"}},
      {"op missing", R"({"operands": [1]})", {"PROFILE_INVALID", "expected string"}},
      {"operands missing", R"({"op": "add"})", {"PROFILE_INVALID", "expected array"}},
      {"empty operands", R"({"op": "add", "operands": []})", {"PROFILE_INVALID", "derived operation arity invalid"}},
      {"mod of three", R"({"op": "mod", "operands": [1, 2, 3]})", {"PROFILE_INVALID", "derived operation arity invalid"}},
      {"sub of three", R"({"op": "sub", "operands": [1, 2, 3]})", {}},
      {"clamp bound checked", R"({"op": "clamp", "operands": [1], "max": "x"})", {"PROFILE_INVALID", "expected object"}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(has_outcome(validate_derived_expression(J(c.expression), 0), c.expected)) << c.name;
  }
  std::string path65 = R"({"field": "hp", "path": [)";
  for (int i = 0; i < 65; ++i) path65 += i == 0 ? "0" : ",0";
  EXPECT_TRUE(has_outcome(validate_derived_expression(J(path65 + "]}"), 0), {"PROFILE_INVALID", "invalid derived path"}));
  EXPECT_TRUE(has_outcome(validate_derived_expression(nested_derive(64), 0), {}));
  EXPECT_TRUE(has_outcome(validate_derived_expression(nested_derive(65), 0),
                          {"PROFILE_INVALID", "derived expression depth exceeded"}));
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
  return out;
}

TEST(DerivedFields, DependencyOrder) {
  const json::Value chain = J(R"({"A": {"derive": {"field": "B"}}, "B": {"derive": {"field": "C"}}, "C": {}})");
  EXPECT_EQ(joined(*order_fields_by_dependency(chain, {"A"}, false)), "C,B,A");
  EXPECT_EQ(joined(*order_fields_by_dependency(chain, {"C", "A"}, false)), "C,B,A");
  const json::Value two = J(R"({"x": {"derive": {"op": "add", "operands": [{"field": "z"}, {"field": "a"}, {"field": "z"}]}}, "a": {}, "z": {}})");
  EXPECT_EQ(joined(*order_fields_by_dependency(two, {"x"}, true)), "a,z,x");
  EXPECT_EQ(joined(*order_fields_by_dependency(two, {"x"}, false)), "z,a,x");
  const json::Value clamp = J(R"({"x": {"derive": {"op": "clamp", "operands": [{"field": "v"}], "min": {"field": "lo"}, "max": {"field": "hi"}}}, "v": {}, "lo": {}, "hi": {}})");
  EXPECT_EQ(joined(*order_fields_by_dependency(clamp, {"x"}, false)), "v,lo,hi,x");

  EXPECT_TRUE(has_outcome(order_fields_by_dependency(J(R"({"A": {"derive": {"field": "A"}}})"), {"A"}, true),
                          {"PROFILE_INVALID", "derived field cycle"}));
  EXPECT_TRUE(has_outcome(order_fields_by_dependency(J(R"({"A": {"derive": {"field": "hp"}}})"), {"A"}, true),
                          {"FIELD_NOT_FOUND", "hp"}));
}

TEST(DerivedFields, OrderingStopsPast1024Fields) {
  const auto fields_chain = [](int count) {
    json::Object fields;
    for (int i = 0; i < count; ++i) {
      json::Object field;
      if (i + 1 < count) field.set("derive", json::make_object({{"field", "f" + std::to_string(i + 1)}}));
      fields.set("f" + std::to_string(i), json::Value(std::move(field)));
    }
    return json::Value(std::move(fields));
  };
  EXPECT_EQ(order_fields_by_dependency(fields_chain(1024), {"f0"}, true)->size(), 1024u);
  EXPECT_TRUE(has_outcome(order_fields_by_dependency(fields_chain(1025), {"f0"}, true),
                          {"PROFILE_INVALID", "selected profile exceeds 1024 fields"}));
}

TEST(DerivedFields, Evaluation) {
  const FieldValues values{{"hp", 40},
                           {"max", J(R"({"a": [1, 2.5]})")},
                           {"gone", nullptr},
                           {"exact", "9007199254740991"},
                           {"negative", "-9007199254740991"},
                           {"big", "9007199254740992"},
                           {"flag", true},
                           {"hex", "0x10"}};
  const struct {
    const char* name;
    const char* expression;
    Expected expected;
    const char* result = "";
  } cases[] = {
      {"constant stays integer", "5", {}, "5"},
      {"single add is a float", R"({"op": "add", "operands": [5]})", {}, "5.0"},
      {"add", R"({"op": "add", "operands": [1, 2]})", {}, "3.0"},
      {"sub", R"({"op": "sub", "operands": [10, 3, 2]})", {}, "5.0"},
      {"div alone", R"({"op": "div", "operands": [7]})", {}, "7.0"},
      {"div by zero", R"({"op": "div", "operands": [1, 0]})", {"DERIVE_DIV_ZERO", "division by zero"}},
      {"mod sign of dividend", R"({"op": "mod", "operands": [7, -2]})", {}, "1.0"},
      {"mod negative", R"({"op": "mod", "operands": [-7, 2]})", {}, "-1.0"},
      {"mod by zero", R"({"op": "mod", "operands": [7, 0]})", {"PROFILE_INVALID", "unsupported derived op"}},
      {"min", R"({"op": "min", "operands": [3, -1, 2]})", {}, "-1.0"},
      {"max", R"({"op": "max", "operands": [3, -1, 2]})", {}, "3.0"},
      {"clamp min above max", R"({"op": "clamp", "operands": [5], "min": 10, "max": 3})", {}, "3.0"},
      {"clamp without bounds", R"({"op": "clamp", "operands": [5, 100]})", {}, "5.0"},
      {"mul overflow", R"({"op": "mul", "operands": [1e308, 10]})", {"DERIVE_NONFINITE", "derived result nonfinite"}},
      {"add of negative zero", R"({"op": "add", "operands": [-0.0]})", {}, "-0.0"},
      {"reference", R"({"field": "hp"})", {}, "40"},
      {"reference path", R"({"field": "max", "path": ["a", 1]})", {}, "2.5"},
      {"path absent", R"({"field": "max", "path": ["b"]})", {"PROFILE_INVALID", "derived payload path absent"}},
      {"index past end", R"({"field": "max", "path": ["a", 2]})", {"PROFILE_INVALID", "derived payload path absent"}},
      {"indeterminate", R"({"field": "gone"})", {"DERIVE_INDETERMINATE", "derived operand is indeterminate"}},
      {"not yet evaluated", R"({"field": "later"})", {"PROFILE_INVALID", "derived input absent"}},
      {"exact 2^53-1", R"({"field": "exact"})", {}, "9007199254740991"},
      {"negative 2^53-1", R"({"field": "negative"})", {}, "-9007199254740991"},
      {"exact 2^53", R"({"field": "big"})", {"DERIVE_PRECISION", "derived operand loses integer precision"}},
      {"hex text", R"({"field": "hex"})", {}, "16"},
      {"boolean", R"({"field": "flag"})", {"PROFILE_INVALID", "derived operand not numeric"}},
      {"clamp bound not numeric", R"({"op": "clamp", "operands": [1], "min": {"field": "flag"}})",
       {"PROFILE_INVALID", "derived operand not numeric"}},
      {"empty operands", R"({"op": "add", "operands": []})", {"PROFILE_INVALID", "derived operands empty"}},
      {"unknown op", R"({"op": "pow", "operands": [1]})", {"PROFILE_INVALID", "unsupported derived op"}},
      {"neither field nor op", R"({"x": 1})", {"PROFILE_INVALID", "expected string"}},
  };
  for (const auto& c : cases) {
    const Result<json::Value> value = evaluate_derived_field(J(c.expression), values, 0);
    EXPECT_TRUE(has_outcome(value, c.expected)) << c.name;
    if (value && c.expected.code.empty()) {
      EXPECT_EQ(compact(*value), c.result) << c.name;
    }
  }
}

}  // namespace
}  // namespace kelbrin::runtime::profile
