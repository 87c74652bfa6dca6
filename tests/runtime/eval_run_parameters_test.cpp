// Binding a run's parameters, requiring the ones its fields refer to, and
// lowering the run's budgets to those of its bounded programs.
#include <gtest/gtest.h>

#include "eval_test_support.h"
#include "runtime/evaluation/run_parameters.h"
#include "runtime/memory/session_operations.h"

namespace kelbrin::runtime::eval_test {
namespace {

using evaluation::bind_run_parameters;

TEST(EvalRunParameters, Binding) {
  const json::Value profile = parse(
      R"({"parameters":{"b":{"type":"bytes","size":4},"u":{"type":"u8"},"q":{"type":"i64"},"big":{"type":"bytes","size":65},"t":{"kind":"x"}}})");
  const struct {
    const char* given;
    const char* expected;  // canonical values, or the error
  } cases[] = {
      {R"({"b":"0A0B0C0D"})", R"({"b":"0a0b0c0d"})"},
      {R"({"b":"0a0b0c"})", "PARAMETER_RANGE: parameter byte width mismatch"},
      {R"({"b":"zz"})", "HEX_INVALID: Invalid character 'z' at position 0"},
      {R"({"u":255,"q":-2})", R"({"q":"-2","u":255})"},
      {R"({"u":256})", "PARAMETER_RANGE: value exceeds scalar width"},
      {R"({"other":1})", "PARAMETER_UNKNOWN: other"},
      {R"({"big":"00"})", "INVALID_SIZE: size exceeds limit"},
      {R"({"t":1})", "PROFILE_INVALID: expected string"},
      {R"([])", "PROFILE_INVALID: expected object"},
      {R"({})", "{}"},
  };
  for (const auto& c : cases) {
    auto bound = bind_run_parameters(profile, parse(c.given));
    std::string got;
    if (!bound) {
      got = outcome_text(bound);
    } else {
      json::Object values;
      for (const auto& [name, p] : *bound) values.set(name, p.value);
      got = json::to_compact_string(json::Value(std::move(values)));
    }
    EXPECT_EQ(got, c.expected) << c.given;
  }
  auto encoded = bind_run_parameters(profile, parse(R"({"q":-2})"));
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->at("q").bytes, bytes_of("feffffffffffffff"));
}

// An unknown parameter's error lists the declared ones, the first few of
// many with their count, and says when there are none.
TEST(EvalRunParameters, AnUnknownParameterListsTheDeclaredOnes) {
  std::string many = R"({"parameters":{)";
  for (int i = 0; i < 20; ++i) many += (i ? "," : "") + std::string("\"p") + (i < 10 ? "0" : "") + std::to_string(i) + R"(":{"type":"u8"})";
  many += "}}";
  const struct {
    std::string profile;
    std::size_t listed;
    std::uint64_t count;
  } cases[] = {
      {R"({"parameters":{"slot":{"type":"u8"},"guid":{"type":"u64"}}})", 2, 2},
      {many, 16, 20},
      {R"({})", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    auto bound = bind_run_parameters(parse(c.profile), parse(R"({"other":1})"));
    ASSERT_FALSE(bound);
    EXPECT_EQ(outcome_text(bound), "PARAMETER_UNKNOWN: other");
    const json::Value& details = bound.error().details;
    EXPECT_EQ(*details.find("parameter"), json::Value("other"));
    EXPECT_EQ(details.find("known")->as_array().size(), c.listed);
    EXPECT_EQ(*details.find("knownCount"), json::Value(c.count));
    EXPECT_TRUE(details.find("nextAction")->is_string());
  }
  auto two = bind_run_parameters(parse(cases[0].profile), parse(R"({"other":1})"));
  EXPECT_EQ(json::to_compact_string(*two.error().details.find("known")), R"(["guid","slot"])");
}

TEST(EvalRunParameters, RequiredReferences) {
  evaluation::BoundParameters bound;
  bound["slot"] = {le32(1), json::Value(1)};
  EXPECT_TRUE(evaluation::require_field_parameters(
      parse(R"({"root":{"lookup":{"key":{"param":"slot"}}},"derive":{"param":"zzz"}})"), bound));
  EXPECT_EQ(outcome_text(evaluation::require_field_parameters(
                parse(R"({"guards":[{"steps":[{"value":{"param":"b"}},{"value":{"param":"a"}}]}]})"), bound)),
            "PARAMETER_REQUIRED: supply parameter b");
  EXPECT_EQ(outcome_text(evaluation::require_field_parameters(
                parse(R"({"layout":{"kind":"bounded_collection","program":{"x":{"param":"c"}}}})"), bound)),
            "PARAMETER_REQUIRED: supply parameter c");
}

TEST(EvalRunParameters, BudgetSets) {
  const std::string selector = R"({"limits":{"maxReads":10,"maxBytes":100,"maxIterations":7}})";
  const std::string collection = R"({"limits":{"maxReads":50,"maxBytes":40,"maxIterations":9}})";
  const std::string predicate = R"({"kind":"predicate","limits":{"maxReads":4,"maxBytes":1000}})";
  const json::Value profile = parse(R"({"fields":{
      "s":{"root":{"selector":)" + selector + R"(}},
      "c":{"layout":{"kind":"bounded_collection","program":)" + collection + R"(}},
      "p":{"guards":[)" + predicate + R"(,{"kind":"stable"}]},
      "plain":{"root":{"rva":"0x1"}}}})");
  const struct {
    std::vector<std::string> order;
    std::size_t reads;
    std::size_t iterations;
  } cases[] = {
      // With a collection the predicates join the read set.
      {{"s", "c", "p"}, 3, 2},
      {{"s", "c"}, 2, 2},
      {{"s", "p"}, 1, 1},
      {{"p", "plain"}, 1, 0},
      {{"plain"}, 0, 0},
  };
  for (const auto& c : cases) {
    const evaluation::BudgetPrograms programs = evaluation::collect_budget_programs(profile, c.order);
    EXPECT_EQ(programs.reads.size(), c.reads);
    EXPECT_EQ(programs.iterations.size(), c.iterations);
  }
}

TEST(EvalRunParameters, LoweredLimitsAreTheSessionsOwnUntilRestored) {
  FixtureBuilder f = base_fixture();
  f.segment(0x10000, std::string(16, '\1'));
  Harness h(f);
  const SessionLimits own = h.session.limits();
  {
    const evaluation::SavedSessionLimits saved(h.session);
    SessionLimits lowered = own;
    lowered.maxReads = 1;
    lowered.maxIterations = 0;
    h.session.set_limits(lowered);
    EXPECT_TRUE(read_exact_bytes(h.session, 0x10000, 4));
    EXPECT_EQ(outcome_text(read_exact_bytes(h.session, 0x10000, 4)),
              "READ_BUDGET: read/byte budget exceeded");
    // An invalid size stays the session's own refusal.
    EXPECT_EQ(outcome_text(read_exact_bytes(h.session, 0x10000, 0)),
              "INVALID_SIZE: invalid read range/size");
    EXPECT_EQ(h.session.reads(), 1u);
    EXPECT_EQ(outcome_text(tick_iteration_budget(h.session)),
              "ITERATION_BUDGET: iteration budget exceeded");
    EXPECT_EQ(h.session.iterations(), 0u);
  }
  EXPECT_EQ(h.session.limits(), own);
}

}  // namespace
}  // namespace kelbrin::runtime::eval_test
