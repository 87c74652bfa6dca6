// Binding a recipe's named parameters, listing a method's references,
// substituting them, and the applicability report.
#include "analysis/locator/method_parameters.h"

#include <gtest/gtest.h>

#include "locator_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::parse;

using testing::sample_sha256;
const BuildIdentity build{"wow", "k", sample_sha256};
const std::string build_json =
    R"({"product":"wow","buildKey":"k","executableSha256":")" + sample_sha256 + "\"}";

std::string bind_text(const std::string& parameters, const std::string& given = "{}",
                      const std::string& methods = "[]", const std::string& modules = "[]") {
  const json::Value method_list = parse(methods);
  const std::vector<json::Value> list = method_list.as_array();
  auto r = bind_method_parameters(parse(parameters), list, parse(given), build, parse(modules));
  return r ? json::to_compact_string(*r) : display_error(r.error());
}

TEST(MethodParameters, Binding) {
  const std::string method_m =
      R"([{"id":"m","output":{"kind":"module_rva","width":32,"signed":false}},{"id":"n"}])";
  const std::string module_wow = R"([{"name":"wow.exe","sha256":")" + sample_sha256 + "\"}]";
  const std::string source_mod = R"({"identity":)" + build_json +
                                 R"(,"moduleIdentity":{"name":"WOW.EXE","sha256":")" +
                                 sample_sha256 + R"("},"value":9})";
  struct Case {
    const char* what;
    std::string parameters, given, methods, modules, expected;
  };
  const Case cases[] = {
      {"fixed values", R"({"a":5,"b":null,"c":[1,2]})", "{}", "[]", "[]",
       R"({"a":5,"b":null,"c":[1,2]})"},
      {"plain values", R"({"a":{"value":7},"b":{"value":null},"c":{},"d":{"x":1}})", "{}", "[]",
       "[]", R"({"a":7,"b":null})"},
      {"unknown method even with a given value", R"({"p":{"method":"q"}})", R"({"q":1})", method_m,
       "[]", "PARAMETER_METHOD_UNKNOWN: p references undeclared method q"},
      {"method output by the method id", R"({"p":{"method":"m"}})", R"({"m":"0x10"})", method_m,
       "[]", R"({"m":"0x10","p":"0x10"})"},
      {"method output not given yet", R"({"p":{"method":"m"}})", "{}", method_m, "[]", "{}"},
      {"method as a number is no method", R"({"p":{"method":5,"value":3}})", "{}", "[]", "[]",
       R"({"p":3})"},
      {"contract spelled differently agrees",
       R"({"p":{"method":"m","output":{"kind":"moduleRva","width":32,"signed":false}}})", "{}",
       method_m, "[]", "{}"},
      {"contract width differs",
       R"({"p":{"method":"m","output":{"kind":"module_rva","width":64,"signed":false}}})", "{}",
       method_m, "[]", "PARAMETER_OUTPUT_MISMATCH: p"},
      {"output before outputContract",
       R"({"p":{"method":"m","output":{"kind":"module_rva","width":32,"signed":false},"outputContract":5}})",
       "{}", method_m, "[]", "{}"},
      {"named method without output",
       R"({"p":{"method":"n","output":{"kind":"module_rva","width":32,"signed":false}}})", "{}",
       method_m, "[]", "JSON_INVALID: invalid type: null, expected struct OutputContract"},
      {"another build",
       R"({"p":{"source":{"product":"x","buildKey":"k","executableSha256":")" + sample_sha256 +
           R"("},"value":1}})",
       "{}", "[]", "[]", "{}"},
      {"this build, own value first",
       R"({"p":{"source":{"identity":)" + build_json + R"(,"value":2},"value":1}})", "{}", "[]",
       "[]", R"({"p":1})"},
      {"this build, the source's value",
       R"({"p":{"source":{"identity":)" + build_json + R"(,"value":2}}})", "{}", "[]", "[]",
       R"({"p":2})"},
      {"module matched without regard to name case", R"({"p":{"source":)" + source_mod + "}}", "{}",
       "[]", module_wow, R"({"p":9})"},
      {"module digest case matters", R"({"p":{"source":)" + source_mod + "}}", "{}", "[]",
       R"([{"name":"wow.exe","sha256":")" + std::string(64, 'A') + "\"}]", "{}"},
      {"module identity null",
       R"({"p":{"source":{"identity":)" + build_json + R"(,"moduleIdentity":null}}})", "{}", "[]",
       module_wow, "PARAMETER_MODULE_IDENTITY_INVALID: p"},
      {"module digest of 63 digits",
       R"({"p":{"source":{"identity":)" + build_json +
           R"(,"moduleIdentity":{"name":"w","sha256":")" + std::string(63, 'a') + R"("}}}})",
       "{}", "[]", module_wow, "PARAMETER_MODULE_IDENTITY_INVALID: p"},
      {"same given value", R"({"a":1})", R"({"a":1})", "[]", "[]", R"({"a":1})"},
      {"conflicting given value", R"({"a":2})", R"({"a":1})", "[]", "[]",
       "PARAMETER_BINDING_CONFLICT: a"},
      {"1.0 is not 1", R"({"a":1.0})", R"({"a":1})", "[]", "[]", "PARAMETER_BINDING_CONFLICT: a"},
      {"first faulty name reported", R"({"b":{"method":"zz"},"a":2})", R"({"a":1})", "[]", "[]",
       "PARAMETER_BINDING_CONFLICT: a"},
      {"no parameters", "null", R"({"x":1})", "[]", "[]", R"({"x":1})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bind_text(c.parameters, c.given, c.methods, c.modules), c.expected) << c.what;
  }
}

// Built in code: the JSON reader's own nesting limit stops deeper texts.
json::Value nested(int levels, json::Value inner) {
  for (int i = 0; i < levels; ++i) inner = json::Value(json::Array{std::move(inner)});
  return inner;
}

TEST(MethodParameters, SubstitutionAndReferences) {
  const json::Value bound = parse(R"({"a":7,"r":{"$value":"a"}," b":"blank"})");
  struct Case {
    std::string value, substituted, references;
  };
  const Case cases[] = {
      {R"({"x":{"$value":"a"},"y":[{"$value":"r"}],"z":{"$value":" b"}})",
       R"({"x":7,"y":[{"$value":"a"}],"z":"blank"})", R"([" b","a","r"])"},
      {R"({"$value":"a","x":1})",
       "PARAMETER_INVALID: $value must be the only property of a parameter reference",
       "PARAMETER_INVALID: $value must be the only property of a parameter reference"},
      {R"({"$value":"  "})", "PARAMETER_INVALID: $value must name a parameter",
       "PARAMETER_INVALID: $value must name a parameter"},
      {R"({"$value":3})", "PARAMETER_INVALID: $value must name a parameter",
       "PARAMETER_INVALID: $value must name a parameter"},
      {R"({"$value":"missing"})", "PARAMETER_UNRESOLVED: missing", R"(["missing"])"},
      {R"({"steps":[{"$value":"b"},{"$value":"a"}],"dependsOn":["m2",7,"a"]})",
       "PARAMETER_UNRESOLVED: b", R"(["a","b","m2"])"},
      {R"({"dependsOn":"m2"})", R"({"dependsOn":"m2"})", "[]"},
  };
  for (const Case& c : cases) {
    auto s = substitute_parameters(parse(c.value), bound);
    EXPECT_EQ(s ? json::to_compact_string(*s) : display_error(s.error()), c.substituted) << c.value;
    auto r = method_references(parse(c.value));
    std::string listed;
    if (r) {
      json::Array names;
      for (const std::string& n : *r) names.push_back(json::Value(n));
      listed = json::to_compact_string(json::Value(std::move(names)));
    }
    EXPECT_EQ(r ? listed : display_error(r.error()), c.references) << c.value;
  }
}

TEST(MethodParameters, DepthLimit) {
  const json::Value bound = parse(R"({"a":7})");
  const json::Value reference = parse(R"({"$value":"a"})");
  auto deepest = substitute_parameters(nested(128, reference), bound);
  ASSERT_TRUE(deepest.has_value());
  EXPECT_EQ(*deepest, nested(128, json::Value(7)));
  EXPECT_TRUE(method_references(nested(128, reference)).has_value());
  for (auto r : {substitute_parameters(nested(129, reference), bound),
                 substitute_parameters(nested(129, json::Value(1)), bound)}) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(display_error(r.error()), "RECIPE_DEPTH: parameter nesting exceeds 128");
  }
  auto listed = method_references(nested(129, reference));
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().code, "RECIPE_DEPTH");
}

TEST(MethodParameters, ConditionReport) {
  const std::vector<ApplicabilityCondition> conditions = {
      {"c1", "p", json::Value(255u), {"out"}},
      {"c2", "missing", json::Value(1u), {}},
      {"c3", "q", json::Value("x"), {}},
  };
  EXPECT_EQ(json::to_compact_string(
                parameter_condition_report(conditions, parse(R"({"p":"0xff","q":"y"})"))),
            R"({"checks":[{"affectedOutputs":["out"],"expected":255,"id":"c1","observed":"0xff",)"
            R"("parameter":"p","passed":true},{"affectedOutputs":[],"expected":1,"id":"c2",)"
            R"("observed":null,"parameter":"missing","passed":false},{"affectedOutputs":[],)"
            R"("expected":"x","id":"c3","observed":"y","parameter":"q","passed":false}],)"
            R"("scope":"declared-conditions-only","semanticProof":false})");
  EXPECT_EQ(json::to_compact_string(parameter_condition_report({}, parse("5"))),
            R"({"checks":[],"scope":"declared-conditions-only","semanticProof":false})");
}

}  // namespace
}  // namespace kelbrin::analysis
