#include <gtest/gtest.h>

#include "recovery/recovery_report_fixture.h"

namespace kelbrin::recovery {
namespace {

using namespace testing;

TEST(RecoveryReport, WithoutAnyModeReturnsTheStoredOperationDocument) {
  const store::PersistentOperation op = migration_operation(stage_entries_json);
  auto result = build_recovery_report(op, RecoveryModes{});
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, store::operation_to_json(op));
  EXPECT_EQ(at(*result, "schema"), json::Value("kelbrin.operation.v2"));
}

TEST(RecoveryReport, ModesSelectGroupsMethodsAndExactRanges) {
  const store::PersistentOperation op = migration_operation(stage_entries_json);
  // The group of the first (source) entry, which has observed coverage.
  const json::Value full = report_of(op, recovery_mode());
  const std::string group =
      methods_of(full).front().find("groupIds")->as_array().front().as_string();
  std::size_t group_methods = 0;
  for (const json::Value& g : groups_of(full)) {
    if (at(g, "id") == json::Value(group)) group_methods = at(g, "methodCount").as_u64();
  }
  ASSERT_GE(group_methods, 1u);

  struct Case {
    const char* name;
    RecoveryModes modes;
    const char* mode;
    bool all_groups;
    bool exact_kept;
    std::size_t methods;  // selected methods
  };
  const Case cases[] = {
      {"summary", summary_mode(), "summary", true, false, 0},
      {"recovery", recovery_mode(), "recovery", true, false, 6},
      {"detail", detail_mode(), "detail", true, true, 6},
      {"summary and detail", modes(true, false, true), "detail", true, true, 6},
      {"group", group_mode(group), "group", false, false, group_methods},
      {"group and detail", modes(false, true, true, group), "group", false, true, group_methods},
      {"group and summary", modes(true, false, false, group), "group", false, false, group_methods},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value report = report_of(op, c.modes);
    EXPECT_EQ(at(report, "schema"), json::Value("kelbrin.recovery-report.v2"));
    EXPECT_EQ(at(report, "mode"), json::Value(c.mode));
    EXPECT_EQ(at(report, "home"), json::Value());
    EXPECT_EQ(at(report, "exactRangesIncluded"), json::Value(c.modes.detail));
    const json::Value& counts = at(report, "counts");
    EXPECT_EQ(at(counts, "totalMethods"), json::Value(6));
    EXPECT_EQ(at(counts, "totalGroups"), json::Value(groups_of(full).size()));
    EXPECT_EQ(at(counts, "selectedGroups"), json::Value(groups_of(report).size()));
    EXPECT_EQ(at(counts, "selectedMethods"), json::Value(c.methods));
    EXPECT_EQ(methods_of(report).size(), c.methods);
    EXPECT_EQ(groups_of(report).size(), c.all_groups ? groups_of(full).size() : 1u);
    for (const json::Value& g : groups_of(report)) {
      EXPECT_EQ(g.find("exactCoverage") != nullptr, c.exact_kept);
      if (!c.all_groups) {
        EXPECT_EQ(at(g, "id"), json::Value(group));
      }
    }
    for (const json::Value& m : methods_of(report)) {
      if (!c.all_groups) {
        EXPECT_EQ(at(m, "groupIds"), json::Value(json::Array{json::Value(group)}));
      }
    }
  }
}

TEST(RecoveryReport, TopLevelCopiesTheOperation) {
  const json::Value report = report_of(migration_operation(stage_entries_json), summary_mode());
  EXPECT_EQ(at(report, "operation"),
            parse(R"({"id":"migration-0123456789abcdef01234567","kind":"migration",
      "state":"needs-input","fingerprint":"f00d","engine":"2.1.2","target":{"product":"game","buildKey":"b2"}})"));
  EXPECT_EQ(at(report, "summary"), parse(R"({"remaining":6})"));
  EXPECT_EQ(at(report, "performance"), parse(R"({"wallMs":1.5})"));
  EXPECT_EQ(at(report, "nextAction").as_string().size(), 222u);
  // Group ids come out in ascending byte order.
  const json::Array& groups = groups_of(report);
  for (std::size_t i = 1; i < groups.size(); ++i) {
    EXPECT_LT(at(groups[i - 1], "id").as_string(), at(groups[i], "id").as_string());
  }
}

TEST(RecoveryReport, GroupThatNamesNoGroupIsRefused) {
  struct Case {
    std::string remaining;
    std::string group;
  };
  const Case cases[] = {
      {stage_entries_json, "recovery-group-000000000000000000000000"},
      {stage_entries_json, ""},
      {"", "recovery-group-000000000000000000000000"},
      {"[]", "anything"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    auto result =
        build_recovery_report(migration_operation(c.remaining), modes(false, false, true, c.group));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (Error{"RECOVERY_GROUP_UNKNOWN", c.group, json::Value()}));
  }
}

TEST(RecoveryReport, OperationWithoutRemainingEntriesHasEmptyLists) {
  for (const std::string remaining : {"", "{}", "[]"}) {
    SCOPED_TRACE(remaining);
    const json::Value report = report_of(migration_operation(remaining), detail_mode());
    EXPECT_EQ(
        at(report, "counts"),
        parse(R"({"totalGroups":0,"totalMethods":0,"selectedGroups":0,"selectedMethods":0})"));
    EXPECT_TRUE(groups_of(report).empty());
    EXPECT_TRUE(methods_of(report).empty());
  }
  // Data that is no object reads as having no members.
  store::PersistentOperation op = migration_operation("");
  op.data = json::Value("broken");
  const json::Value report = report_of(op, recovery_mode());
  EXPECT_EQ(at(at(report, "operation"), "engine"), json::Value());
  EXPECT_EQ(at(at(report, "engineChange"), "restartRequired"), json::Value(true));
}

TEST(RecoveryReport, EngineChangeAndRestartRewriting) {
  struct Case {
    const char* engine;  // JSON text; empty for none
    const char* kind;
    bool restart;
  };
  const Case cases[] = {
      {R"("2.1.2")", "migration", false},
      {R"("2.1.1")", "migration", true},
      {"212", "migration", true},
      {"null", "migration", true},
      {"", "migration", true},
      {R"("1.0.0")", "external-analysis", false},
  };
  const std::string op_id(operation_id);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.engine);
    const json::Value report =
        report_of(migration_operation(stage_entries_json, c.engine, c.kind), recovery_mode());
    const json::Value& change = at(report, "engineChange");
    EXPECT_EQ(at(change, "recordedEngine"), *c.engine ? parse(c.engine) : json::Value());
    EXPECT_EQ(at(change, "currentEngine"), json::Value("2.1.2"));
    EXPECT_EQ(at(change, "restartRequired"), json::Value(c.restart));
    EXPECT_EQ(
        at(change, "nextAction"),
        json::Value(c.restart
                        ? "Recorded diagnostics came from another engine; restart creates a linked "
                          "successor and revalidates them."
                        : "Recorded operation uses this engine version."));
    EXPECT_EQ(
        at(change, "actions"),
        c.restart
            ? parse(
                  R"([{"command":"resolutions restart","argv":["resolutions","restart",")" + op_id +
                  R"("],"purpose":"create a current-engine successor and recompute recorded diagnostics"}])")
            : parse("[]"));

    // The target method's fallback template and the external request's own
    // resume command become restarts; a resume of another operation stays.
    const json::Array& methods = methods_of(report);
    const std::string target_group = methods[1].find("groupIds")->as_array()[0].as_string();
    const std::string verb = c.restart ? "restart" : "resume";
    EXPECT_EQ(
        at(methods[1], "actions"),
        parse(
            R"([{"command":"resolutions status","argv":["resolutions","status",")" + op_id +
            R"(","--recovery","--group",")" + target_group +
            R"("],"purpose":"inspect the persisted diagnostic"},
                    {"command":"resolutions )" +
            verb + R"(","argvTemplate":["resolutions",")" + verb + R"(",")" + op_id +
            R"(","--target-manifest","<target-manifest.json>"],"purpose":"select exact target evidence"}])"));
    const std::string external_group = methods[5].find("groupIds")->as_array()[0].as_string();
    EXPECT_EQ(
        at(methods[5], "actions"),
        parse(
            R"([{"command":"resolutions import-result","argvTemplate":["resolutions","import-result","<result.json>"],"purpose":"import"},
                    {"command":"resolutions )" +
            verb + R"(","argv":["resolutions",")" + verb + R"(",")" + op_id +
            R"("],"purpose":"resume"},
                    {"command":"resolutions resume","argv":["resolutions","resume","other-operation"],"purpose":"other"},
                    {"command":"resolutions status","argv":["resolutions","status",")" +
            op_id + R"(","--detail","--recovery","--group",")" + external_group +
            R"("],"purpose":"status"}])"));
  }
}

TEST(RecoveryReport, UnlistedMethodsKeepTheirStoredCommands) {
  // In group mode only that group's methods are rewritten; the engine restart
  // action never gains a group.
  const store::PersistentOperation op = migration_operation(stage_entries_json, R"("2.0.0")");
  const json::Value full = report_of(op, recovery_mode());
  const std::string external_group =
      methods_of(full)[5].find("groupIds")->as_array()[0].as_string();
  const json::Value report = report_of(op, group_mode(external_group));
  ASSERT_EQ(methods_of(report).size(), 1u);
  EXPECT_EQ(at(methods_of(report)[0], "evidencePointer"), json::Value("/data/requests/0"));
  EXPECT_EQ(at(at(report, "engineChange"), "actions").as_array()[0].find("argv")->as_array().size(),
            3u);
  // The operation record itself is untouched by building reports.
  EXPECT_EQ(op.data, migration_operation(stage_entries_json, R"("2.0.0")").data);
}

}  // namespace
}  // namespace kelbrin::recovery
