// Running bounded programs: selectors, collections and predicates over a
// memory fixture, with their read, iteration, match and bookkeeping
// budgets, loops, walks, filters and rejections.
#include <gtest/gtest.h>

#include "eval_test_support.h"
#include "runtime/evaluation/bounded/bounded_selector.h"
#include "runtime/memory/scalar_types.h"

namespace kelbrin::runtime::eval_test {
namespace {

FixtureBuilder program_fixture() {
  FixtureBuilder f = base_fixture();
  f.segment(0x10000, bytes_of("01020304050607081122334455667788"));
  // A two-node ring and a two-node straight list; links at offset 8.
  f.segment(0x20000, std::string(8, '\0') + le64(0x20010) + std::string(8, '\0') + le64(0x20000));
  f.segment(0x30000, std::string(8, '\0') + le64(0x30010) + std::string(8, '\0') + le64(0));
  return f;
}

std::string limits_text(const char* limits) {
  return std::string(R"("limits":)") + limits;
}

std::string selector(const char* limits, const std::string& steps) {
  return R"({"schema":"kelbrin.bounded-selector.v1","scope":"test",)" + limits_text(limits) +
         R"(,"steps":)" + steps + "}";
}
std::string collection(const char* limits, const std::string& steps) {
  return R"({"schema":"kelbrin.bounded-collection.v1","scope":"test",)" + limits_text(limits) +
         R"(,"steps":)" + steps + "}";
}
std::string predicate(const char* limits, const std::string& steps) {
  return R"({"kind":"predicate","phase":"before","scope":"test",)" + limits_text(limits) +
         R"(,"steps":)" + steps + "}";
}

constexpr const char* roomy = R"({"maxReads":100,"maxBytes":1000,"maxIterations":100,"maxMatches":10})";
constexpr const char* roomy_predicate = R"({"maxReads":100,"maxBytes":1000})";

/// "matches=a,b reads=N", with " rejected=CODE: message" for a rejection,
/// or the error as "CODE: message".
std::string run_text(Harness& h, const std::string& program) {
  const json::Value profile = parse(R"({"parameters":{"slot":{"type":"u32"}}})");
  evaluation::BoundParameters parameters;
  parameters["slot"] = {le32(1), json::Value(1)};
  const Module module = test_module();
  Result<evaluation::BoundedRunResult> r = evaluation::run_bounded_selector(
      *h.run, parse(program), profile, module, parameters, 0x10000, nullptr);
  if (!r) return outcome_text(r);
  std::string text = "matches=";
  for (std::size_t i = 0; i < r->matches.size(); ++i)
    text += (i ? "," : "") + address_text(r->matches[i]);
  text += " reads=" + std::to_string(r->reads.size());
  if (r->rejection) text += " rejected=" + r->rejection->code + ": " + r->rejection->message;
  return text;
}

std::string run_text(const std::string& program) {
  Harness h(program_fixture());
  return run_text(h, program);
}

const std::string read_u64 = R"({"op":"read","name":"v","address":{"integer":"0x10000"},"type":"u64"})";
std::string read_at(const char* address, const char* name) {
  return std::string(R"({"op":"read","name":")") + name + R"(","address":{"integer":")" + address +
         R"("},"type":"u64"})";
}
const std::string match_base = R"({"op":"match","address":{"integer":"0x10000"}})";
const std::string emit_base = R"({"op":"emit","address":{"integer":"0x10000"}})";
const std::string emit_node = R"({"op":"emit","address":{"ref":"n"}})";
const std::string false_test = R"({"op":"eq","operands":[{"integer":"1"},{"integer":"2"}]})";

std::string walk(const char* head, const char* extra, const std::string& body) {
  return std::string(R"({"op":"walk","id":"w","node":"n","head":{"integer":")") + head + R"("},)" +
         extra + R"("maxNodes":10,"steps":)" + body + "}";
}

TEST(SelectorProgram, OutcomesAndBudgets) {
  const struct {
    const char* name;
    std::string program;
    const char* expected;
  } cases[] = {
      {"one match", selector(roomy, "[" + match_base + "]"), "matches=0x10000 reads=0"},
      {"same match twice is two", selector(roomy, "[" + match_base + "," + match_base + "]"),
       "SELECTOR_AMBIGUOUS: selector requires exactly one match in declared scope"},
      {"false filter first", selector(roomy, R"([{"op":"filter","test":)" + false_test + "}," + match_base + "]"),
       "SELECTOR_NOT_FOUND: selector requires exactly one match in declared scope"},
      {"empty collection", collection(roomy, R"([{"op":"assert","test":{"op":"eq","operands":[{"ref":"address"},{"integer":"0x10000"}]}}])"),
       "matches= reads=0"},
      {"predicate rejects with its reads", predicate(roomy_predicate, "[" + read_u64 + R"(,{"op":"assert","test":)" + false_test + R"(,"message":"no"}])"),
       "matches= reads=1 rejected=PREDICATE_REJECTED: no"},
      {"selector assert", selector(roomy, R"([{"op":"assert","test":)" + false_test + "}]"),
       "SELECTOR_ASSERT: bounded assertion rejected"},
      {"compile first", R"({"schema":"kelbrin.bounded-selector.v1","scope":" ","limits":{"maxReads":1,"maxBytes":1,"maxIterations":1,"maxMatches":1},"steps":[)" + match_base + "]}",
       "PROFILE_INVALID: bounded program needs explicit bounded scope"},
      {"maxReads 1 cannot read", selector(R"({"maxReads":1,"maxBytes":1000,"maxIterations":1,"maxMatches":1})", "[" + read_u64 + "," + match_base + "]"),
       "SELECTOR_BUDGET: identity budget cannot cover mandatory rechecks"},
      {"maxReads 4 reads twice", selector(R"({"maxReads":4,"maxBytes":1000,"maxIterations":1,"maxMatches":1})",
                                          "[" + read_at("0x10000", "a") + "," + read_at("0x10008", "b") + "," + match_base + "]"),
       "matches=0x10000 reads=2"},
      {"maxReads 4 third read", selector(R"({"maxReads":4,"maxBytes":1000,"maxIterations":1,"maxMatches":1})",
                                         "[" + read_at("0x10000", "a") + "," + read_at("0x10008", "b") + "," + read_at("0x10000", "c") + "]"),
       "SELECTOR_BUDGET: identity budget cannot cover mandatory rechecks"},
      {"maxBytes counts twice", selector(R"({"maxReads":100,"maxBytes":31,"maxIterations":1,"maxMatches":1})",
                                         "[" + read_at("0x10000", "a") + "," + read_at("0x10008", "b") + "]"),
       "SELECTOR_BUDGET: identity budget cannot cover mandatory rechecks"},
      {"read past user space", selector(roomy, "[" + read_at("0x7ffffffffff9", "a") + "]"),
       "SELECTOR_POINTER: noncanonical or null user pointer"},
      {"read at the end of user space", selector(roomy, "[" + read_at("0x7ffffffffff8", "a") + "]"),
       "PARTIAL_READ: read did not cover requested bytes"},
      {"read address 0", selector(roomy, "[" + read_at("0x0", "a") + "]"),
       "SELECTOR_POINTER: noncanonical or null user pointer"},
      {"bytes read decoded", selector(roomy, R"([{"op":"read","name":"b","address":{"integer":"0x10008"},"type":"bytes","size":8},
           {"op":"let","name":"x","value":{"op":"decode","operands":[{"ref":"b"}],"type":"u8","offset":{"offset":"0x1"}}},
           {"op":"match","address":{"op":"add","operands":[{"integer":"0x10000"},{"ref":"x"}]}}])"),
       "matches=0x10022 reads=1"},
      {"scan of count 0", selector(roomy, R"([{"op":"scan","id":"s","index":"i","count":{"integer":"0"},"maxCount":5,"maxIterations":5,"steps":[)" + match_base + "]}," + match_base + "]"),
       "matches=0x10000 reads=0"},
      {"scan negative start", selector(roomy, R"([{"op":"scan","id":"s","index":"i","start":{"integer":"-1"},"count":{"integer":"1"},"maxCount":5,"maxIterations":5,"steps":[)" + match_base + "]}]"),
       "SELECTOR_LIMIT: scan count/start outside declared bound"},
      {"scan count above maxCount", selector(roomy, R"([{"op":"scan","id":"s","index":"i","count":{"integer":"6"},"maxCount":5,"maxIterations":5,"steps":[)" + match_base + "]}]"),
       "SELECTOR_LIMIT: scan count/start outside declared bound"},
      {"nested scans share the id bound", selector(roomy, R"([{"op":"scan","id":"o","index":"i","count":{"integer":"2"},"maxCount":2,"maxIterations":2,"steps":[
           {"op":"scan","id":"s","index":"j","count":{"integer":"2"},"maxCount":2,"maxIterations":3,"steps":[{"op":"let","name":"k","value":{"ref":"j"}}]}]},)" + match_base + "]"),
       "SELECTOR_BUDGET: cumulative iteration budget exceeded"},
      {"program iteration limit", selector(R"({"maxReads":100,"maxBytes":1000,"maxIterations":3,"maxMatches":1})",
                                           R"([{"op":"scan","id":"s","index":"i","count":{"integer":"4"},"maxCount":10,"maxIterations":10,"steps":[{"op":"let","name":"k","value":{"ref":"i"}}]}])"),
       "SELECTOR_BUDGET: cumulative iteration budget exceeded"},
      {"walk head 0", collection(roomy, "[" + walk("0x0", "", "[" + emit_node + "]") + "]"), "matches= reads=0"},
      {"walk stopMask head", collection(roomy, "[" + walk("0x30001", R"("stopMask":"0x1",)", "[" + emit_node + "]") + "]"), "matches= reads=0"},
      {"walk straight list", collection(roomy, "[" + walk("0x30000", "", "[" + emit_node + "]") + "]"),
       "matches=0x30000,0x30010 reads=2"},
      {"walk clears tag", collection(roomy, "[" + walk("0x30001", R"("clearMask":"0x1",)", "[" + emit_node + "]") + "]"),
       "matches=0x30000,0x30010 reads=2"},
      {"walk clears to null", collection(roomy, "[" + walk("0x1", R"("clearMask":"0x1",)", "[" + emit_node + "]") + "]"),
       "SELECTOR_POINTER: noncanonical or null user pointer"},
      {"walk ring", collection(roomy, "[" + walk("0x20000", "", "[" + emit_node + "]") + "]"),
       "POINTER_CYCLE: walk revisits node across invocations"},
      {"walk id remembers nodes across invocations",
       collection(roomy, R"([{"op":"scan","id":"s","index":"i","count":{"integer":"2"},"maxCount":2,"maxIterations":2,"steps":[)" +
                             walk("0x30010", "", R"([{"op":"let","name":"k","value":{"ref":"n"}}])") + "]}]"),
       "POINTER_CYCLE: walk revisits node across invocations"},
      {"emit twice", collection(roomy, "[" + emit_base + "," + emit_base + "]"), "COLLECTION_DUPLICATE: emission repeated"},
      {"match limit counts filtered emissions",
       collection(R"({"maxReads":100,"maxBytes":1000,"maxIterations":100,"maxMatches":2})",
                  R"([{"op":"scan","id":"s","index":"i","count":{"integer":"3"},"maxCount":3,"maxIterations":3,"steps":[
                      {"op":"emit","address":{"op":"add","operands":[{"integer":"0x10000"},{"ref":"i"}]}},{"op":"filter","test":)" + false_test + "}]}]"),
       "SELECTOR_MATCH_LIMIT: cumulative emission bound exceeded"},
      {"filter in a scan body drops that iteration",
       collection(roomy, R"([{"op":"scan","id":"s","index":"i","count":{"integer":"2"},"maxCount":2,"maxIterations":2,"steps":[
                      {"op":"emit","address":{"op":"add","operands":[{"integer":"0x10000"},{"ref":"i"}]}},
                      {"op":"filter","test":{"op":"ne","operands":[{"ref":"i"},{"integer":"0"}]}}]}])"),
       "matches=0x10001 reads=0"},
      {"filtered emission stays emitted",
       collection(roomy, R"([{"op":"scan","id":"s","index":"i","count":{"integer":"1"},"maxCount":1,"maxIterations":1,"steps":[)" + emit_base +
                             R"(,{"op":"filter","test":)" + false_test + "}]}," + emit_base + "]"),
       "COLLECTION_DUPLICATE: emission repeated"},
      {"distinct kinds never collide",
       collection(roomy, R"([{"op":"distinct","id":"d","value":{"integer":"5"}},{"op":"distinct","id":"d","value":{"bytes":"05"}}])"),
       "matches= reads=0"},
      {"distinct repeated",
       collection(roomy, R"([{"op":"distinct","id":"d","value":{"integer":"5"}},{"op":"distinct","id":"d","value":{"offset":"0x5"}}])"),
       "COLLECTION_DUPLICATE: distinct key repeated"},
      {"distinct bookkeeping bound",
       collection(R"({"maxReads":100,"maxBytes":1000,"maxIterations":1000,"maxMatches":1})",
                  R"([{"op":"scan","id":"s","index":"i","count":{"integer":"1000"},"maxCount":1000,"maxIterations":1000,"steps":[
                      {"op":"distinct","id":"a","value":{"ref":"i"}},{"op":"distinct","id":"b","value":{"ref":"i"}},{"op":"distinct","id":"c","value":{"ref":"i"}}]}])"),
       "SELECTOR_BUDGET: distinct bookkeeping limit"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_text(c.program), c.expected) << c.name;
}

TEST(SelectorProgram, ReadsAreChargedToTheSessionAndListedInOrder) {
  Harness h(program_fixture());
  const std::string program =
      collection(roomy, "[" + walk("0x30000", "", "[" + read_at("0x10000", "v") + "," + emit_node + "]") + "]");
  const json::Value profile = parse("{}");
  const Module module = test_module();
  auto r = evaluation::run_bounded_selector(*h.run, parse(program), profile, module, {}, 0x10000, nullptr);
  ASSERT_TRUE(r) << outcome_text(r);
  // Each node's link is read before its body.
  ASSERT_EQ(r->reads.size(), 4u);
  EXPECT_EQ(r->reads[0].address, 0x30008u);
  EXPECT_EQ(r->reads[1].address, 0x10000u);
  EXPECT_EQ(r->reads[2].address, 0x30018u);
  EXPECT_EQ(r->reads[3].bytes, bytes_of("0102030405060708"));
  EXPECT_EQ(h.session.reads(), 4u);
  EXPECT_EQ(h.session.iterations(), 2u);
}

TEST(SelectorProgram, SessionBudgetsStillApply) {
  SessionLimits limits;
  limits.maxIterations = 1;
  Harness h(program_fixture(), limits);
  EXPECT_EQ(run_text(h, collection(roomy, "[" + walk("0x30000", "", "[" + emit_node + "]") + "]")),
            "ITERATION_BUDGET: iteration budget exceeded");
}

}  // namespace
}  // namespace kelbrin::runtime::eval_test
