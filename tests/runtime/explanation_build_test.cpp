// Building read explanations from run recordings made here over a memory
// fixture: admission errors, the three paths (event-limited, no profile,
// profile replay), what the assembly adds, and partial explanations where
// the recording cannot prove a read.
#include <gtest/gtest.h>

#include <functional>

#include "json/writer.h"
#include "explanation_test_support.h"
#include "json/nesting_depth.h"
#include "json/reader.h"
#include "runtime/explanation/explanation_build.h"
#include "runtime/explanation/explanation_validation.h"

namespace kelbrin::runtime::explanation {
namespace {

using namespace explanation_test;

TEST(ExplanationBuild, ReplayedFieldsAreExplainedWithTheirCausalSteps) {
  for (const char* field : {"hp", "name", "total"}) {
    const json::Value doc = built(player_run(), request_for(field));
    ASSERT_TRUE(doc.is_object()) << field;
    EXPECT_TRUE(validate_read_explanation(doc)) << field;
    EXPECT_EQ(doc.find("status")->as_string(), "partial");
    const json::Value& result = *doc.find("result");
    EXPECT_EQ(*result.find("status"), json::Value("success")) << field;
    EXPECT_EQ(*result.find("readSuccess"), json::Value(true)) << field;
    EXPECT_EQ(*result.find("value"), *result.find("observedValue"));
    EXPECT_EQ(*result.find("value"), *result.find("recomputedValue"));
    EXPECT_EQ(missing_codes(doc),
              (std::vector<std::string>{"LOCATOR_ORIGIN_UNAVAILABLE", "BUILD_IDENTITY_UNAVAILABLE"}));
    const json::Array& steps = doc.find("steps")->as_array();
    EXPECT_EQ(*steps.front().find("id"), json::Value("origin:locator"));
    EXPECT_EQ(*steps.back().find("id"), json::Value("subject"));
    EXPECT_EQ(*steps.back().find("kind"), json::Value("unavailable-step"));
    for (const json::Value& step : steps) {
      if (*step.find("kind") != json::Value("module-rva")) continue;
      EXPECT_EQ(step.find("dependsOn")->as_array().back(), json::Value("origin:locator"));
    }
    EXPECT_EQ(compact(*doc.find("checks")),
              R"([{"evidenceRefs":["recorded-result"],"id":"strict-replay","passed":true,"scope":"all recorded requests/order/payload consumption and retained field outputs"},)"
              R"({"evidenceRefs":["event:1","event:)" +
                  std::to_string(doc.find("limits")->find("recordedEvents")->as_u64() - 1) +
                  R"("],"id":"recorded-process-stability","passed":true}])");
  }
  const json::Value hp = built(player_run(), request_for("hp"));
  EXPECT_EQ(compact(*hp.find("result")->find("value")), R"("1250")");
  EXPECT_EQ(compact(*hp.find("result")->find("type")), R"({"type":"u32"})");
  // The derived field's steps reach back into the field it adds to.
  const json::Value total = built(player_run(), request_for("total"));
  EXPECT_EQ(*total.find("result")->find("kind"), json::Value("derived"));
  std::string kinds;
  for (const json::Value& step : total.find("steps")->as_array())
    kinds += step.find("kind")->as_string() + " ";
  EXPECT_NE(kinds.find("decode field-result field-contract derive field-result"), std::string::npos)
      << kinds;
  // A field stored as bytes in a string layout decodes again under validation.
  const json::Value name = built(player_run(), request_for("name"));
  EXPECT_EQ(compact(*name.find("result")->find("value")), R"("Thrall")");
}

TEST(ExplanationBuild, AdmissionFailuresEndTheBuildWithTheirCode) {
  struct Case {
    const char* name;
    std::function<void(json::Value&, ExplainRequest&)> change;
    const char* code;
  };
  const Case cases[] = {
      {"maxSteps 0", [](json::Value&, ExplainRequest& r) { r.maxSteps = 0; }, "EXPLANATION_LIMIT"},
      {"maxSteps 100001", [](json::Value&, ExplainRequest& r) { r.maxSteps = 100001; }, "EXPLANATION_LIMIT"},
      {"maxEvents 0", [](json::Value&, ExplainRequest& r) { r.maxEvents = 0; }, "EXPLANATION_LIMIT"},
      {"maxEvents 1000001", [](json::Value&, ExplainRequest& r) { r.maxEvents = 1000001; }, "EXPLANATION_LIMIT"},
      {"empty field", [](json::Value&, ExplainRequest& r) { r.field.clear(); }, "EXPLANATION_LIMIT"},
      {"unsafe integer",
       [](json::Value& run, ExplainRequest&) {
         member_path(run, {"context", "parameters"})->as_object().set("big", json::Value(std::uint64_t{9007199254740992}));
       },
       "EXPLANATION_UNSAFE_INTEGER"},
      {"runtime recording", [](json::Value& run, ExplainRequest&) {
         json::Value memory = *run.find("memory");
         run = std::move(memory);
       },
       "EXPLANATION_RUN_REQUIRED"},
      {"read request disagrees",
       [](json::Value& run, ExplainRequest&) {
         *member_path(run, {"memory", "events"})->as_array()[2].find("request")->find("address") =
             json::Value("0x0400010");
       },
       "EXPLANATION_EVENT_INVALID"},
      {"profile changed",
       [](json::Value&, ExplainRequest& r) {
         r.profile = parse(R"({"schema":"kelbrin.profile.v2","fields":{"hp":{"root":{"rva":"0x10"},"type":"u32"}}})");
       },
       "EXPLANATION_PROFILE_CHANGED"},
      {"field unknown", [](json::Value&, ExplainRequest& r) { r.field = "mana"; }, "EXPLANATION_FIELD_UNKNOWN"},
      {"field not executed",
       [](json::Value& run, ExplainRequest&) {
         *member_path(run, {"context", "fields"}) = parse(R"(["name"])");
       },
       "EXPLANATION_FIELD_NOT_EXECUTED"},
      {"build names another executable",
       [](json::Value& run, ExplainRequest&) {
         member_path(run, {"context"})->as_object().set("binding", parse(R"({"target":{"product":"wow","buildKey":"1","executableSha256":")" + std::string(64, 'a') + R"("}})"));
       },
       "EXPLANATION_BUILD_MISMATCH"},
  };
  for (const Case& c : cases) {
    json::Value run = player_run();
    ExplainRequest request = request_for("hp");
    c.change(run, request);
    Result<ReadExplanation> r = build_read_explanation(run, request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name << ": " << r.error().message;
  }
  json::Value lower_case_ok = player_run();
  json::Value& result = *lower_case_ok.find("result");
  result = json::make_object({{"ok", *result.find("Ok")}});
  Result<ReadExplanation> r = build_read_explanation(lower_case_ok, request_for("hp"));
  // The catalog refuses a result without Ok or Err before the build looks.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "SCHEMA_VALIDATION_FAILED");
}

TEST(ExplanationBuild, BoundsAreAcceptedAtTheirLimits) {
  ExplainRequest request = request_for("hp");
  request.maxSteps = max_explanation_steps;
  request.maxEvents = max_explanation_events;
  EXPECT_TRUE(build_read_explanation(player_run(), request));
}

TEST(ExplanationBuild, WhatTheRecordingCannotProveIsDeclaredMissing) {
  // Too many events: nothing is replayed; evidence stops at the bound.
  {
    ExplainRequest request = request_for("hp");
    request.maxEvents = 1;
    const json::Value doc = built(player_run(), request);
    EXPECT_EQ(missing_codes(doc), (std::vector<std::string>{"EXPLANATION_EVENT_LIMIT",
                                                            "LOCATOR_ORIGIN_UNAVAILABLE",
                                                            "BUILD_IDENTITY_UNAVAILABLE"}));
    EXPECT_EQ(doc.find("evidence")->as_array().size(), 2u);  // the result and event 0
    EXPECT_EQ(*doc.find("limits")->find("eventsTruncated"), json::Value(true));
    EXPECT_EQ(*doc.find("result")->find("kind"), json::Value("recorded-output"));
    const std::string reason = doc.find("missing")->as_array()[0].find("reason")->as_string();
    EXPECT_TRUE(reason.starts_with(std::to_string(doc.find("limits")->find("recordedEvents")->as_u64()) +
                                   " events exceed the 1 retained"))
        << reason;
  }
  // No profile anywhere, and a recorded error: a failure of recorded output.
  {
    json::Value run = player_run();
    run.as_object().set("context", json::Value());
    run.as_object().set("result", parse(R"({"Err":{"code":"READ_FAILED","message":"gone"}})"));
    const json::Value doc = built(run, request_for("hp"));
    EXPECT_EQ(missing_codes(doc)[0], "FIELD_CAUSAL_PATH_UNAVAILABLE");
    EXPECT_EQ(*doc.find("status"), json::Value("failure"));
    EXPECT_EQ(compact(*doc.find("result")->find("error")), R"({"code":"READ_FAILED","message":"gone"})");
  }
  // A retained value the replay does not reproduce.
  {
    json::Value run = player_run();
    *member_path(run, {"result", "Ok", "fields", "hp"}) = json::Value(std::uint64_t{1});
    const json::Value doc = built(run, request_for("hp"));
    EXPECT_EQ(missing_codes(doc)[0], "EXPLANATION_RESULT_MISMATCH");
    EXPECT_EQ(compact(*doc.find("result")->find("value")), R"("1")");
    EXPECT_EQ(*doc.find("result")->find("recomputedValue"), json::Value());
    EXPECT_EQ(*doc.find("checks")->as_array()[0].find("passed"), json::Value(false));
  }
  // A cut trace.
  {
    ExplainRequest request = request_for("hp");
    request.maxSteps = 3;
    const json::Value doc = built(player_run(), request);
    EXPECT_EQ(*doc.find("limits")->find("traceTruncated"), json::Value(true));
    EXPECT_EQ(missing_codes(doc)[1], "EXPLANATION_STEP_LIMIT");
  }
}

TEST(ExplanationBuild, NoIdentityBeforeTheFirstReadLeavesNoReplayBoundary) {
  json::Value run = player_run();
  json::Array& events = member_path(run, {"memory", "events"})->as_array();
  // Drop the opening identity observation and renumber.
  ASSERT_EQ(*events[1].find("operation"), json::Value("identity"));
  events.erase(events.begin() + 1);
  for (std::size_t i = 0; i < events.size(); ++i)
    events[i].as_object().set("sequence", json::Value(static_cast<std::uint64_t>(i)));
  const json::Value doc = built(run, request_for("hp"));
  EXPECT_EQ(missing_codes(doc)[0], "EXPLANATION_QUERY_BOUNDARY_UNAVAILABLE");
  EXPECT_EQ(*doc.find("result")->find("status"), json::Value("partial"));
}

// The player run with every recorded identity reporting the executable hash `sha`.
json::Value run_with_process_hash(const std::string& sha) {
  json::Value run = player_run();
  for (json::Value& event : member_path(run, {"memory", "events"})->as_array())
    if (*event.find("operation") == json::Value("identity"))
      member_path(event, {"response", "Ok"})->as_object().set("executableSha256", sha);
  return run;
}

TEST(ExplanationBuild, ADeclaredBuildMatchesItsProcessWithoutRegardToCase) {
  const std::string sha(64, 'a');
  // The recorded process reports a lower-case hash; the binding declares it upper case.
  json::Value run = run_with_process_hash(sha);
  member_path(run, {"context"})->as_object().set(
      "binding", parse(R"({"target":{"product":"wow","buildKey":"1","executableSha256":")" +
                       std::string(64, 'A') + R"("}})"));
  Result<ReadExplanation> r = build_read_explanation(run, request_for("hp"));
  ASSERT_TRUE(r) << r.error().code << ": " << r.error().message;
  const json::Value doc = read_explanation_to_json(*r);
  EXPECT_EQ(missing_codes(doc), std::vector<std::string>{"LOCATOR_ORIGIN_UNAVAILABLE"});
}

// A recipe run retains its binding in the recording's context: the revision
// (which names the locator feeding each parameter), the resolved parameter
// values and the module identities. That proves the locator origin.
TEST(ExplanationBuild, ARetainedRecipeBindingProvesTheLocatorOrigin) {
  const std::string sha(64, 'a');
  const json::Value run = run_with_process_hash(sha);
  const std::string target = R"({"product":"wow","buildKey":"1","executableSha256":")" + sha + R"("})";
  const std::string modules = R"([{"name":"wow.exe","sha256":")" + sha + R"("}])";
  struct Case {
    std::string name;
    std::string context;  // members added to the recording's context
    std::vector<std::string> missing;
  };
  const Case cases[] = {
      {"recipe run binding",
       R"({"recipeId":"r","recipeRevision":")" + std::string(64, 'c') + R"(","binding":{"target":)" + target +
           R"(,"modules":)" + modules + R"(,"values":{"base":"0x1000"}}})",
       {}},
      {"no module identities",
       R"({"recipeId":"r","recipeRevision":")" + std::string(64, 'c') + R"(","binding":{"target":)" + target +
           R"(,"modules":[],"values":{"base":"0x1000"}}})",
       {"LOCATOR_ORIGIN_UNAVAILABLE"}},
      {"no revision", R"({"recipeId":"r","binding":{"target":)" + target + R"(,"modules":)" + modules +
                          R"(,"values":{}}})",
       {"LOCATOR_ORIGIN_UNAVAILABLE"}},
  };
  for (const Case& c : cases) {
    json::Value with = run;
    const json::Value context = parse(c.context);
    for (const json::Member& member : context.as_object())
      member_path(with, {"context"})->as_object().set(member.key, member.value);
    const json::Value doc = built(with, request_for("hp"));
    ASSERT_TRUE(doc.is_object()) << c.name;
    EXPECT_TRUE(validate_read_explanation(doc)) << c.name;
    EXPECT_EQ(missing_codes(doc), c.missing) << c.name;
    const json::Value& origin = doc.find("steps")->as_array().front();
    EXPECT_EQ(*origin.find("id"), json::Value("origin:locator"));
    EXPECT_EQ(*origin.find("status"), json::Value(c.missing.empty() ? "success" : "missing")) << c.name;
    if (!c.missing.empty()) continue;
    EXPECT_EQ(*doc.find("status"), json::Value("success")) << c.name;
    EXPECT_EQ(compact(*origin.find("evidenceRefs")), R"(["recorded-binding"])");
    EXPECT_EQ(*origin.find("output")->find("values"), parse(R"({"base":"0x1000"})"));
  }
}

TEST(ExplanationBuild, AnUnprovenReadIsPartialWithItsMissingProof) {
  // A field whose value comes from no decoded bytes (an empty list).
  {
    const json::Value doc = built(player_run(), request_for("none"));
    EXPECT_EQ(compact(*doc.find("result")->find("value")), "[]");
    EXPECT_EQ(*doc.find("result")->find("status"), json::Value("partial"));
    EXPECT_EQ(*doc.find("result")->find("readSuccess"), json::Value(false));
    EXPECT_EQ(missing_codes(doc).back(), "EXPLANATION_RESULT_UNLINKED");
  }
  // Identity facts that differ between the two observations.
  {
    json::Value run = player_run();
    json::Array& events = member_path(run, {"memory", "events"})->as_array();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (*it->find("operation") != json::Value("identity")) continue;
      member_path(*it, {"response", "Ok"})->as_object().set("note", "restarted");
      break;
    }
    Result<ReadExplanation> r = build_read_explanation(run, request_for("hp"));
    ASSERT_TRUE(r) << r.error().code;
    const json::Value doc = read_explanation_to_json(*r);
    EXPECT_EQ(*doc.find("result")->find("readSuccess"), json::Value(false));
    EXPECT_EQ(*doc.find("checks")->as_array()[0].find("passed"), json::Value(true));
    EXPECT_EQ(missing_codes(doc).back(), "EXPLANATION_IDENTITY_UNPROVEN");
  }
}

TEST(ExplanationBuild, AnExplanationThatCouldNotBeReadBackIsRefused) {
  // The retained result is embedded two levels deeper than the recording
  // holds it: 121 levels of value still read back, 122 would not.
  for (const int levels : {121, 122}) {
    json::Value run = player_run();
    run.as_object().set("context", json::Value());
    std::string deep = "1";
    for (int i = 0; i < levels; ++i) deep = "[" + deep + "]";
    *member_path(run, {"result", "Ok", "fields", "hp"}) = parse(deep);
    Result<ReadExplanation> r = build_read_explanation(run, request_for("hp"));
    if (levels == 121) {
      ASSERT_TRUE(r) << r.error().code;
      EXPECT_EQ(json::nesting_depth(read_explanation_to_json(*r)),
                static_cast<std::size_t>(json::max_nesting_depth));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().code, "EXPLANATION_NESTING_LIMIT");
    }
  }
}

}  // namespace
}  // namespace kelbrin::runtime::explanation
