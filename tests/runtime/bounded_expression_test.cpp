// The static check of bounded expressions: forms, operators, parameters,
// payload references and depth.
#include "runtime/profile/bounded/bounded_expression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile_test_support.h"

namespace kelbrin::runtime::bounded {
namespace {

using profile_test::Expected;
using profile_test::J;
using profile_test::has_outcome;

struct ExpressionCase {
  const char* name;
  std::string expression;
  Expected expected;
  StaticKind kind = StaticKind::integer;
  bool from_parameter = false;
};

// Checked as in an after-phase predicate unless `selector` is set.
Result<BoundedStaticType> check_value(const json::Value& expression, bool after_predicate = true,
                                std::size_t* nodes = nullptr) {
  static const json::Value profile =
      J(R"({"parameters": {"slot": {"type": "u32"}, "key": {"type": "bytes", "size": 4}}})");
  VariableScope scope{{"moduleSize", {StaticKind::integer, false}},
                      {"address", {StaticKind::integer, false}},
                      {"blob", {StaticKind::bytes, false}},
                      {"flag", {StaticKind::boolean, false}},
                      {"tainted", {StaticKind::integer, true}}};
  std::size_t node_count = 0;
  const ExpressionContext context{scope, profile, after_predicate, after_predicate, node_count};
  Result<BoundedStaticType> type = parse_bounded_expression(expression, context, 0);
  if (nodes != nullptr) *nodes = node_count;
  return type;
}

Result<BoundedStaticType> check(const std::string& text, bool after_predicate = true,
                                std::size_t* nodes = nullptr) {
  return check_value(J(text), after_predicate, nodes);
}

TEST(BoundedExpression, FormsAndOperators) {
  const std::vector<ExpressionCase> cases = {
      // literals
      {"integer text", R"({"integer": "-0x10"})", {}},
      {"integer JSON at u64 max", R"({"integer": 18446744073709551615})", {}},
      {"integer 2^64", R"({"integer": "18446744073709551616"})",
       {"SELECTOR_OVERFLOW", "integer arithmetic exceeds signed-i64/unsigned-u64 domain"}},
      {"integer fraction", R"({"integer": 1.5})", {"PROFILE_INVALID", "expected string"}},
      {"integer malformed", R"({"integer": "12a"})", {"PROFILE_INVALID", "invalid exact integer"}},
      {"offset alone is a literal", R"({"offset": "0x8"})", {}},
      {"integer with offset", R"({"integer": "1", "offset": "0x8"})", {"PROFILE_INVALID", "bounded program has unknown key"}},
      {"empty bytes", R"({"bytes": ""})", {}, StaticKind::bytes},
      {"4096 bytes", R"({"bytes": ")" + std::string(8192, 'a') + "\"}", {}, StaticKind::bytes},
      {"4097 bytes", R"({"bytes": ")" + std::string(8194, 'a') + "\"}", {"PROFILE_INVALID", "byte literal too long"}},
      {"odd hex", R"({"bytes": "abc"})", {"HEX_INVALID", "Odd number of digits"}},
      {"bytes not text", R"({"bytes": 5})", {"HEX_INVALID", "expected hexadecimal bytes"}},
      {"rva", R"({"rva": "0x1000", "targetKind": "function"})", {}},
      {"rva without contract", R"({"rva": "0x1000"})", {"PROFILE_INVALID", "RVA needs explicit output contract"}},
      {"rva signed", R"({"rva": "-1", "targetKind": "function"})", {"INTEGER_INVALID", "invalid unsigned integer: -1"}},
      // parameters
      {"integer parameter", R"({"param": "slot"})", {}, StaticKind::integer, true},
      {"bytes parameter", R"({"param": "key"})", {}, StaticKind::bytes, true},
      {"undeclared parameter", R"({"param": "nope"})", {"PARAMETER_UNKNOWN", "nope"}},
      {"parameter not text", R"({"param": 3})", {"PROFILE_INVALID", "expected string"}},
      {"add of parameter and literal", R"({"op": "add", "operands": [{"param": "slot"}, {"integer": "1"}]})", {}, StaticKind::integer, true},
      {"variable carries its flag", R"({"ref": "tainted"})", {}, StaticKind::integer, true},
      // references
      {"payload ref", R"({"ref": "value", "type": "u32", "path": ["hp", 0]})", {}},
      {"payload ref pointer", R"({"ref": "value", "type": "pointer"})",
       {"PROFILE_INVALID", "payload ref requires after predicate and exact scalar"}},
      {"payload ref without type", R"({"ref": "value"})",
       {"PROFILE_INVALID", "payload ref requires after predicate and exact scalar"}},
      {"payload path of 65", R"({"ref": "value", "type": "u8", "path": [)" + [] {
         std::string items;
         for (int i = 0; i < 65; ++i) items += (i == 0 ? "0" : ",0");
         return items;
       }() + "]}",
       {"PROFILE_INVALID", "invalid payload path"}},
      {"payload path negative", R"({"ref": "value", "type": "u8", "path": [-1]})", {"PROFILE_INVALID", "invalid payload path"}},
      {"payload path not array", R"({"ref": "value", "type": "u8", "path": "hp"})", {"PROFILE_INVALID", "expected array"}},
      {"variable with type", R"({"ref": "blob", "type": "u8"})", {"PROFILE_INVALID", "only payload ref may use path/type"}},
      {"unbound variable", R"({"ref": "later"})", {"PROFILE_INVALID", "absent or forward variable later"}},
      {"moduleSize", R"({"ref": "moduleSize"})", {}},
      // operators
      {"not an object", "[]", {"PROFILE_INVALID", "expected object"}},
      {"no op", R"({"operands": []})", {"PROFILE_INVALID", "expected string"}},
      {"extra key", R"({"op": "add", "operands": [], "type": "u8"})", {"PROFILE_INVALID", "bounded program has unknown key"}},
      {"operands missing", R"({"op": "add"})", {"PROFILE_INVALID", "expected array"}},
      {"eq integer and bytes", R"({"op": "eq", "operands": [{"integer": "1"}, {"bytes": "01"}]})",
       {"PROFILE_INVALID", "equality domains differ"}},
      {"eq of three", R"({"op": "eq", "operands": [{"integer": "1"}, {"integer": "1"}, {"integer": "1"}]})",
       {"PROFILE_INVALID", "equality domains differ"}},
      {"eq bytes", R"({"op": "ne", "operands": [{"ref": "blob"}, {"bytes": "01"}]})", {}, StaticKind::boolean},
      {"lt integer and bytes", R"({"op": "lt", "operands": [{"integer": "1"}, {"bytes": "01"}]})",
       {"PROFILE_INVALID", "expression operand types/arity differ"}},
      {"all empty", R"({"op": "all", "operands": []})", {"PROFILE_INVALID", "all/any need booleans"}},
      {"any of an integer", R"({"op": "any", "operands": [{"ref": "flag"}, {"integer": "1"}]})",
       {"PROFILE_INVALID", "all/any need booleans"}},
      {"not empty", R"({"op": "not", "operands": []})", {"PROFILE_INVALID", "expression operand types/arity differ"}},
      {"not of a boolean", R"({"op": "not", "operands": [{"ref": "flag"}]})", {}, StaticKind::boolean},
      {"u64 of one", R"({"op": "u64", "operands": [{"integer": "-1"}]})", {}},
      {"mul_u64 of one", R"({"op": "mul_u64", "operands": [{"integer": "1"}]})",
       {"PROFILE_INVALID", "expression operand types/arity differ"}},
      {"unknown op", R"({"op": "pow", "operands": [{"integer": "1"}]})", {"PROFILE_INVALID", "unsupported bounded expression"}},
      {"unknown op checks operands first", R"({"op": "pow", "operands": [{"ref": "ghost"}]})",
       {"PROFILE_INVALID", "absent or forward variable ghost"}},
      // slice and decode
      {"slice default offset", R"({"op": "slice", "operands": [{"ref": "blob"}], "size": 2})", {}, StaticKind::bytes},
      {"slice of a parameter stays a parameter", R"({"op": "slice", "operands": [{"param": "key"}], "size": 2})", {}, StaticKind::bytes, true},
      {"slice offset from parameter", R"({"op": "slice", "operands": [{"ref": "blob"}], "size": 2, "offset": {"param": "slot"}})",
       {"PROFILE_INVALID", "decode offset cannot depend on parameters"}},
      {"slice size 0", R"({"op": "slice", "operands": [{"ref": "blob"}], "size": 0})",
       {"PROFILE_INVALID", "bounded limit must be positive"}},
      {"slice size 4097", R"({"op": "slice", "operands": [{"ref": "blob"}], "size": 4097})",
       {"INVALID_SIZE", "size exceeds limit"}},
      {"slice without size", R"({"op": "slice", "operands": [{"ref": "blob"}]})",
       {"INTEGER_INVALID", "expected unsigned integer or exact string"}},
      {"slice of an integer", R"({"op": "slice", "operands": [{"integer": "1"}], "size": 1})",
       {"PROFILE_INVALID", "expression operand types/arity differ"}},
      {"decode with offset", R"({"op": "decode", "operands": [{"ref": "blob"}], "type": "u16", "offset": {"offset": "0x2"}})", {}},
      {"decode f64", R"({"op": "decode", "operands": [{"ref": "blob"}], "type": "f64"})", {"PROFILE_INVALID", "decode type invalid"}},
      {"decode with size", R"({"op": "decode", "operands": [{"ref": "blob"}], "type": "u8", "size": 1})",
       {"PROFILE_INVALID", "bounded program has unknown key"}},
  };
  for (const ExpressionCase& c : cases) {
    const Result<BoundedStaticType> type = check(c.expression);
    EXPECT_TRUE(has_outcome(type, c.expected)) << c.name;
    if (type && c.expected.code.empty()) {
      EXPECT_EQ(type->kind, c.kind) << c.name;
      EXPECT_EQ(type->from_parameter, c.from_parameter) << c.name;
    }
  }
}

TEST(BoundedExpression, PayloadReferenceOnlyInAfterPredicates) {
  EXPECT_TRUE(has_outcome(check(R"({"ref": "value", "type": "i64"})", false),
                          {"PROFILE_INVALID", "payload ref requires after predicate and exact scalar"}));
}

TEST(BoundedExpression, DefaultOffsetCountsAsANode) {
  std::size_t nodes = 0;
  ASSERT_TRUE(check(R"({"op": "slice", "operands": [{"ref": "blob"}], "size": 1})", true, &nodes));
  EXPECT_EQ(nodes, 3u);
}

// Built as values: each level nests an object and an array, so the JSON
// reader's own nesting limit is reached before 64 levels of text.
TEST(BoundedExpression, DepthLimit) {
  const auto chain = [](int wrappers) {
    json::Value expression = J(R"({"integer": "1"})");
    for (int i = 0; i < wrappers; ++i) {
      expression = json::make_object({{"op", "u64"}, {"operands", json::Array{std::move(expression)}}});
    }
    return expression;
  };
  EXPECT_TRUE(has_outcome(check_value(chain(64)), {}));
  EXPECT_TRUE(has_outcome(check_value(chain(65)), {"PROFILE_INVALID", "bounded expression limit"}));
}

}  // namespace
}  // namespace kelbrin::runtime::bounded
