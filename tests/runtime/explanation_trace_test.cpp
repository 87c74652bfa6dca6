// The explanation recorder: step ids, the step and payload bounds, the
// dependency rules, operation events as steps, derive steps and the
// exact-integer form its steps are kept in.
#include <gtest/gtest.h>

#include <limits>

#include "json/writer.h"
#include "memory_test_support.h"
#include "runtime/explanation/exact_integers.h"
#include "runtime/explanation/explanation_recorder.h"

namespace kelbrin::runtime::explanation {
namespace {

using testing::parse;

// Uses EXPECT_TRUE because the ASSERT macros need a function that returns void. The recorder is
// moved out of its Result.
ExplanationRecorder recorder_of(std::uint64_t max_steps = default_max_explanation_steps) {
  Result<ExplanationRecorder> r = ExplanationRecorder::create(max_steps);
  EXPECT_TRUE(r);
  return std::move(*r);
}

// Records a step with a null input and no checks or evidence of its own, so its dependencies can
// come only from the recorder's state, the address in the output and the deps given. Returns the
// new id, or nullopt when the step is refused.
std::optional<std::string> step(ExplanationRecorder& r, std::string_view kind,
                                json::Value output = {}, std::vector<std::string> deps = {},
                                std::string_view status = "success") {
  return r.record_step(kind, json::Value(), std::move(output), status, {}, {}, std::move(deps));
}

// An output with an address member makes its step the producer of that address, which later steps
// with the same address are linked to.
json::Value address_output(std::string_view address) {
  return json::make_object({{"address", address}});
}

TEST(ExplanationTrace, StepBoundIsCheckedAtCreationAndClosesTheTrace) {
  // These are the values just outside the range at either end, 0 and 100001; the upper bound
  // itself is accepted after the loop.
  for (const std::uint64_t bad : {std::uint64_t{0}, max_explanation_steps + 1}) {
    Result<ExplanationRecorder> r = ExplanationRecorder::create(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "EXPLANATION_LIMIT");
    EXPECT_EQ(r.error().message, "maxSteps must be 1..100000");
  }
  EXPECT_TRUE(ExplanationRecorder::create(max_explanation_steps));

  ExplanationRecorder one = recorder_of(1);
  // Filling the last place does not mark the trace as cut. Only the refused second step does, and
  // it leaves the recorded step alone.
  EXPECT_EQ(step(one, "k"), "s000000");
  EXPECT_FALSE(one.truncated());
  EXPECT_EQ(step(one, "k"), std::nullopt);
  EXPECT_TRUE(one.truncated());
  EXPECT_FALSE(one.accepts());
  EXPECT_EQ(one.steps().size(), 1u);
}

TEST(ExplanationTrace, PayloadBoundCountsInputAndOutputAndRefusedStepsTakeNoIndex) {
  // A JSON text of n characters takes n + 2 canonical bytes.
  auto text = [](std::size_t canonical) { return json::Value(std::string(canonical - 2, 'a')); };
  // The input text takes 4 bytes and the output the bound less 3, which adds up to one byte too
  // many.
  ExplanationRecorder r = recorder_of();
  // One byte over, even in an empty trace: refused.
  EXPECT_EQ(r.record_step("big", text(4), text(max_explanation_payload_bytes - 3), "success", {},
                          {}, {}),
            std::nullopt);
  // A refused step sets the flag but adds nothing to the byte count.
  EXPECT_TRUE(r.truncated());
  EXPECT_EQ(r.payload_bytes(), 0u);
  // A small step afterwards still fits, and takes the first index.
  EXPECT_EQ(step(r, "small"), "s000000");  // null input and output: 8 bytes
  // The flag stays set after a later step is accepted, since the trace still lacks the refused
  // one.
  EXPECT_TRUE(r.truncated());
  // Exactly at the bound: accepted.
  EXPECT_EQ(r.record_step("fill", text(4), text(max_explanation_payload_bytes - 8 - 4), "success",
                          {}, {}, {}),
            "s000001");
  // The sum is 8 bytes for the small step, 4 for this input and the bound less 12 for this output,
  // which is exactly the bound. Even a step of two nulls no longer fits.
  EXPECT_EQ(r.payload_bytes(), max_explanation_payload_bytes);
  EXPECT_EQ(step(r, "over"), std::nullopt);
}

TEST(ExplanationTrace, IdsArePaddedToSixDigits) {
  EXPECT_EQ(step_id(0), "s000000");
  EXPECT_EQ(step_id(17), "s000017");
  // With at most 100000 steps the highest index is 99999, so six digits always suffice and ids
  // sort as text in the order recorded.
  EXPECT_EQ(step_id(99999), "s099999");
}

TEST(ExplanationTrace, DependenciesFollowTheFieldTheAddressAndTheCaller) {
  // A step depends first on what the caller names, then on the previous step of its field, then on
  // the latest producer of its address. The first step of a field has no predecessor there and
  // falls back to the last step recorded without a field. The comments at the right give the
  // expected links.
  ExplanationRecorder r = recorder_of();
  step(r, "setup");                                           // s000000, no field
  r.set_field("hp");
  step(r, "first");                                           // s000001 <- s000000
  step(r, "producer", address_output("0x10"));                // s000002 <- s000001
  step(r, "second", {}, {"s000000"});                         // s000003 <- s000000, s000002
  r.set_field("mp");
  step(r, "other");                                           // s000004 <- s000000 (no mp step yet)
  // The address was last produced by s000002 under hp, so this link crosses from one field to
  // another.
  step(r, "cached-root", address_output("0x10"));             // s000005 <- s000004, then s000002
  // The previous step of the field and the latest producer of the address are now both s000005,
  // which is listed once.
  step(r, "cached-root", address_output("0x10"));             // s000006 <- s000005 (its own producer)
  r.set_field(std::nullopt);
  // Without a field the chain goes on from the last step that had none, s000000, and not from the
  // newest step.
  step(r, "tail");                                            // s000007 <- s000000
  const auto deps = [&](std::size_t i) { return r.steps()[i].dependsOn; };
  using List = std::vector<std::string>;
  EXPECT_EQ(deps(0), List{});
  EXPECT_EQ(deps(1), List{"s000000"});
  EXPECT_EQ(deps(3), (List{"s000000", "s000002"}));
  EXPECT_EQ(deps(4), List{"s000000"});
  EXPECT_EQ(deps(5), (List{"s000004", "s000002"}));
  EXPECT_EQ(deps(6), List{"s000005"});
  EXPECT_EQ(deps(7), List{"s000000"});
  EXPECT_EQ(r.steps()[7].field, std::nullopt);
  EXPECT_EQ(r.steps()[4].field, std::optional<std::string>("mp"));
}

TEST(ExplanationTrace, OperationEventsBecomeStepsCitingTheirEvent) {
  struct Case {
    const char* operation;
    RuntimeResult response;
    const char* kind;
    const char* status;
  };
  // The operation picks the kind, and names without a kind of their own become runtime-operation.
  // An error response is a failure for any operation here. A read counts as success only when
  // complete is true; a missing complete member gives partial, just as false does.
  const Case cases[] = {
      {"read", parse(R"({"address":"0x10","complete":true})"), "raw-read", "success"},
      {"read", parse(R"({"address":"0x10","complete":false})"), "raw-read", "partial"},
      {"read", parse(R"({"address":"0x10"})"), "raw-read", "partial"},
      {"read", std::unexpected(new_error("READ_FAILED", "no")), "raw-read", "failure"},
      {"module", parse("{}"), "module-observation", "success"},
      {"modules", parse("[]"), "module-observation", "success"},
      {"identity", parse("{}"), "process-observation", "success"},
      {"regions", parse("{}"), "runtime-operation", "success"},
      {"find", std::unexpected(new_error("FIND_LIMIT", "no")), "runtime-operation", "failure"},
  };
  ExplanationRecorder r = recorder_of();
  std::uint64_t sequence = 0;
  for (const Case& c : cases) {
    RecordedEvent event;
    // The evidence reference is built from this number; in this loop it happens to equal the step
    // index.
    event.sequence = sequence++;
    event.operation = c.operation;
    event.request = parse(R"({"size":4})");
    event.response = c.response;
    r.record_operation_evidence(event);
    const ExplanationStep& s = r.steps().back();
    EXPECT_EQ(s.kind, c.kind) << c.operation;
    EXPECT_EQ(s.status, c.status) << c.operation;
    EXPECT_EQ(s.evidenceRefs, std::vector<std::string>{"event:" + std::to_string(event.sequence)});
    EXPECT_EQ(json::to_compact_string(s.input), R"({"size":"4"})");
  }
  // Step 3 is the failed read, whose error is kept under Err as its output.
  EXPECT_EQ(json::to_compact_string(r.steps()[3].output),
            R"({"Err":{"code":"READ_FAILED","message":"no"}})");
}

TEST(ExplanationTrace, ConsistencyChecksDependOnTheReadsTheyRecheck) {
  ExplanationRecorder r = recorder_of();
  // Records a complete read whose address and bytes can be chosen separately, since a consistency
  // check is matched on both.
  auto read = [&](std::uint64_t sequence, std::string_view address, std::string_view data) {
    RecordedEvent event;
    event.sequence = sequence;
    event.operation = "read";
    event.response = json::make_object({{"address", address}, {"dataHex", data}, {"complete", true}});
    r.record_operation_evidence(event);
  };
  read(0, "0x10", "aabb");  // s000000
  read(1, "0x20", "aabb");  // s000001: other address
  read(2, "0x10", "aabb");  // s000002
  read(3, "0x10", "ccdd");  // s000003: other bytes
  step(r, "unrelated");     // s000004
  // The last two arguments bound the events to cite, with the end left out: 4 and 5 give event:4
  // alone.
  r.record_profile_step("consistency-check",
                        json::make_object({{"address", "0x10"}, {"beforeHex", "aabb"}}), {},
                        "success", {}, 4, 5);
  const ExplanationStep& check = r.steps().back();
  // Only s000000 and s000002 share both the address 0x10 and the bytes aabb with the check. The
  // last entry, s000004, is there as the step just before it.
  EXPECT_EQ(check.dependsOn, (std::vector<std::string>{"s000000", "s000002", "s000004"}));
  EXPECT_EQ(check.evidenceRefs, (std::vector<std::string>{"event:4", "source-profile"}));
}

TEST(ExplanationTrace, DeriveStepsDependOnceOnEachNamedFieldResult) {
  ExplanationRecorder r = recorder_of();
  r.set_field("hp");
  step(r, "field-result");  // s000000
  r.set_field("total");
  step(r, "field-contract");  // s000001
  // hp is named twice but linked once, while absent has no field-result step and the literal 1
  // names no field, so neither adds a link.
  const json::Value expression = parse(
      R"({"op":"add","operands":[{"field":"hp"},{"field":"hp"},{"field":"absent"},1]})");
  // The recorder stores the outcome it is handed, here 6, and does not evaluate the expression.
  r.record_derive_step(expression, parse(R"({"hp":5})"), json::Value(std::uint64_t{6}));
  r.record_derive_step(expression, parse("{}"),
                       std::unexpected(new_error("DERIVE_INDETERMINATE", "x")));
  const ExplanationStep& ok = r.steps()[2];
  EXPECT_EQ(ok.kind, "derive");
  EXPECT_EQ(ok.dependsOn, (std::vector<std::string>{"s000000", "s000001"}));
  EXPECT_EQ(ok.evidenceRefs, std::vector<std::string>{"source-profile"});
  EXPECT_EQ(json::to_compact_string(ok.output), R"({"Ok":"6"})");
  EXPECT_EQ(json::to_compact_string(*ok.input.find("operands")), R"({"hp":"5"})");
  EXPECT_EQ(r.steps()[3].status, "failure");
  // The link to hp stays although the operands are empty, because it comes from the expression.
  // s000002 is the first derive step, now the previous step of total.
  EXPECT_EQ(r.steps()[3].dependsOn, (std::vector<std::string>{"s000000", "s000002"}));
}

TEST(ExactIntegers, EveryIntegerBecomesItsDecimalTextAndBack) {
  // Member c is the largest unsigned 64-bit integer and f the smallest signed one, so both ends of
  // the range must survive the trip. The fraction 1.5 is not an integer and stays a number.
  const json::Value given = parse(
      R"({"a":42,"b":-7,"c":18446744073709551615,"d":1.5,"e":[1,{"f":-9223372036854775808}],"g":"x","h":null,"i":true})");
  const json::Value encoded = encode_exact_integers(given);
  EXPECT_EQ(json::to_compact_string(encoded),
            R"({"a":"42","b":"-7","c":"18446744073709551615","d":1.5,"e":["1",{"f":"-9223372036854775808"}],"g":"x","h":null,"i":true})");
  EXPECT_EQ(decode_exact_integer_texts(encoded), given);
  // Texts that are not how an integer is written stay texts.
  for (const char* text : {"007", "-0", "+1", "0x10", "1e3", "", "-", "18446744073709551616",
                           "-9223372036854775809", "utf8"}) {
    // The two long numbers lie one beyond the unsigned maximum and one below the signed minimum.
    // The others are spelled in a way the encoder never writes, so turning them into integers
    // would change the text on the way back.
    EXPECT_EQ(decode_exact_integer_texts(json::Value(text)), json::Value(text)) << text;
  }
}

TEST(ExactIntegers, UnsafeMagnitudes) {
  // The limit is 2^53 - 1 = 9007199254740991, up to which a double holds each integer exactly. One
  // more is unsafe as an integer, but not as a text or a float.
  EXPECT_FALSE(has_unsafe_integer(parse(R"([9007199254740991,-9007199254740991,"9007199254740992",9007199254740992.0])")));
  // The search goes down through objects and arrays, and the limit holds for negative values
  // alike.
  EXPECT_TRUE(has_unsafe_integer(parse(R"({"deep":[{"x":9007199254740992}]})")));
  EXPECT_TRUE(has_unsafe_integer(parse("-9007199254740992")));
}

}  // namespace
}  // namespace kelbrin::runtime::explanation
