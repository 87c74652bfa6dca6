#include <gtest/gtest.h>

#include "json/reader.h"
#include "json_test_values.h"
#include "migration/migration_queries.h"
#include "migration/migration_timings.h"
#include "migration/step_diagnostics.h"
#include "platform/clock.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace kelbrin::migration {
namespace {

using testing::parse;

const json::Value& at(const json::Value& v, std::string_view key) { return *v.as_object().find(key); }

TEST(MigrationTimingsReport, EmptyRunReportsSevenZeroStages) {
  MigrationTimings t;
  const std::uint64_t start = platform::monotonic_nanos();
  const json::Value p = build_migration_timings(t, start);
  EXPECT_EQ(at(p, "scope"), json::Value("this-resume-invocation"));
  const json::Object& stages = at(p, "stages").as_object();
  EXPECT_EQ(stages.size(), 7u);
  for (std::string_view name :
       {"sourceLoad", "targetLoad", "hashVerification", "sourceVerify", "targetResolve", "serialization", "storeIO"}) {
    const json::Value* s = stages.find(name);
    ASSERT_NE(s, nullptr) << name;
    EXPECT_EQ(at(*s, "hashedBytes"), json::Value("0"));
    EXPECT_EQ(at(*s, "calls"), json::Value(0));
  }
  EXPECT_EQ(at(at(p, "checkpoints"), "immediateByReason"), json::Value(json::Object()));
  EXPECT_EQ(at(at(p, "imageCache"), "hits"), json::Value(0));
}

TEST(MigrationTimingsReport, ClampsAndCountsOtherStages) {
  MigrationTimings t;
  t.stages["sourceLoad"] = store::StageTiming{1000, 1, 5000, 1, 42};  // hashing longer than elapsed
  t.stages["custom"] = store::StageTiming{999'000'000'000, 1, 0, 0, 0};
  const json::Value p = build_migration_timings(t, platform::monotonic_nanos());
  const json::Value& source = at(at(p, "stages"), "sourceLoad");
  EXPECT_EQ(at(source, "exclusiveNonHashMs"), json::Value(0.0));
  EXPECT_EQ(at(source, "hashedBytes"), json::Value("42"));
  EXPECT_EQ(at(p, "stages").as_object().find("custom"), nullptr);
  EXPECT_EQ(at(p, "unattributedMs"), json::Value(0.0));  // stages sum beyond the elapsed time

  const json::Value counted = time_stage(t, stage::store_io, [] { return json::Value(1); });
  EXPECT_EQ(counted, json::Value(1));
  EXPECT_EQ(t.stages["storeIO"].calls, 1u);
}

TEST(MigrationTimingsReport, CheckpointRule) {
  MigrationTimings t;
  std::uint64_t last = 0;
  const std::uint64_t second = 1'000'000'000;
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(checkpoint_now(t, checkpoint_reason::failure_time_budget, 9 * second, last));
  EXPECT_EQ(t.deferredNativeFailures, 3u);
  EXPECT_TRUE(checkpoint_now(t, checkpoint_reason::completed_method, 9 * second, last));
  EXPECT_EQ(last, 9 * second);
  EXPECT_FALSE(checkpoint_now(t, checkpoint_reason::failure_time_budget, 18 * second + second / 2, last));
  EXPECT_TRUE(checkpoint_now(t, checkpoint_reason::failure_time_budget, 19 * second, last));
  EXPECT_EQ(t.immediateByReason["failure-time-budget"], 1u);
  EXPECT_EQ(t.immediateByReason["completed-method"], 1u);

  EXPECT_EQ(checkpoint_reason_of(parse(R"({"complete":true})")), "completed-method");
  EXPECT_EQ(checkpoint_reason_of(parse(R"({"complete":false,"requestId":"x"})")), "external-handoff");
  EXPECT_EQ(checkpoint_reason_of(parse(R"({"externalResult":{}})")), "external-handoff");
  EXPECT_EQ(checkpoint_reason_of(parse(R"({"complete":false})")), "failure-time-budget");
}

TEST(StepDiagnostics, TargetIssueCodes) {
  const struct {
    std::size_t values;
    std::vector<std::string> codes;
    std::string_view expected;
  } cases[] = {
      {3, {}, "TARGET_METHOD_AMBIGUOUS"},
      {1, {}, "TARGET_METHOD_UNRESOLVED"},
      {0, {"LOCATOR_AMBIGUOUS", "SECTION_NOT_CAPTURED"}, "TARGET_COVERAGE_INCOMPLETE"},
      {0, {"LOCATOR_NO_MATCH", "MATCH_ENUMERATION_TRUNCATED"}, "TARGET_SEARCH_TRUNCATED"},
      {0, {"LOCATOR_NO_MATCH", "FUNCTION_BOUNDARY_MISSING"}, "TARGET_PROOF_INCOMPLETE"},
      {1, {"FUNCTION_BODY_MOVED"}, "TARGET_PROOF_INCOMPLETE"},
      {2, {"LOCATOR_NO_MATCH"}, "TARGET_METHOD_AMBIGUOUS"},
      {0, {"LOCATOR_NO_MATCH"}, "TARGET_METHOD_NO_MATCH"},
      {0, {"SOMETHING_ELSE"}, "TARGET_METHOD_UNRESOLVED"},
  };
  for (const auto& c : cases) EXPECT_EQ(target_issue_code(c.values, c.codes), c.expected);
}

class StepDiagnosis : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per test: ctest runs the tests of this suite side by side.
    home_ = std::string(KELBRIN_BINARY_DIR) + "/tests/migration-tmp/diagnosis-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    auto opened = store::open_store(home_);
    ASSERT_TRUE(opened);
    store_.emplace(std::move(*opened));
    manifest_.recipe.id = "a/b";
    manifest_.revision = "rev1";
    manifest_.build = BuildIdentity{"p", "k", std::string(64, 'e')};
  }
  void TearDown() override {
    store_.reset();
    std::filesystem::remove_all(home_);
  }
  json::Value diagnose(std::string step, std::string method = "{}", std::string method_id = "m~1") {
    json::Value result = parse(step);
    auto r = diagnose_unfinished_method(*store_, "op-1", manifest_, method_id, parse(method), result, {});
    EXPECT_TRUE(r);
    return result;
  }
  std::string home_;
  std::optional<store::Store> store_;
  store::RecipeManifest manifest_;
};

TEST_F(StepDiagnosis, SourceStageOverridesAndKeysEscape) {
  const json::Value r = diagnose(R"({"stage":"target","code":"SOURCE_PROOF_INCOMPLETE"})");
  EXPECT_EQ(at(r, "stage"), json::Value("source"));
  EXPECT_EQ(at(r, "targetAnalysisAttempted"), json::Value(false));
  const json::Value& recovery = at(r, "recovery");
  EXPECT_EQ(at(recovery, "evidencePointer"), json::Value("/data/steps/a~1b:m~01/result"));
  EXPECT_EQ(at(recovery, "id"), json::Value(recovery_id("SOURCE_PROOF_INCOMPLETE", "a/b:m~1", "op-1", "source")));
  const json::Array& actions = at(recovery, "actions").as_array();
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(at(actions[1], "argvTemplate"),
            parse(R"(["resolutions","resume","op-1","--source-manifest","a/b:m~1=<source-manifest.json>"])"));
}

TEST_F(StepDiagnosis, TableOfOutcomes) {
  const std::string sha(64, 'c');
  const std::string two_manifests = R"({"inputManifests":["x.json","y.json"],"inputClosure":[{"file":"x.json","sha256":")" +
                                    sha + R"("}]})";
  const struct {
    std::string step, method;
    std::string_view stage, code, question_start;
    std::vector<std::string_view> commands;
    bool association_error = false;
  } cases[] = {
      {R"({"issues":[]})", "{}", "method", "METHOD_UNRESOLVED", "What exact input", {"resolutions status"}},
      {R"({"code":"INPUT_ASSET_MISSING"})", "{}", "method", "INPUT_ASSET_MISSING", "What exact input",
       {"resolutions status"}},
      {R"({"code":"INPUT_ASSET_MISSING","stage":"source"})", two_manifests, "source", "INPUT_ASSET_MISSING",
       "Can the exact recorded", {"resolutions status", "resolutions resume"}},
      {R"({"error":{"code":"SOURCE_MANIFEST_HASH_REQUIRED"}})", R"({"inputClosure":null})", "source",
       "SOURCE_MANIFEST_HASH_REQUIRED", "Can the exact recorded", {"resolutions status", "resolutions resume"}, true},
      {R"({"code":"TARGET_METHOD_NO_MATCH","stage":"target"})", "{}", "target", "TARGET_METHOD_NO_MATCH",
       "Does the saved locator", {"resolutions status"}},
      {R"({"code":"TARGET_COVERAGE_INCOMPLETE","stage":"target"})", "{}", "target", "TARGET_COVERAGE_INCOMPLETE",
       "Do the supplied target", {"resolutions status", "resolutions resume"}},
      {R"({"code":"BINARY_RECIPE_NOT_FINALIZED","stage":"target"})", "{}", "target", "BINARY_RECIPE_NOT_FINALIZED",
       "Has this immutable", {"resolutions status", "recipes finalize", "resolutions resume"}},
      {R"({"issues":[{"code":"LOCATOR_NO_MATCH"},{"code":"X"}]})", "{}", "method", "LOCATOR_NO_MATCH",
       "What exact input", {"resolutions status"}},
      {R"({"code":"TARGET_PROOF_INCOMPLETE","stage":"target","issues":[{"code":"FUNCTION_EXTENT_MISMATCH"}]})", "{}",
       "target", "TARGET_PROOF_INCOMPLETE", "Is the answered function", {"resolutions status"}},
      {R"({"code":"TARGET_PROOF_INCOMPLETE","stage":"target","issues":[{"code":"FUNCTION_BODY_MOVED"}]})", "{}",
       "target", "TARGET_PROOF_INCOMPLETE", "Does the method mean the thin wrapper", {"resolutions status"}},
  };
  for (const auto& c : cases) {
    const json::Value r = diagnose(c.step, c.method);
    const json::Value& recovery = at(r, "recovery");
    EXPECT_EQ(at(recovery, "stage"), json::Value(c.stage)) << c.step;
    EXPECT_EQ(at(recovery, "code"), json::Value(c.code)) << c.step;
    EXPECT_TRUE(at(recovery, "verificationQuestion").as_string().starts_with(c.question_start)) << c.step;
    const json::Array& actions = at(recovery, "actions").as_array();
    ASSERT_EQ(actions.size(), c.commands.size()) << c.step;
    for (std::size_t i = 0; i < actions.size(); ++i) EXPECT_EQ(at(actions[i], "command"), json::Value(c.commands[i]));
    EXPECT_EQ(!at(recovery, "associationError").is_null(), c.association_error) << c.step;
    EXPECT_TRUE(at(r, "nextAction").is_string());
  }
  // The restore action lists every declared manifest; required inputs report their state.
  const json::Value restore = diagnose(R"({"code":"INPUT_ASSET_MISSING","stage":"source"})", two_manifests);
  EXPECT_EQ(at(at(at(restore, "recovery"), "actions").as_array()[1], "argv"),
            parse(R"(["resolutions","resume","op-1","--source-manifest","x.json","--source-manifest","y.json"])"));
  const json::Array& required = at(at(restore, "recovery"), "requiredInputs").as_array();
  ASSERT_EQ(required.size(), 2u);
  EXPECT_EQ(at(required[0], "sha256"), json::Value(sha));
  EXPECT_EQ(at(required[1], "sha256"), json::Value());
  EXPECT_EQ(at(required[0], "fileExists"), json::Value(false));
  EXPECT_EQ(at(required[0], "retainedHashExists"), json::Value(false));
}

// A function that changed size is no missing capture: the step says how it
// changed and what to do, from the issue, and asks for no target input.
TEST_F(StepDiagnosis, AnExtentRefusalSaysWhatChangedAndWhatToDo) {
  const json::Value r = diagnose(
      R"({"code":"TARGET_PROOF_INCOMPLETE","stage":"target","issues":[{"code":"FUNCTION_EXTENT_MISMATCH",
          "reason":"the answer lies in a function that plainly differs from the source build's: source [0x1000, 0x1400) 1024 bytes, 300 instructions, target [0x1000, 0x1100) 256 bytes, 70 instructions; the function shrank from 1024 to 256 bytes and shrank from 300 to 70 instructions",
          "nextAction":"If it is the same function and only its size changed, anchor elsewhere."}]})");
  const std::string next = at(r, "nextAction").as_string();
  EXPECT_TRUE(next.starts_with("The answer lies in a function that plainly differs")) << next;
  EXPECT_NE(next.find("shrank from 1024 to 256 bytes"), std::string::npos) << next;
  EXPECT_TRUE(next.ends_with("If it is the same function and only its size changed, anchor elsewhere.")) << next;
}

TEST(StepSummary, CountsByStageAndCode) {
  const json::Value s = summarize_migration_result(parse(
      R"({"completedMethods":4,"remaining":[{"details":{"error":{"code":"X"},"code":"Y"}},{"code":"Z"},{}]})"));
  EXPECT_EQ(at(s, "completedMethods"), json::Value(4));
  EXPECT_EQ(at(s, "remaining"), json::Value(3));
  EXPECT_EQ(at(s, "byCode"), parse(R"({"X":1,"Z":1,"METHOD_UNRESOLVED":1})"));
  EXPECT_EQ(at(s, "byStage"), parse(R"({"method":3})"));
  EXPECT_TRUE(at(summarize_migration_result(parse("{}")), "completedMethods").is_null());
}

TEST(MigrationQueries, MethodIdsHashesAndRecoveries) {
  auto ids = check_unique_method_ids({parse("{}"), parse(R"({"id":"a"})")});
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->at(0).first, "method-0");
  auto dup = check_unique_method_ids({parse("{}"), parse(R"({"id":"method-0"})")});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), new_error("METHOD_DUPLICATE", "method-0"));
  auto hashes = collect_target_module_hashes(parse(R"([{"sha256":"x"},{"sha256":1}])").as_array());
  ASSERT_FALSE(hashes);
  EXPECT_EQ(hashes.error().message, "target module hash missing");
  EXPECT_EQ(json::Value(collect_issue_recovery_details(
                parse(R"([{"details":{"recovery":null}},{"details":{}},{"details":{"recovery":{"id":"r"}}}])"))),
            parse(R"([null,{"id":"r"}])"));
}

}  // namespace
}  // namespace kelbrin::migration
