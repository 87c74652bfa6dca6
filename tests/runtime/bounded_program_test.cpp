// The static check of bounded programs: document forms, limits, steps,
// scopes and loop identities.
#include "runtime/profile/bounded/bounded_program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profile_test_support.h"

namespace kelbrin::runtime::bounded {
namespace {

using profile_test::Expected;
using profile_test::J;
using profile_test::has_outcome;

const char* const profile_text =
    R"({"parameters": {"slot": {"type": "u32"}, "key": {"type": "bytes", "size": 4}}})";

std::string selector(const std::string& steps, const std::string& limits =
                         R"({"maxReads": 10, "maxBytes": 100, "maxIterations": 10, "maxMatches": 1})") {
  return R"({"schema": "kelbrin.bounded-selector.v1", "scope": "module .data", "limits": )" + limits +
         R"(, "steps": )" + steps + "}";
}

std::string collection(const std::string& steps) {
  return R"({"schema": "kelbrin.bounded-collection.v1", "scope": "heap list", "limits": {"maxReads": 10, "maxBytes": 100, "maxIterations": 10, "maxMatches": 4}, "steps": )" +
         steps + "}";
}

std::string predicate(const std::string& steps, const std::string& phase = "after",
                      const std::string& limits = R"({"maxReads": 1, "maxBytes": 8})") {
  return R"({"kind": "predicate", "phase": ")" + phase + R"(", "scope": "field", "limits": )" + limits +
         R"(, "steps": )" + steps + "}";
}

const std::string true_test = R"({"op": "eq", "operands": [{"integer": "1"}, {"integer": "1"}]})";
const std::string assert_step = R"({"op": "assert", "test": )" + true_test + "}";
const std::string match_step = R"({"op": "match", "address": {"ref": "moduleSize"}})";
const std::string emit_step = R"({"op": "emit", "address": {"ref": "address"}})";

struct ProgramCase {
  const char* name;
  std::string program;
  Expected expected;
};

std::string scan(const std::string& id, const std::string& max_iterations, const std::string& steps,
                 const std::string& index = "i") {
  return R"({"op": "scan", "id": ")" + id + R"(", "index": ")" + index +
         R"(", "count": {"integer": "3"}, "maxCount": 3, "maxIterations": )" + max_iterations +
         R"(, "steps": )" + steps + "}";
}

std::string walk(const std::string& id, const std::string& extra, const std::string& node = "n") {
  return R"({"op": "walk", "id": ")" + id + R"(", "node": ")" + node +
         R"(", "head": {"ref": "address"}, "maxNodes": 8)" + extra + R"(, "steps": [)" + emit_step + "]}";
}

TEST(BoundedProgram, DocumentFormsAndLimits) {
  const std::vector<ProgramCase> cases = {
      {"selector", selector("[" + match_step + "]"), {}},
      {"collection", collection("[" + emit_step + "]"), {}},
      {"predicate", predicate("[" + assert_step + "]"), {}},
      {"not an object", "[1]", {"PROFILE_INVALID", "expected object"}},
      {"predicate with schema",
       R"({"kind": "predicate", "schema": "x", "phase": "after", "scope": "s", "limits": {}, "steps": []})",
       {"PROFILE_INVALID", "bounded program has unknown key"}},
      {"predicate phase", predicate("[" + assert_step + "]", "during"), {"PROFILE_INVALID", "predicate phase invalid"}},
      {"unknown schema",
       R"({"schema": "kelbrin.bounded-other.v1", "scope": "s", "limits": {}, "steps": []})",
       {"PROFILE_INVALID", "bounded schema invalid"}},
      {"missing limits", R"({"schema": "kelbrin.bounded-selector.v1", "scope": "s", "steps": []})",
       {"PROFILE_INVALID", "expected object"}},
      {"scope not text",
       R"({"schema": "kelbrin.bounded-selector.v1", "scope": 5, "limits": {}, "steps": []})",
       {"PROFILE_INVALID", "expected string"}},
      {"scope of 4096 bytes",
       R"({"schema": "kelbrin.bounded-selector.v1", "scope": ")" + std::string(4096, 's') +
           R"(", "limits": {"maxReads": 1, "maxBytes": 1, "maxIterations": 1, "maxMatches": 1}, "steps": [)" +
           match_step + "]}",
       {}},
      {"scope of 4097 bytes",
       R"({"schema": "kelbrin.bounded-selector.v1", "scope": ")" + std::string(4097, 's') +
           R"(", "limits": {}, "steps": []})",
       {"PROFILE_INVALID", "bounded program needs explicit bounded scope"}},
      {"empty scope", R"({"schema": "kelbrin.bounded-selector.v1", "scope": "", "limits": {}, "steps": []})",
       {"PROFILE_INVALID", "bounded program needs explicit bounded scope"}},
      {"blank scope",
       R"({"schema": "kelbrin.bounded-selector.v1", "scope": " \t\u3000", "limits": {}, "steps": []})",
       {"PROFILE_INVALID", "bounded program needs explicit bounded scope"}},
      {"unknown limit", selector("[]", R"({"maxReads": 1, "maxBytes": 1, "maxSeconds": 1})"),
       {"PROFILE_INVALID", "bounded program has unknown key"}},
      {"selector without maxIterations", selector("[]", R"({"maxReads": 1, "maxBytes": 1, "maxMatches": 1})"),
       {"INTEGER_INVALID", "expected unsigned integer or exact string"}},
      {"maxMatches 0", selector("[]", R"({"maxReads": 1, "maxBytes": 1, "maxIterations": 1, "maxMatches": 0})"),
       {"PROFILE_INVALID", "bounded limit must be positive"}},
      {"maxMatches 1025",
       selector("[]", R"({"maxReads": 1, "maxBytes": 1, "maxIterations": 1, "maxMatches": 1025})"),
       {"INVALID_SIZE", "size exceeds limit"}},
      {"limits at their maxima as text",
       selector("[" + match_step + "]",
                R"({"maxReads": "1000000", "maxBytes": "0x4000000", "maxIterations": 100000, "maxMatches": 1024})"),
       {}},
      {"maxBytes above 64 MiB",
       selector("[]", R"({"maxReads": 1, "maxBytes": 67108865, "maxIterations": 1, "maxMatches": 1})"),
       {"INVALID_SIZE", "size exceeds limit"}},
      {"maxReads missing", selector("[]", R"({"maxBytes": 1, "maxIterations": 1, "maxMatches": 1})"),
       {"INTEGER_INVALID", "expected unsigned integer or exact string"}},
      {"predicate maxIterations 0",
       predicate("[" + assert_step + "]", "before", R"({"maxReads": 1, "maxBytes": 8, "maxIterations": 0, "maxMatches": "0"})"),
       {}},
      {"predicate maxIterations 1",
       predicate("[" + assert_step + "]", "after", R"({"maxReads": 1, "maxBytes": 8, "maxIterations": 1})"),
       {"PROFILE_INVALID", "predicate cannot iterate or match"}},
      {"predicate maxMatches 2",
       predicate("[" + assert_step + "]", "after", R"({"maxReads": 1, "maxBytes": 8, "maxMatches": 2})"),
       {"PROFILE_INVALID", "predicate cannot iterate or match"}},
      {"steps not an array", selector("{}"), {"PROFILE_INVALID", "expected array"}},
      {"empty steps", selector("[]"), {"PROFILE_INVALID", "bounded steps exceed limit"}},
  };
  const json::Value profile = J(profile_text);
  for (const ProgramCase& c : cases) {
    EXPECT_TRUE(has_outcome(compile_bounded_program(J(c.program), profile), c.expected)) << c.name;
  }
}

// Every refusal names the member of the program it is about, so that a
// profile's answer points at it; and the programs of a profile that still
// holds placeholders (a recipe's reader) are refused as its run will
// refuse them, the path leading from the field to the member.
TEST(BoundedProgram, RefusalsNameTheMember) {
  const std::string three = R"({"op": "add", "operands": [{"integer": "1"}, {"integer": "2"}, {"integer": "3"}]})";
  struct Case {
    const char* name;
    std::string program;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"limits without maxIterations", selector("[" + match_step + "]", R"({"maxReads": 1, "maxBytes": 1, "maxMatches": 1})"),
       "/limits/maxIterations"},
      {"limits without maxMatches", selector("[" + match_step + "]", R"({"maxReads": 1, "maxBytes": 1, "maxIterations": 1})"),
       "/limits/maxMatches"},
      {"an unknown limit", selector("[" + match_step + "]", R"({"maxReads": 1, "maxBytes": 1, "maxSeconds": 1})"),
       "/limits/maxSeconds"},
      {"an RVA without its contract", selector(R"([{"op": "match", "address": {"rva": "0x10"}}])"),
       "/steps/0/address/targetKind"},
      {"a selector that emits", selector("[" + emit_step + "]"), "/steps/0/op"},
      {"add of three operands", selector(R"([{"op": "match", "address": )" + three + "}]"),
       "/steps/0/address/operands"},
      {"an operand deep in a scan", selector("[" + scan("s", "3", R"([{"op": "match", "address": {"ref": "nothing"}}])") + "]"),
       "/steps/0/steps/0/address"},
      {"a predicate that iterates", predicate("[" + assert_step + "]", "after", R"({"maxReads": 1, "maxBytes": 8, "maxIterations": 2})"),
       "/limits/maxIterations"},
  };
  const json::Value profile = J(profile_text);
  for (const Case& c : cases) {
    Result<void> checked = compile_bounded_program(J(c.program), profile);
    ASSERT_FALSE(checked) << c.name;
    ASSERT_TRUE(checked.error().details.is_object()) << c.name;
    EXPECT_EQ(checked.error().details.find("path")->as_string(), c.path) << c.name << ": " << checked.error().message;
  }

  // A recipe's profile: placeholders stand for numbers, and the program of
  // a field is refused at its place below /fields.
  const std::string placeholder_rva = R"([{"op": "match", "address": {"rva": {"$value": "m"}, "targetKind": "module_rva"}}])";
  const json::Value good = J(R"({"fields": {"a": {"root": {"selector": )" + selector(placeholder_rva) + R"(}, "type": "u32"}}})");
  EXPECT_TRUE(check_profile_programs(good));
  const json::Value bad = J(R"({"types": {"List": {"kind": "bounded_collection", "program": )" +
                            collection("[" + match_step + "]") + R"(}},
    "fields": {"a": {"root": {"selector": )" + selector(placeholder_rva) + R"(}, "type": "u32"},
               "b": {"root": {"rva": "0x10"}, "layout": {"ref": "List"}}}})");
  Result<void> refused = check_profile_programs(bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "match/emit kind invalid");
  EXPECT_EQ(refused.error().details.find("path")->as_string(), "/fields/b/layout/program/steps/0/op");
}

TEST(BoundedProgram, StepRules) {
  const std::vector<ProgramCase> cases = {
      {"step not an object", selector("[5]"), {"PROFILE_INVALID", "expected string"}},
      {"empty step", selector("[{}]"), {"PROFILE_INVALID", "expected string"}},
      {"unknown op", selector(R"([{"op": "jump"}])"), {"PROFILE_INVALID", "unsupported bounded step"}},
      {"unknown step key", selector(R"([{"op": "match", "address": {"integer": "1"}, "note": 1}])"),
       {"PROFILE_INVALID", "bounded program has unknown key"}},
      // let
      {"let then use", selector(R"([{"op": "let", "name": "a", "value": {"integer": "16"}}, {"op": "match", "address": {"ref": "a"}}])"), {}},
      {"let named value", selector(R"([{"op": "let", "name": "value", "value": {"integer": "1"}}])"),
       {"PROFILE_INVALID", "duplicate or reserved variable"}},
      {"let named address in selector", selector(R"([{"op": "let", "name": "address", "value": {"integer": "1"}}])"),
       {"PROFILE_INVALID", "duplicate or reserved variable"}},
      {"let rebinding", selector(R"([{"op": "let", "name": "a", "value": {"integer": "1"}}, {"op": "let", "name": "a", "value": {"integer": "2"}}])"),
       {"PROFILE_INVALID", "duplicate or reserved variable"}},
      {"let bad name", selector(R"([{"op": "let", "name": "1a", "value": {"integer": "1"}}])"),
       {"PROFILE_INVALID", "invalid bounded variable name"}},
      {"let name of 65", selector(R"([{"op": "let", "name": ")" + std::string(65, 'a') + R"(", "value": {"integer": "1"}}])"),
       {"PROFILE_INVALID", "invalid bounded variable name"}},
      {"let name of 64", selector(R"([{"op": "let", "name": ")" + std::string(64, 'a') + R"(", "value": {"integer": "1"}}])"), {}},
      {"let name not text", selector(R"([{"op": "let", "name": 1, "value": {"integer": "1"}}])"),
       {"PROFILE_INVALID", "expected string"}},
      // read
      {"read u32 size 4", selector(R"([{"op": "read", "name": "v", "address": {"integer": "4096"}, "type": "u32", "size": 4}])"), {}},
      {"read u32 size 8", selector(R"([{"op": "read", "name": "v", "address": {"integer": "4096"}, "type": "u32", "size": 8}])"),
       {"PROFILE_INVALID", "bounded read size mismatch"}},
      {"read bytes without size", selector(R"([{"op": "read", "name": "v", "address": {"integer": "4096"}, "type": "bytes"}])"),
       {"INTEGER_INVALID", "expected unsigned integer or exact string"}},
      {"read bytes of 4097", selector(R"([{"op": "read", "name": "v", "address": {"integer": "4096"}, "type": "bytes", "size": 4097}])"),
       {"INVALID_SIZE", "size exceeds limit"}},
      {"read f32", selector(R"([{"op": "read", "name": "v", "address": {"integer": "4096"}, "type": "f32"}])"),
       {"PROFILE_INVALID", "bounded read type invalid"}},
      {"read type missing", selector(R"([{"op": "read", "name": "v", "address": {"integer": "4096"}}])"),
       {"PROFILE_INVALID", "expected string"}},
      {"read at a parameter", selector(R"([{"op": "read", "name": "v", "address": {"op": "add", "operands": [{"param": "slot"}, {"integer": "8"}]}, "type": "u8"}])"),
       {"PROFILE_INVALID", "parameters cannot supply read addresses"}},
      {"read at bytes", selector(R"([{"op": "read", "name": "v", "address": {"bytes": "00"}, "type": "u8"}])"),
       {"PROFILE_INVALID", "parameters cannot supply read addresses"}},
      {"read bytes gives bytes", selector(R"([{"op": "read", "name": "v", "address": {"integer": "1"}, "type": "bytes", "size": 2}, {"op": "assert", "test": {"op": "eq", "operands": [{"ref": "v"}, {"bytes": "0000"}]}}])"), {}},
      // scan
      {"scan", selector("[" + scan("rows", "10", "[" + match_step + "]") + "]"), {}},
      {"scan in predicate", predicate("[" + scan("rows", "10", "[" + assert_step + "]") + "]"),
       {"PROFILE_INVALID", "predicate cannot scan"}},
      {"scan empty id", selector("[" + scan("", "10", "[" + match_step + "]") + "]"), {"PROFILE_INVALID", "scan id empty"}},
      {"scan maxIterations 0", selector("[" + scan("rows", "0", "[" + match_step + "]") + "]"),
       {"PROFILE_INVALID", "bounded limit must be positive"}},
      {"scan ids with other bounds",
       selector("[" + scan("rows", "10", "[" + match_step + "]") + "," + scan("rows", "20", "[" + match_step + "]") + "]"),
       {"PROFILE_INVALID", "same scan id must have same bound"}},
      {"scan ids with same bound",
       selector("[" + scan("rows", "10", "[" + match_step + "]") + "," + scan("rows", "10", "[" + match_step + "]") + "]"), {}},
      {"scan count bytes", selector(R"([{"op": "scan", "id": "r", "index": "i", "count": {"bytes": "01"}, "maxCount": 1, "maxIterations": 1, "steps": [)" + match_step + "]}]"),
       {"PROFILE_INVALID", "scan count/start needs integer"}},
      {"scan start bool", selector(R"([{"op": "scan", "id": "r", "index": "i", "start": )" + true_test + R"(, "count": {"integer": "1"}, "maxCount": 1, "maxIterations": 1, "steps": [)" + match_step + "]}]"),
       {"PROFILE_INVALID", "scan count/start needs integer"}},
      {"scan index address in selector", selector("[" + scan("r", "1", "[" + match_step + "]", "address") + "]"), {}},
      {"scan index address in collection", collection("[" + scan("r", "1", "[" + emit_step + "]", "address") + "]"),
       {"PROFILE_INVALID", "scan index duplicate"}},
      {"index visible inside", selector("[" + scan("r", "1", R"([{"op": "match", "address": {"ref": "i"}}])") + "]"), {}},
      {"index gone after", selector("[" + scan("r", "1", "[" + match_step + "]") + R"(, {"op": "match", "address": {"ref": "i"}}])"),
       {"PROFILE_INVALID", "absent or forward variable i"}},
      {"name bound again after the nested list",
       selector("[" + scan("r", "1", R"([{"op": "let", "name": "x", "value": {"integer": "1"}}])") +
                R"(, {"op": "let", "name": "x", "value": {"integer": "2"}}])"), {}},
      {"name bound again inside while visible",
       selector(R"([{"op": "let", "name": "x", "value": {"integer": "1"}}, )" +
                scan("r", "1", R"([{"op": "let", "name": "x", "value": {"integer": "2"}}])") + "]"),
       {"PROFILE_INVALID", "duplicate or reserved variable"}},
      {"parameter start makes the index a parameter",
       selector(R"([{"op": "scan", "id": "r", "index": "i", "start": {"param": "slot"}, "count": {"integer": "1"}, "maxCount": 1, "maxIterations": 1, "steps": [{"op": "match", "address": {"ref": "i"}}]}])"),
       {"PROFILE_INVALID", "parameters cannot supply emission addresses"}},
      // walk
      {"walk", collection("[" + walk("nodes", "") + "]"), {}},
      {"walk in selector", selector("[" + walk("nodes", "") + "]"), {"PROFILE_INVALID", "walk requires collection"}},
      {"walk empty id", collection("[" + walk("", "") + "]"), {}},
      {"walk offset default equals explicit 8",
       collection("[" + walk("w", "") + "," + walk("w", R"(, "nextOffset": "0x8")") + "]"), {}},
      {"walk topology differs",
       collection("[" + walk("w", "") + "," + walk("w", R"(, "stopMask": "0x1")") + "]"),
       {"PROFILE_INVALID", "same walk id topology differs"}},
      {"walk reuses a scan id",
       collection("[" + scan("w", "8", "[" + emit_step + "]") + "," + walk("w", "") + "]"),
       {"PROFILE_INVALID", "same walk id topology differs"}},
      {"scan reuses a walk id",
       collection("[" + walk("w", "") + "," + scan("w", "8", "[" + emit_step + "]") + "]"),
       {"PROFILE_INVALID", "same scan id must have same bound"}},
      {"walk offset at bound", collection("[" + walk("w", R"(, "nextOffset": "0x1000000")") + "]"), {}},
      {"walk offset above bound", collection("[" + walk("w", R"(, "nextOffset": "0x1000001")") + "]"),
       {"PROFILE_INVALID", "walk offset exceeds bound"}},
      {"walk mask not unsigned", collection("[" + walk("w", R"(, "clearMask": "-1")") + "]"),
       {"INTEGER_INVALID", "invalid unsigned integer: -1"}},
      {"walk node duplicate", collection("[" + walk("w", "", "address") + "]"), {"PROFILE_INVALID", "walk node duplicate"}},
      {"walk head from parameter",
       collection(R"([{"op": "walk", "id": "w", "node": "n", "head": {"param": "slot"}, "maxNodes": 1, "steps": [)" + emit_step + "]}]"),
       {"PROFILE_INVALID", "walk head cannot depend on parameter"}},
      // match / emit
      {"match in collection", collection("[" + match_step + "]"), {"PROFILE_INVALID", "match/emit kind invalid"}},
      {"emit in selector", selector(R"([{"op": "emit", "address": {"integer": "1"}}])"), {"PROFILE_INVALID", "match/emit kind invalid"}},
      {"match in predicate", predicate("[" + match_step + "]"), {"PROFILE_INVALID", "match/emit kind invalid"}},
      {"match a parameter", selector(R"([{"op": "match", "address": {"param": "slot"}}])"),
       {"PROFILE_INVALID", "parameters cannot supply emission addresses"}},
      // assert / filter
      {"filter in predicate", predicate(R"([{"op": "filter", "test": )" + true_test + "}]"),
       {"PROFILE_INVALID", "predicate cannot filter"}},
      {"assert an integer", selector(R"([{"op": "assert", "test": {"integer": "1"}}])"),
       {"PROFILE_INVALID", "assert/filter needs boolean"}},
      {"message of 1024 bytes", selector(R"([{"op": "assert", "test": )" + true_test + R"(, "message": ")" + std::string(1024, 'm') + "\"}]"), {}},
      {"message of 1025 bytes", selector(R"([{"op": "assert", "test": )" + true_test + R"(, "message": ")" + std::string(1025, 'm') + "\"}]"),
       {"PROFILE_INVALID", "assert message too long"}},
      {"message that is a number", selector(R"([{"op": "assert", "test": )" + true_test + R"(, "message": 7}])"), {}},
      // distinct
      {"distinct", collection(R"([{"op": "distinct", "id": "seen", "value": {"ref": "address"}}, )" + emit_step + "]"), {}},
      {"distinct in selector", selector(R"([{"op": "distinct", "id": "s", "value": {"integer": "1"}}])"),
       {"PROFILE_INVALID", "distinct requires collection integer/bytes"}},
      {"distinct of a boolean", collection(R"([{"op": "distinct", "id": "s", "value": )" + true_test + "}]"),
       {"PROFILE_INVALID", "distinct requires collection integer/bytes"}},
      {"distinct id missing", collection(R"([{"op": "distinct", "value": {"integer": "1"}}])"),
       {"PROFILE_INVALID", "expected string"}},
  };
  const json::Value profile = J(profile_text);
  for (const ProgramCase& c : cases) {
    EXPECT_TRUE(has_outcome(compile_bounded_program(J(c.program), profile), c.expected)) << c.name;
  }
}

// A walk outside a collection says where the list form is, and where in
// the profile it stood.
TEST(BoundedProgram, WalkOutsideACollectionPointsAtTheCollectionForm) {
  const json::Value profile = J(profile_text);
  for (const std::string& program : {selector("[" + walk("nodes", "") + "]"), predicate("[" + walk("nodes", "") + "]")}) {
    const auto refused = compile_bounded_program(J(program), profile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "walk requires collection");
    const json::Value* next = refused.error().details.find("nextAction");
    ASSERT_NE(next, nullptr) << program;
    EXPECT_NE(next->as_string().find("\"kind\": \"bounded_collection\""), std::string::npos);
    EXPECT_NE(next->as_string().find("kelbrin validate"), std::string::npos);
    EXPECT_EQ(refused.error().details.find("path")->as_string(), "/steps/0");
  }
}

std::string steps_list(std::size_t count, const std::string& step) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "" : ",") + step;
  return out + "]";
}

TEST(BoundedProgram, StepCountAndNestingLimits) {
  const json::Value profile = J(profile_text);
  EXPECT_TRUE(has_outcome(compile_bounded_program(J(selector(steps_list(1024, assert_step))), profile), {}));
  EXPECT_TRUE(has_outcome(compile_bounded_program(J(selector(steps_list(1025, assert_step))), profile),
                          {"PROFILE_INVALID", "bounded steps exceed limit"}));

  // A scan at depth d holds a list at depth d + 1; the innermost list at 16 passes.
  const auto nested = [](std::size_t levels) {
    std::string steps = "[" + assert_step + "]";
    for (std::size_t level = levels; level-- > 0;) {
      steps = "[" + scan("s" + std::to_string(level), "1", steps, "i" + std::to_string(level)) + "]";
    }
    return selector(steps);
  };
  EXPECT_TRUE(has_outcome(compile_bounded_program(J(nested(16)), profile), {}));
  EXPECT_TRUE(has_outcome(compile_bounded_program(J(nested(17)), profile),
                          {"PROFILE_INVALID", "bounded steps exceed limit"}));
}

TEST(BoundedProgram, NodeLimitCountsStepsAndExpressions) {
  // Each step: 1 step node, 1 "all" node and 166 comparisons of 3 nodes = 500.
  const auto step_with = [](std::size_t comparisons) {
    std::string operands;
    for (std::size_t i = 0; i < comparisons; ++i) {
      operands += (i == 0 ? "" : ",") + std::string(R"({"op": "lt", "operands": [{"integer": "1"}, {"integer": "2"}]})");
    }
    return R"({"op": "assert", "test": {"op": "all", "operands": [)" + operands + "]}}";
  };
  const std::string full = step_with(166);
  const json::Value profile = J(profile_text);
  const std::string forty = steps_list(40, full);  // exactly 20000 nodes
  EXPECT_TRUE(has_outcome(compile_bounded_program(J(selector(forty)), profile), {}));
  // One more step: its own node is the 20001st.
  const std::string extra_step = forty.substr(0, forty.size() - 1) + "," + assert_step + "]";
  EXPECT_TRUE(has_outcome(compile_bounded_program(J(selector(extra_step)), profile),
                          {"PROFILE_INVALID", "bounded node limit"}));
  // One more comparison in the last step: an expression node is the 20001st.
  const std::string extra_expression = steps_list(39, full).substr(0, steps_list(39, full).size() - 1) + "," + step_with(167) + "]";
  EXPECT_TRUE(has_outcome(compile_bounded_program(J(selector(extra_expression)), profile),
                          {"PROFILE_INVALID", "bounded expression limit"}));
}

}  // namespace
}  // namespace kelbrin::runtime::bounded
