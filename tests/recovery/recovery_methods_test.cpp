#include <gtest/gtest.h>

#include "recovery/recovery_actions.h"
#include "recovery/recovery_report_fixture.h"

namespace kelbrin::recovery {
namespace {

using namespace testing;

TEST(RecoveryMethods, IdentityCodeStageAndEvidencePointer) {
  struct Case {
    const char* entry;
    const char* recipe;
    const char* method;  // JSON text
    const char* code;
    const char* stage;
    const char* pointer;
  };
  const Case cases[] = {
      {"{}", "", "null", "METHOD_UNRESOLVED", "method", "/data/bindings//readerReadiness"},
      {R"("not an entry")", "", "null", "METHOD_UNRESOLVED", "method",
       "/data/bindings//readerReadiness"},
      {R"({"recipe":"r","code":"SOURCE_"})", "r", "null", "SOURCE_", "source",
       "/data/bindings/r/readerReadiness"},
      {R"({"recipe":"r","code":"SOURCE"})", "r", "null", "SOURCE", "method",
       "/data/bindings/r/readerReadiness"},
      {R"({"recipe":"r","method":"m","code":"SOURCE_X","details":{"stage":"target"}})", "r",
       R"("m")", "SOURCE_X", "target", "/data/steps/r:m/result"},
      {R"({"recipe":"r","method":"m","code":"C","details":{"code":"B","error":{"code":"A"}}})", "r",
       R"("m")", "A", "method", "/data/steps/r:m/result"},
      {R"({"recipe":"r","method":"m","code":"C","details":{"code":"B","error":{"code":1}}})", "r",
       R"("m")", "B", "method", "/data/steps/r:m/result"},
      {R"({"recipe":"r","method":"m","code":"C","details":{"code":7,"stage":3}})", "r", R"("m")",
       "C", "method", "/data/steps/r:m/result"},
      {R"({"recipe":"a/b~c","method":"m"})", "a/b~c", R"("m")", "METHOD_UNRESOLVED", "method",
       "/data/steps/a~1b~0c:m/result"},
      {R"({"recipe":"a/b","method":"x~/y"})", "a/b", R"("x~/y")", "METHOD_UNRESOLVED", "method",
       "/data/steps/a~1b:x~0~1y/result"},
      // The stored recovery fills what the entry lacks; the entry wins.
      {R"({"details":{"recovery":{"recipeId":"s","methodId":"n","stage":"reader","evidencePointer":"/data/x"}}})",
       "s", R"("n")", "METHOD_UNRESOLVED", "reader", "/data/x"},
      {R"({"recipe":"r","method":"m","details":{"stage":"target","recovery":{"recipeId":"s","methodId":"n","stage":"source"}}})",
       "r", R"("m")", "METHOD_UNRESOLVED", "target", "/data/steps/r:m/result"},
      {R"({"recipe":"r","code":"SOURCE_Y","details":{"recovery":{"recipeId":1,"methodId":2,"stage":3}}})",
       "r", "null", "SOURCE_Y", "source", "/data/bindings/r/readerReadiness"},
      // A recovery that is not an object is ignored throughout.
      {R"({"recipe":"r","method":"m","details":{"recovery":"later","stage":"reader"}})", "r",
       R"("m")", "METHOD_UNRESOLVED", "reader", "/data/steps/r:m/result"},
      // Unresolved dependencies and changed conditions point into the binding record.
      {R"({"recipe":"r","method":"m/1","details":{"complete":false,"code":"DEPENDENCY_MISSING","missing":["x"]}})",
       "r", R"("m/1")", "DEPENDENCY_MISSING", "method", "/data/bindings/r/methods/m~11"},
      {R"({"recipe":"r","condition":"c","code":"ALGORITHM_CONDITION_CHANGED","details":{"passed":false}})", "r",
       "null", "ALGORITHM_CONDITION_CHANGED", "method", "/data/bindings/r/applicability"},
      // A stored pointer that does not point into the document is not used.
      {R"({"recipe":"r","method":"m","details":{"recovery":{"evidencePointer":"data/x"}}})", "r",
       R"("m")", "METHOD_UNRESOLVED", "method", "/data/steps/r:m/result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const json::Value report =
        report_of(migration_operation(std::string("[") + c.entry + "]"), recovery_mode());
    ASSERT_EQ(methods_of(report).size(), 1u);
    const json::Value& m = methods_of(report)[0];
    EXPECT_EQ(m.as_object().size(), 14u);
    EXPECT_EQ(at(m, "recipeId"), json::Value(c.recipe));
    EXPECT_EQ(at(m, "methodId"), parse(c.method));
    EXPECT_EQ(at(m, "code"), json::Value(c.code));
    EXPECT_EQ(at(m, "stage"), json::Value(c.stage));
    EXPECT_EQ(at(m, "evidencePointer"), json::Value(c.pointer));
    EXPECT_EQ(at(groups_of(report)[0], "evidencePointers"),
              json::Value(json::Array{json::Value(c.pointer)}));
    EXPECT_EQ(at(groups_of(report)[0], "stage"), json::Value(c.stage));
    EXPECT_EQ(at(groups_of(report)[0], "code"), json::Value(c.code));
  }
}

TEST(RecoveryMethods, CopiedMembersAndDefaults) {
  const json::Value report = report_of(migration_operation(R"([
      {"recipe":"r1","method":"m2"},
      {"recipe":"r1","method":"m2","details":{"stage":"target","targetAnalysisAttempted":true,"nextAction":{"n":1},
        "recovery":{"verificationQuestion":"Q","actions":"not a list","nextAction":"ignored"}}}])"),
                                       recovery_mode());
  const json::Value& bare = methods_of(report)[0];
  EXPECT_EQ(at(bare, "targetAnalysisAttempted"), json::Value());
  EXPECT_EQ(at(bare, "nextAction"), json::Value());
  EXPECT_EQ(at(bare, "issueSummary"), parse("[]"));
  EXPECT_EQ(at(bare, "verificationQuestion"), json::Value(fallback_verification_question));
  EXPECT_EQ(at(bare, "candidateReaderFields"), parse("[]"));
  const json::Value& stored = methods_of(report)[1];
  EXPECT_EQ(at(stored, "targetAnalysisAttempted"), json::Value(true));
  EXPECT_EQ(at(stored, "nextAction"), parse(R"({"n":1})"));
  EXPECT_EQ(at(stored, "verificationQuestion"), json::Value("Q"));
  // Stored actions that are no list are reported as none.
  EXPECT_EQ(at(stored, "actions"), parse("[]"));
}

// A method waiting for outside analysis is told which tool its own
// external steps ask for; other methods keep the stored text as it is.
TEST(RecoveryMethods, ExternalAnalysisNamesTheMethodsOwnTool) {
  const std::string waiting =
      "Read the saved external request, import its evidence-backed result with resolutions import-result, then "
      "resume.";
  store::PersistentOperation op = migration_operation(R"([
      {"recipe":"r1","method":"ext","details":{"code":"EXTERNAL_ANALYSIS_REQUIRED","nextAction":")" + waiting + R"("}},
      {"recipe":"r1","method":"two","details":{"code":"EXTERNAL_ANALYSIS_REQUIRED","nextAction":")" + waiting + R"("}},
      {"recipe":"r1","method":"m2","details":{"code":"EXTERNAL_ANALYSIS_REQUIRED","nextAction":")" + waiting + R"("}},
      {"recipe":"r1","method":"ext","details":{"code":"TARGET_METHOD_NO_MATCH","nextAction":"inspect"}}])");
  op.data.as_object().set("recipes", parse(R"([{"build":{"product":"game","buildKey":"b1"},"modules":[],
      "recipe":{"id":"r1","methods":[
        {"id":"ext","steps":[{"id":"q","kind":"external","method":{"tool":"ghidra","toolVersion":"11.1","question":"?"}}]},
        {"id":"two","steps":[{"id":"q","kind":"external","method":{"tool":"ghidra"}},
                             {"id":"r","kind":"external","method":{"tool":"binja","toolVersion":"4"}}]},
        {"id":"m2","steps":[{"id":"a","kind":"bytes"}]}]}}])"));
  const json::Value report = report_of(op, recovery_mode());
  const std::string suffix = ": answer the request's query with that tool and repeat its tool, toolVersion and "
                             "analysisConfig in the result.";
  const struct {
    std::size_t index;
    std::string next;
  } cases[] = {
      {0, waiting + " The method's external step asks for ghidra 11.1" + suffix},
      {1, waiting + " The method's external step asks for ghidra, binja 4" + suffix},
      {2, waiting},
      {3, "inspect"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(at(methods_of(report)[c.index], "nextAction"), json::Value(c.next)) << c.index;
  }
}

TEST(RecoveryActions, FallbackActionsOfEachStage) {
  const std::string op(operation_id);
  const std::string status = R"({"command":"resolutions status","argv":["resolutions","status",")" +
                             op + R"("],"purpose":"inspect the persisted diagnostic"})";
  struct Case {
    const char* stage;
    std::optional<std::string> method;
    std::string actions;
  };
  const Case cases[] = {
      {"source", "m1",
       "[" + status +
           R"(,{"command":"resolutions resume","argvTemplate":["resolutions","resume",")" + op +
           R"(","--source-manifest","r1:m1=<source-manifest.json>"],)" +
           R"("purpose":"select explicit source evidence after confirming its exact build, module and capture"}])"},
      {"target", "m1",
       "[" + status +
           R"(,{"command":"resolutions resume","argvTemplate":["resolutions","resume",")" + op +
           R"(","--target-manifest","<target-manifest.json>"],"purpose":"select exact target evidence"}])"},
      {"source", std::nullopt, "[" + status + "]"},
      {"target", std::nullopt, "[" + status + "]"},
      {"reader", "m1", "[" + status + "]"},
      {"method", "m1", "[" + status + "]"},
      {"Source", "m1", "[" + status + "]"},
  };
  const json::Value data = migration_operation("").data;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + (c.method ? " with method" : " without method"));
    const json::Value recovery =
        build_fallback_recovery(operation_id, "r1", c.method, c.stage, nullptr, nullptr);
    EXPECT_EQ(at(recovery, "actions"), parse(c.actions));
    EXPECT_EQ(recovery.as_object().size(), 4u);
  }
}

TEST(RecoveryActions, FallbackIdentityAndInputsComeFromTheArchive) {
  const json::Value manifest = parse(R"({"build":{"buildKey":"b1"},"recipe":{"id":"r1"}})");
  const json::Value method = parse(R"({"id":"m1","inputManifests":["b.json","a.json"],
      "inputClosure":[{"file":"a.json","sha256":"ABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABAB"}]})");
  const json::Value recovery =
      build_fallback_recovery(operation_id, "r1", "m1", "method", &manifest, &method);
  EXPECT_EQ(at(recovery, "sourceIdentity"), parse(R"({"buildKey":"b1"})"));
  EXPECT_EQ(
      at(recovery, "requiredInputs"),
      parse(
          R"([{"kind":"source-manifest","file":"a.json","sha256":"abababababababababababababababababababababababababababababababab"},
                      {"kind":"source-manifest","file":"b.json","sha256":null}])"));
  EXPECT_EQ(at(recovery, "verificationQuestion"), json::Value(fallback_verification_question));

  // No manifest, no method, or a closure that cannot be resolved: nothing known.
  const json::Value conflicting =
      parse(R"({"inputClosure":[{"file":"a.json","sha256":")" + std::string(64, 'a') +
            R"("},{"file":"A.JSON","sha256":")" + std::string(64, 'b') + R"("}]})");
  const json::Value none =
      build_fallback_recovery(operation_id, "r1", "m1", "method", nullptr, &conflicting);
  EXPECT_EQ(at(none, "sourceIdentity"), json::Value());
  EXPECT_EQ(at(none, "requiredInputs"), parse("[]"));
}

TEST(RecoveryActions, RewritesOnlyThisOperationsCommands) {
  const std::string op(operation_id);
  json::Array methods{parse(R"({"groupIds":["G1"],"actions":[
      {"command":"resolutions resume","argvTemplate":["resolutions","resume",")" +
                            op + R"(","--target-manifest","<t>"],
       "argv":["resolutions","resume",")" +
                            op + R"("]},
      {"command":"resolutions status","argv":["resolutions","status",")" +
                            op + R"(","--detail"]},
      {"command":"resolutions status","argvTemplate":["resolutions","status",")" +
                            op + R"("]},
      {"command":"resolutions status","argv":["resolutions","status","other"]},
      {"command":"resolutions resume","argv":["resolutions","resume"]},
      {"command":"resolutions resume","argv":["resolutions","resume",1]},
      "text"]})"),
                      parse(R"({"groupIds":["G2"],"actions":"none"})")};
  rewrite_listed_method_actions(methods, operation_id, true);
  EXPECT_EQ(methods[0], parse(R"({"groupIds":["G1"],"actions":[
      {"command":"resolutions restart","argvTemplate":["resolutions","restart",")" +
                              op + R"(","--target-manifest","<t>"],
       "argv":["resolutions","restart",")" +
                              op + R"("]},
      {"command":"resolutions status","argv":["resolutions","status",")" +
                              op + R"(","--detail","--recovery","--group","G1"]},
      {"command":"resolutions status","argvTemplate":["resolutions","status",")" +
                              op + R"("]},
      {"command":"resolutions status","argv":["resolutions","status","other"]},
      {"command":"resolutions resume","argv":["resolutions","resume"]},
      {"command":"resolutions resume","argv":["resolutions","resume",1]},
      "text"]})"));
  EXPECT_EQ(methods[1], parse(R"({"groupIds":["G2"],"actions":"none"})"));
  EXPECT_EQ(
      build_restart_action(operation_id),
      parse(
          R"({"command":"resolutions restart","argv":["resolutions","restart",")" + op +
          R"("],"purpose":"create a current-engine successor and recompute recorded diagnostics"})"));
}

}  // namespace
}  // namespace kelbrin::recovery
