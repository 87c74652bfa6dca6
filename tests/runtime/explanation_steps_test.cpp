// Explanation steps of bounded program runs and the recorder itself: the
// order and shape of "selector-step" and "selector-iteration" records, the
// events they cite, and the steps of a profile run under each field.
#include <gtest/gtest.h>

#include "eval_test_support.h"
#include "runtime/evaluation/bounded/bounded_selector.h"
#include "runtime/evaluation/profile_field_run.h"
#include "runtime/profile/profile_loader.h"

namespace kelbrin::runtime::eval_test {
namespace {

// Runs one program over eight known bytes at 0x10000 and hands back the recorded steps whether or
// not the run succeeded, so a failing trace can be inspected too. A caller that cares about the
// outcome passes ok; passing nullopt as the address runs the program without an address variable.
std::vector<ExplanationStep> run_recorded(const std::string& program, bool* ok = nullptr,
                                          std::optional<std::uint64_t> address = 0x10000) {
  FixtureBuilder f = base_fixture();
  f.segment(0x10000, bytes_of("0a0b0c0d0e0f1011"));
  Harness h(f, {}, true);
  const json::Value profile = parse("{}");
  const Module module = test_module();
  auto r = evaluation::run_bounded_selector(*h.run, parse(program), profile, module, {}, address,
                                            nullptr);
  if (ok != nullptr) *ok = r.has_value();
  return h.recorder->take_steps();
}

// Gives the order of a trace as one comparable string. Only a selector-step gets its operation
// after a colon, so each such step must carry an operation text in its input; other kinds stand
// alone.
std::string kinds(const std::vector<ExplanationStep>& steps) {
  std::string out;
  for (const ExplanationStep& s : steps) {
    out += (out.empty() ? "" : " ") + s.kind;
    if (s.kind == "selector-step") out += ":" + s.input.find("operation")->as_string();
  }
  return out;
}

TEST(ExplanationSteps, ScanIterationsPrecedeTheirBodiesAndTheScanFollows) {
  // The scan counts to 2 and its body has one let, which gives steps 0 to 3 as two iteration and
  // let pairs. The scan's own record is written once its body is done, as step 4, and the read is
  // step 5.
  const auto steps = run_recorded(
      R"({"schema":"kelbrin.bounded-collection.v1","scope":"t","limits":{"maxReads":10,"maxBytes":100,"maxIterations":10,"maxMatches":10},
          "steps":[{"op":"scan","id":"s","index":"i","count":{"integer":"2"},"maxCount":2,"maxIterations":2,
                    "steps":[{"op":"let","name":"k","value":{"ref":"i"}}]},
                   {"op":"read","name":"b","address":{"ref":"address"},"type":"bytes","size":2}]})");
  EXPECT_EQ(kinds(steps),
            "selector-iteration selector-step:let selector-iteration selector-step:let "
            "selector-step:scan selector-step:read");
  // Integers are kept as decimal text, so the count 2 appears as "2".
  EXPECT_EQ(json::to_compact_string(steps[0].input), R"({"count":"2","indexName":"i","scanId":"s"})");
  // Step 2 opens the second iteration; the index starts at zero, so it reads "1".
  EXPECT_EQ(json::to_compact_string(steps[2].output), R"({"index":"1"})");
  // A body's bindings are gone in the next iteration and after the scan.
  EXPECT_EQ(json::to_compact_string(*steps[3].input.find("variablesBefore")),
            R"({"address":"65536","i":"1","moduleSize":"4096"})");
  // Address 65536 is 0x10000. Neither the index i nor the body's k is left once the scan has
  // ended.
  EXPECT_EQ(json::to_compact_string(*steps[4].output.find("variablesAfter")),
            R"({"address":"65536","moduleSize":"4096"})");
  // The read cites its raw event, then the profile source.
  const ExplanationStep& read = steps[5];
  EXPECT_EQ(read.evidenceRefs, (std::vector<std::string>{"event:0", "source-profile"}));
  // Two bytes read at 0x10000 are the first two of the segment, 0a and 0b.
  EXPECT_EQ(json::to_compact_string(*read.output.find("variablesAfter")->find("b")),
            R"({"bytesHex":"0a0b"})");
  EXPECT_EQ(read.status, "success");
  EXPECT_EQ(steps[0].id, "s000000");
  EXPECT_EQ(steps[5].id, "s000005");
}

TEST(ExplanationSteps, AFailingStepIsRecordedWithItsError) {
  bool ok = true;
  // The match succeeds first and adds an address, then the assert compares 1 with 2 and fails, so
  // the trace holds a good step followed by a failed one.
  const auto steps = run_recorded(
      R"({"schema":"kelbrin.bounded-selector.v1","scope":"t","limits":{"maxReads":10,"maxBytes":100,"maxIterations":1,"maxMatches":1},
          "steps":[{"op":"match","address":{"integer":"0x10000"}},
                   {"op":"assert","test":{"op":"eq","operands":[{"integer":"1"},{"integer":"2"}]}}]})",
      &ok, std::nullopt);
  EXPECT_FALSE(ok);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].status, "failure");
  // The failed step still shows the state it was reached in: the address added by the earlier
  // match stays listed beside the error. No address variable appears, because the run was given
  // nullopt.
  EXPECT_EQ(json::to_compact_string(steps[1].output),
            R"({"addresses":["0x10000"],"error":{"code":"SELECTOR_ASSERT","message":"bounded assertion rejected"},"filtered":false,"variablesAfter":{"moduleSize":"4096"}})");
  EXPECT_EQ(json::to_compact_string(*steps[0].input.find("variablesBefore")), R"({"moduleSize":"4096"})");
}

TEST(ExplanationSteps, ARefusedProgramRecordsNothing) {
  // Starts as true so that the check below proves run_recorded wrote the outcome.
  bool ok = true;
  const auto steps = run_recorded(R"({"schema":"kelbrin.bounded-selector.v1","scope":"","limits":{},"steps":[]})", &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(steps.empty());
}

}  // namespace
}  // namespace kelbrin::runtime::eval_test

namespace kelbrin::runtime::eval_test {
namespace {

TEST(ExplanationSteps, AProfileRunFilesItsStepsUnderEachField) {
  FixtureBuilder f = base_fixture();
  // The rva 0x10 of hp leads to this segment, which holds 100; total then adds 1 to the value of
  // hp.
  f.segment(0x400010, le32(100));
  Harness h(f, {}, true);
  auto compiled = profile::load_profile(parse(R"({"schema":"kelbrin.profile.v2","fields":{
      "hp":{"root":{"rva":"0x10"},"type":"u32","guards":[{"kind":"stable","size":4}]},
      "total":{"derive":{"op":"add","operands":[{"field":"hp"},1]}}}})"));
  ASSERT_TRUE(compiled) << outcome_text(compiled);
  auto r = evaluation::run_profile_fields(h.session, *compiled, test_module(), parse("{}"), {},
                                          h.recorder.get());
  ASSERT_TRUE(r) << outcome_text(r);
  std::string seen;
  // A step recorded outside a field would show up here as a dash.
  for (const ExplanationStep& s : h.recorder->steps())
    seen += (seen.empty() ? "" : " ") + s.field.value_or("-") + "/" + s.kind + "/" + s.status;
  // The derived field total reads no memory of its own, so it has a derive step where hp has
  // module-rva and decode. The consistency check of the stable guard comes after the field result.
  EXPECT_EQ(seen,
            "hp/field-contract/success hp/module-rva/success hp/decode/success hp/field-result/success "
            "hp/consistency-check/success total/field-contract/success total/derive/success "
            "total/field-result/success");
  // The run clears the current field when it ends, so a later step would not be filed under total.
  EXPECT_FALSE(h.recorder->current_field().has_value());
  // The decode cites the payload read: events are the identity (0), the
  // stable guard's read (1) and the payload read (2).
  const ExplanationStep& decode = h.recorder->steps()[2];
  EXPECT_EQ(decode.evidenceRefs, (std::vector<std::string>{"event:2", "source-profile"}));
  // A u32 takes four bytes, and four were read.
  EXPECT_EQ(json::to_compact_string(decode.checks[0]),
            R"({"actual":"4","expected":"4","id":"layout-width","passed":true})");
}

}  // namespace
}  // namespace kelbrin::runtime::eval_test
