#include "recovery/recovery_groups.h"

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "json/writer.h"
#include "recovery/recovery_evidence.h"
#include "recovery/recovery_report_fixture.h"

namespace kelbrin::recovery {
namespace {

using namespace testing;

// A remaining entry of method `method` stopped at the source stage, with
// the given source steps (JSON array text).
std::string source_entry(const std::string& method, const std::string& steps) {
  return R"({"recipe":"r1","method":")" + method +
         R"(","details":{"stage":"source","code":"SOURCE_COVERAGE_INCOMPLETE","source":{"steps":)" +
         steps + "}}}";
}

TEST(RecoveryGroups, SameCauseAndCoverageShareOneGroup) {
  // m2 and m3 declare different domains; with equal observed coverage they
  // share a group that shows the first method's declarations.
  const std::string steps = "[" + coverage_step(4096, 8192) + "," + coverage_step(8192, 9216) + "]";
  const json::Value report = report_of(
      migration_operation("[" + source_entry("m2", steps) + "," + source_entry("m3", steps) + "]"),
      detail_mode());
  ASSERT_EQ(groups_of(report).size(), 1u);
  const json::Value& group = groups_of(report)[0];
  EXPECT_EQ(at(group, "methodCount"), json::Value(2));
  EXPECT_EQ(at(group, "evidencePointers"),
            parse(R"(["/data/steps/r1:m2/result","/data/steps/r1:m3/result"])"));
  EXPECT_EQ(
      at(group, "declaredDomains"),
      build_declared_domains(parse(R"([{"id":"a","kind":"bytes","domain":{"section":".text"}}])")));
  for (const json::Value& m : methods_of(report))
    EXPECT_EQ(at(m, "groupIds"), json::Value(json::Array{at(group, "id")}));

  // [0x1000,0x2000) and [0x2000,0x2400) merge into one requested range.
  const json::Value& compact = at(group, "coverage").as_array().at(0);
  EXPECT_EQ(at(compact, "domain").as_object().size(), 5u);
  EXPECT_EQ(at(at(compact, "domain"), "rangeCount"), json::Value(1));
  EXPECT_EQ(at(at(compact, "domain"), "bytes"), json::Value("5120"));
  EXPECT_EQ(at(at(compact, "domain"), "firstRva"), json::Value("0x1000"));
  EXPECT_EQ(at(at(compact, "domain"), "endRva"), json::Value("0x2400"));
  EXPECT_EQ(at(at(compact, "gaps"), "rangeCount"), json::Value(2));
  EXPECT_EQ(at(compact, "scopeComplete"), json::Value(true));
  EXPECT_EQ(at(compact, "candidateValidationComplete"), json::Value(false));
  EXPECT_EQ(at(group, "exactCoverage"),
            parse(R"([{"stepId":null,"domain":[{"start":"0x1000","end":"0x2400"}],
                       "gaps":[{"start":"0x1000","end":"0x1010"},{"start":"0x2000","end":"0x2010"}]}])"));
}

TEST(RecoveryGroups, WhatSeparatesGroups) {
  const std::string one = "[" + coverage_step(4096, 8192) + "]";
  const std::string other = "[" + coverage_step(4096, 8200) + "]";
  const std::string unobserved =
      R"([{"rangeSource":"step:a","ranges":[],"coverage":{"gaps":[{"start":1,"end":2}]}}])";
  // m2 declares ".text", m3 ".rdata": their unobserved domains differ.
  const auto unobserved_of = [](const char* steps) {
    return build_unobserved_domains(build_declared_domains(parse(steps)));
  };
  const bool same_domains =
      unobserved_of(R"([{"id":"a","kind":"bytes","domain":{"section":".text"}}])") ==
      unobserved_of(R"([{"id":"a","kind":"bytes","domain":{"section":".rdata"}}])");
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    bool shared;
  };
  const Case cases[] = {
      {"other observed coverage", source_entry("m2", one), source_entry("m2", other), false},
      // Without observed coverage the declared domains enter the key.
      {"unobserved, different domains", source_entry("m2", unobserved), source_entry("m3", "[]"),
       same_domains},
      {"unobserved, same domains", source_entry("m2", unobserved), source_entry("m2", "[]"), true},
      {"other code", R"({"recipe":"r1","method":"m2","code":"A"})",
       R"({"recipe":"r1","method":"m2","code":"B"})", false},
      {"other stage", R"({"recipe":"r1","method":"m2","code":"A","details":{"stage":"x"}})",
       R"({"recipe":"r1","method":"m2","code":"A","details":{"stage":"y"}})", false},
      {"other capture sources",
       R"({"recipe":"r1","method":"m2","details":{"stage":"target","targetInputs":[1]}})",
       R"({"recipe":"r1","method":"m2","details":{"stage":"target","targetInputs":[2]}})", false},
      // Source inputs are not the capture of a target failure.
      {"target ignores source inputs",
       R"({"recipe":"r1","method":"m2","details":{"stage":"target","sourceInputs":[1]}})",
       R"({"recipe":"r1","method":"m2","details":{"stage":"target","sourceInputs":[2]}})", true},
      {"other module", R"({"recipe":"r1","method":"m1","code":"A"})",
       R"({"recipe":"r1","method":"m2","code":"A"})", false},
      {"other stored source identity",
       R"({"recipe":"r1","method":"m2","details":{"recovery":{"sourceIdentity":1,"actions":[]}}})",
       R"({"recipe":"r1","method":"m2","details":{"recovery":{"sourceIdentity":2,"actions":[]}}})",
       false},
      {"other stored required inputs",
       R"({"recipe":"r1","method":"m2","details":{"recovery":{"requiredInputs":[{"file":"a"}]}}})",
       R"({"recipe":"r1","method":"m2","details":{"recovery":{"requiredInputs":[{"file":"b"}]}}})",
       false},
      {"only other next action", R"({"recipe":"r1","method":"m2","details":{"nextAction":"a"}})",
       R"({"recipe":"r1","method":"m2","details":{"nextAction":"b"}})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value report =
        report_of(migration_operation("[" + c.first + "," + c.second + "]"), recovery_mode());
    EXPECT_EQ(groups_of(report).size(), c.shared ? 1u : 2u);
    ASSERT_EQ(methods_of(report).size(), 2u);
    EXPECT_EQ(at(methods_of(report)[0], "groupIds") == at(methods_of(report)[1], "groupIds"),
              c.shared);
  }
}

TEST(RecoveryGroups, GroupIdDigestsTheKey) {
  // A stage without stored inputs, a recipe that is not archived: every key
  // member takes its default.
  const json::Value report = report_of(
      migration_operation(R"([{"recipe":"gone","method":"m","code":"X","details":{"stage":"reader",
          "recovery":{"requiredInputs":[{"file":"a.json"},7],"actions":[]}}}])"),
      recovery_mode());
  json::Object key;
  key.set("stage", json::Value("reader"));
  key.set("code", json::Value("X"));
  key.set("sourceIdentity", json::Value());
  key.set("moduleIdentity", json::Value());
  key.set("unobservedDomains", build_unobserved_domains(parse("[]")));
  key.set("requiredInputs", parse(R"([{"file":"a.json"}])"));
  key.set("captureSources", json::Value());
  key.set("coverage", parse("[]"));
  const std::string expected =
      "recovery-group-" +
      sha256_hex(json::canonical_json(json::Value(std::move(key)))).substr(0, 24);
  ASSERT_EQ(groups_of(report).size(), 1u);
  EXPECT_EQ(at(groups_of(report)[0], "id"), json::Value(expected));
  EXPECT_EQ(at(groups_of(report)[0], "requiredInputs"), parse(R"([{"file":"a.json"}])"));
  EXPECT_EQ(at(groups_of(report)[0], "moduleIdentity"), json::Value());
  EXPECT_EQ(at(groups_of(report)[0], "sourceIdentity"), json::Value());
}

TEST(RecoveryGroups, ModuleIdentityOfEachStage) {
  struct Case {
    const char* entry;
    const char* identity;
  };
  const Case cases[] = {
      // Target failures name the target build's executable, archived or not.
      {R"({"recipe":"gone","method":"m","details":{"stage":"target"}})",
       R"({"name":"Game.exe","sha256":"t1"})"},
      {R"({"recipe":"r1","method":"m2","details":{"stage":"target"}})",
       R"({"name":"Game.exe","sha256":"t1"})"},
      // Other stages name the source module, by its name without regard to case.
      {R"({"recipe":"r1","method":"m1","details":{"stage":"source"}})",
       R"({"name":"Engine.dll","sha256":"s2"})"},
      {R"({"recipe":"r1","method":"m2","details":{"stage":"reader"}})",
       R"({"name":"game.exe","sha256":"s1"})"},
      {R"({"recipe":"gone","method":"m","details":{"stage":"source"}})", "null"},
      // A target module named by the method but not retained on the target.
      {R"({"recipe":"r1","method":"m1","details":{"stage":"target"}})", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    const json::Value report =
        report_of(migration_operation(std::string("[") + c.entry + "]"), summary_mode());
    ASSERT_EQ(groups_of(report).size(), 1u);
    EXPECT_EQ(at(groups_of(report)[0], "moduleIdentity"), parse(c.identity));
  }
}

TEST(RecoveryGroups, RequiredInputsOfEachStage) {
  // Stage "target" lists the retained target inputs, stage "source" the
  // manifests of the method's selected source input; the records are those
  // of the evidence builders, whatever they make of the inputs.
  store::PersistentOperation op = migration_operation(
      R"([{"recipe":"r1","method":"m2","details":{"stage":"target"}},
          {"recipe":"r1","method":"m2","details":{"stage":"source"}},
          {"recipe":"r1","details":{"stage":"source","recovery":{"requiredInputs":[{"file":"kept"}]}}},
          {"recipe":"r1","method":"m3","details":{"stage":"source","recovery":{"requiredInputs":[{"file":"kept"}]}}},
          {"recipe":"r1","method":"m1","details":{"stage":"source","recovery":{"requiredInputs":[{"file":"kept"}]}}}])");
  const json::Value target =
      parse(R"([{"file":"t.json","sha256":"aa","moduleIdentity":{"name":"Game.exe","sha256":"t1"},
      "closure":[{"file":"t.json","sha256":"aa"}]},{"file":"u.json","moduleIdentity":{"name":"dep.dll","sha256":"d1"}}])");
  const json::Value manifests = parse(R"([{"file":"s.json","sha256":"bb","closure":[]}])");
  json::Object inputs;
  inputs.set("target", target);
  inputs.set("source",
             parse(R"([{"recipeId":"r1","methodId":"m3","manifests":[{"file":"other.json"}]},
      {"recipeId":"r1","methodId":"m2","manifests":)" +
                   json::to_compact_string(manifests) + R"(},
      {"recipeId":"r1","methodId":"","manifests":[]}])"));
  op.data.as_object().set("analysisInputs", json::Value(std::move(inputs)));
  const json::Value report = report_of(op, recovery_mode());
  std::vector<json::Value> required;
  for (const json::Value& m : methods_of(report)) {
    for (const json::Value& g : groups_of(report)) {
      if (json::Value(json::Array{at(g, "id")}) == at(m, "groupIds"))
        required.push_back(at(g, "requiredInputs"));
    }
  }
  ASSERT_EQ(required.size(), 5u);
  EXPECT_EQ(required[0],
            build_required_inputs(target, "target", parse(R"({"name":"Game.exe","sha256":"t1"})")));
  EXPECT_EQ(required[1], build_required_inputs(manifests, "source", json::Value()));
  // A recipe-level entry selects the source input whose method id is empty.
  EXPECT_EQ(required[2], build_required_inputs(parse("[]"), "source", json::Value()));
  EXPECT_EQ(required[3],
            build_required_inputs(parse(R"([{"file":"other.json"}])"), "source", json::Value()));
  // No source input of the method: the stored recovery's inputs.
  EXPECT_EQ(required[4], parse(R"([{"file":"kept"}])"));
}

}  // namespace
}  // namespace kelbrin::recovery
