// Bounded expression evaluation: exact integer arithmetic within the
// domain, windows over bytes, module addresses, parameters and the payload.
#include <gtest/gtest.h>

#include "eval_test_support.h"
#include "runtime/evaluation/bounded/bounded_expression_evaluation.h"
#include "runtime/evaluation/bounded/bounded_run_state.h"

namespace kelbrin::runtime::eval_test {
namespace {

using evaluation::BoundedRunState;
using evaluation::BoundedVariables;
using evaluation::BoundedValue;

// One table row: an expression as JSON text and the text its evaluation must give. Values and
// failures share one string form, so a single EXPECT_EQ can judge both.
struct Case {
  const char* expression;
  const char* expected;  // value text, or "CODE: message"
};

// Evaluates one parsed expression in a setting built anew for the call, so what one row reads or
// binds cannot reach the next row. A null payload stands for a run that was given none.
std::string evaluate_value(const json::Value& expression, const json::Value* payload = nullptr) {
  Harness h(base_fixture());
  // The program carries nothing but its limits, because the expression is handed to the evaluator
  // separately.
  const json::Value program = parse(R"({"limits": {"maxReads": 10, "maxBytes": 100}})");
  // Declares the two parameters bound below. The name "other" is left out of both places, which is
  // what the PARAMETER_REQUIRED row depends on.
  const json::Value profile =
      parse(R"({"parameters": {"slot": {"type": "u32"}, "key": {"type": "bytes", "size": 2}}})");
  evaluation::BoundParameters parameters;
  // Each parameter is bound as raw bytes together with its JSON value, and the two must agree: the
  // four little-endian bytes of 7 go with the number 7.
  parameters["slot"] = {le32(7), json::Value(7)};
  parameters["key"] = {bytes_of("0a0b"), json::Value("0a0b")};
  const Module module = test_module();
  BoundedRunState state(*h.run, program, profile, module, parameters, payload, true);
  BoundedVariables variables;
  // The offsets in this buffer matter to the decode rows: 34 12 at offset 0 is the u16 0x1234 =
  // 4660, ff ff at offset 2 is the i16 -1, and from offset 4 on there are zeros, which give the
  // zero pointer.
  variables.bind("raw", BoundedValue(bytes_of("3412ffff00000000000000000000000000")));
  // This is 2^64 - 1, the top of the integer domain. Its square is 2^128 - 2^65 + 1, which `mul`
  // refuses while `mul_u64` keeps the low 64 bits, and those are 1.
  variables.bind("big", BoundedValue(static_cast<evaluation::BoundedInteger>(18446744073709551615ull)));
  Result<BoundedValue> value = evaluation::evaluate_bounded_expression(state, expression,
                                                                       variables, 0);
  return value ? value_text(*value) : outcome_text(value);
}

std::string evaluate(const Case& c, const json::Value* payload = nullptr) {
  return evaluate_value(parse(c.expression), payload);
}

// Nests a value as the sole operand of `u64`, once per level: two levels give u64(u64(inner)) and
// zero levels return the value as it came.
json::Value wrapped_in_u64(json::Value inner, int levels) {
  for (int i = 0; i < levels; ++i) {
    json::Object o;
    o.set("op", "u64");
    o.set("operands", json::Value(json::Array{std::move(inner)}));
    // Gives `inner` a new value after it was moved from above, so the next pass wraps the whole
    // expression built so far.
    inner = json::Value(std::move(o));
  }
  return inner;
}

// Results must lie in -2^63 to 2^64 - 1, and both ends are tried from either side. 0 - 2^63 is
// accepted and one less is not; 2^64 - 2 + 1 is accepted and one more is not. Intermediate results
// count too: the inner `sub` is in range and the outer one fails.
TEST(InterpreterExpression, IntegerDomainAndOperators) {
  // Division truncates toward zero, so -7 / 2 is -3 with remainder -1, and `shr` keeps the sign.
  // Shifts take 0 to 63, but an allowed shift can still leave the domain, as 2^63 << 1 = 2^64
  // does. The `xor` of -1 and 2^64 - 1 clears the low 64 bits of a wider negative number and
  // leaves -2^64, hence the overflow.
  const Case cases[] = {
      {R"({"op":"add","operands":[{"integer":"18446744073709551615"},{"integer":"1"}]})",
       "SELECTOR_OVERFLOW: integer arithmetic exceeds signed-i64/unsigned-u64 domain"},
      {R"({"op":"add","operands":[{"integer":"18446744073709551614"},{"integer":"1"}]})",
       R"("18446744073709551615")"},
      {R"({"op":"sub","operands":[{"integer":"0"},{"integer":"0x8000000000000000"}]})",
       R"("-9223372036854775808")"},
      {R"({"op":"sub","operands":[{"op":"sub","operands":[{"integer":"0"},{"integer":"0x8000000000000000"}]},{"integer":"1"}]})",
       "SELECTOR_OVERFLOW: integer arithmetic exceeds signed-i64/unsigned-u64 domain"},
      {R"({"op":"mul","operands":[{"ref":"big"},{"ref":"big"}]})", "SELECTOR_OVERFLOW: arithmetic overflow"},
      {R"({"op":"mul_u64","operands":[{"ref":"big"},{"ref":"big"}]})", R"("1")"},
      {R"({"op":"u64","operands":[{"integer":"-1"}]})", R"("18446744073709551615")"},
      {R"({"op":"mul_u64","operands":[{"integer":"-1"},{"integer":"2"}]})", R"("18446744073709551614")"},
      {R"({"op":"shr","operands":[{"integer":"-8"},{"integer":"1"}]})", R"("-4")"},
      {R"({"op":"shl","operands":[{"integer":"1"},{"integer":"63"}]})", R"("9223372036854775808")"},
      {R"({"op":"shl","operands":[{"integer":"1"},{"integer":"64"}]})", "SELECTOR_ARITHMETIC: shift outside 0..63"},
      {R"({"op":"shl","operands":[{"integer":"0x8000000000000000"},{"integer":"1"}]})",
       "SELECTOR_OVERFLOW: integer arithmetic exceeds signed-i64/unsigned-u64 domain"},
      {R"({"op":"div","operands":[{"integer":"-7"},{"integer":"2"}]})", R"("-3")"},
      {R"({"op":"mod","operands":[{"integer":"-7"},{"integer":"2"}]})", R"("-1")"},
      {R"({"op":"div","operands":[{"integer":"1"},{"integer":"0"}]})", "SELECTOR_ARITHMETIC: division by zero"},
      {R"({"op":"xor","operands":[{"integer":"-1"},{"ref":"big"}]})",
       "SELECTOR_OVERFLOW: integer arithmetic exceeds signed-i64/unsigned-u64 domain"},
      {R"({"op":"ne","operands":[{"integer":"-1"},{"ref":"big"}]})", "true"},
      {R"({"op":"eq","operands":[{"bytes":"0102"},{"bytes":"0102"}]})", "true"},
      {R"({"op":"eq","operands":[{"bytes":"0102"},{"bytes":"010203"}]})", "false"},
      {R"({"op":"lt","operands":[{"integer":"-1"},{"integer":"0"}]})", "true"},
      {R"({"op":"all","operands":[{"op":"eq","operands":[{"integer":"1"},{"integer":"2"}]},{"ref":"nope"}]})",
       "SELECTOR_TYPE: variable absent"},
      {R"({"op":"any","operands":[{"integer":"1"}]})", "SELECTOR_TYPE: expected boolean"},
      {R"({"op":"not","operands":[{"integer":"1"}]})", "SELECTOR_TYPE: expected boolean"},
      {R"({"op":"add","operands":[{"bytes":"01"},{"integer":"1"}]})", "SELECTOR_TYPE: expected integer"},
      {R"({"op":"pow","operands":[{"integer":"1"},{"integer":"1"}]})", "PROFILE_INVALID: unsupported expression"},
      {R"({"op":"pow","operands":[{"bytes":"01"},{"integer":"1"}]})", "SELECTOR_TYPE: expected integer"},
      {R"({"offset":"-0x10"})", R"("-16")"},
      {R"({"integer":1.5})", "PROFILE_INVALID: expected string"},
  };
  // Two rows pin the order of checks. `all` still evaluates its second operand after a false first
  // one, so the absent variable is reported. An unknown operator is reported only once its
  // operands are integers: `pow` with bytes gives SELECTOR_TYPE, not PROFILE_INVALID.
  for (const Case& c : cases) EXPECT_EQ(evaluate(c), c.expected) << c.expression;
}

// Offset and size are checked against the source separately. With 4 bytes, size 4 at offset 1
// would end at 5 and exceeds the window, while offset 5 is already past the source and gets its
// own message.
TEST(InterpreterExpression, WindowsOverBytes) {
  // A pointer decode lets zero through as "0", but 0000000000800000 read little-endian is 2^47 and
  // is refused.
  const Case cases[] = {
      {R"({"op":"slice","operands":[{"bytes":"01020304"}],"size":4})", R"({"bytesHex":"01020304"})"},
      {R"({"op":"slice","operands":[{"bytes":"01020304"}],"size":4,"offset":{"offset":"0x1"}})",
       "SELECTOR_BOUNDS: slice/decode exceeds byte window"},
      {R"({"op":"slice","operands":[{"bytes":"01020304"}],"size":4,"offset":{"offset":"0x5"}})",
       "SELECTOR_BOUNDS: byte offset outside source"},
      {R"({"op":"decode","operands":[{"ref":"raw"}],"type":"u16"})", R"("4660")"},
      {R"({"op":"decode","operands":[{"ref":"raw"}],"type":"i16","offset":{"offset":"0x2"}})", R"("-1")"},
      {R"({"op":"decode","operands":[{"ref":"raw"}],"type":"pointer","offset":{"offset":"0x4"}})", R"("0")"},
      {R"({"op":"decode","operands":[{"bytes":"0000000000800000"}],"type":"pointer"})",
       "SELECTOR_POINTER: noncanonical or null user pointer"},
      {R"({"op":"decode","operands":[{"integer":"1"}],"type":"u8"})", "SELECTOR_TYPE: decode source not bytes"},
      {R"({"op":"slice","operands":[{"bytes":"01"}],"size":1,"offset":{"bytes":"00"}})", "SELECTOR_TYPE: expected integer"},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluate(c), c.expected) << c.expression;
}

// The expected numbers imply a module at 0x400000 with an extent of 0x1000: RVA 0x10 gives 4194320
// = 0x400010. A pointer slot needs 8 bytes inside the module, so 0xff8 is the last one that fits,
// whereas a function may start at the last byte, 0xfff.
TEST(InterpreterExpression, ModuleAddressesParametersAndPayload) {
  // Paths mix keys and indexes: ["a",1] picks 7 and ["a",2] runs off the array. Stopping at "a"
  // leaves an array where an integer is needed, and the text "0x1000" is accepted as the integer
  // 4096.
  const json::Value payload = parse(R"({"a":[5,7],"p":"0x1000"})");
  const Case cases[] = {
      {R"({"rva":"0x10","targetKind":"pointer_slot"})", R"("4194320")"},
      {R"({"rva":"0xff8","targetKind":"pointer_slot"})", R"("4198392")"},
      {R"({"rva":"0xff9","targetKind":"pointer_slot"})", "RVA_OUT_OF_MODULE: bounded RVA exceeds module extent"},
      {R"({"rva":"0xfff","targetKind":"function"})", R"("4198399")"},
      {R"({"rva":"0x1000","targetKind":"module_rva"})", "RVA_OUT_OF_MODULE: bounded RVA exceeds module extent"},
      {R"({"param":"slot"})", R"("7")"},
      {R"({"param":"key"})", R"({"bytesHex":"0a0b"})"},
      {R"({"param":"other"})", "PARAMETER_REQUIRED: other"},
      {R"({"ref":"value","path":["a",1],"type":"u8"})", R"("7")"},
      {R"({"ref":"value","path":["a",2],"type":"u8"})", "PREDICATE_VALUE: payload path missing"},
      {R"({"ref":"value","path":["a"],"type":"u8"})", "VALUE_INVALID: invalid integer"},
      {R"({"ref":"value","path":["p"],"type":"u64"})", R"("4096")"},
  };
  for (const Case& c : cases) EXPECT_EQ(evaluate(c, &payload), c.expected) << c.expression;
  // The same kind of reference without any payload has a message of its own, distinct from a path
  // that finds nothing.
  EXPECT_EQ(evaluate({R"({"ref":"value","type":"u8"})", ""}), "PREDICATE_VALUE: payload missing");
}

// `u64` leaves 1 unchanged, so the two runs differ in nesting alone and the refusal can come only
// from the depth.
TEST(InterpreterExpression, DepthIsBounded) {
  // The literal sits 64 levels below the top: accepted; one more is not.
  EXPECT_EQ(evaluate_value(wrapped_in_u64(parse(R"({"integer":"1"})"), 64)), R"("1")");
  EXPECT_EQ(evaluate_value(wrapped_in_u64(parse(R"({"integer":"1"})"), 65)),
            "PROFILE_INVALID: expression depth exceeded");
}

}  // namespace
}  // namespace kelbrin::runtime::eval_test
