// A stored migration operation built in the test: one archived recipe with
// three declared methods, target modules, and a remaining entry per kind of
// unfinished work (source, target, reader, dependency, condition, external
// request).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"
#include "recovery/recovery_report.h"
#include "schema/document_validation.h"
#include "store/operations.h"

namespace kelbrin::recovery::testing {

inline constexpr std::string_view operation_id = "migration-0123456789abcdef01234567";

inline json::Value parse(std::string_view text) {
  auto v = json::parse_json_text(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

/// Coverage of one source-verification step: requested [start, end) with one gap.
inline std::string coverage_step(unsigned start, unsigned end) {
  return R"({"rangeSource":"observed","truncated":false,"coverage":{"requestedDomain":[{"start":)" +
         std::to_string(start) + R"(,"end":)" + std::to_string(end) + R"(}],"gaps":[{"start":)" +
         std::to_string(start) + R"(,"end":)" + std::to_string(start + 16) +
         R"(}],"scopeComplete":true,"candidateValidationComplete":false}})";
}

inline const std::string recipes_json = R"([{
  "build":{"product":"game","buildKey":"b1"},
  "modules":[{"name":"game.exe","role":"executable","sha256":"s1"},{"name":"Engine.dll","role":"dependency","sha256":"s2"}],
  "recipe":{"id":"r1","methods":[
    {"id":"m1","moduleName":"ENGINE.DLL","inputManifests":["src.json"],
     "steps":[{"id":"a","kind":"bytes","domain":{"section":".text"}},{"id":"b","kind":"extract"}]},
    {"id":"m2","steps":[{"id":"a","kind":"bytes","domain":{"section":".text"}}]},
    {"id":"m3","steps":[{"id":"a","kind":"bytes","domain":{"section":".rdata"}}]}]}}])";

inline const std::string stage_entries_json =
    R"([
  {"recipe":"r1","method":"m1","details":{"stage":"source","code":"SOURCE_COVERAGE_INCOMPLETE",
    "targetAnalysisAttempted":false,"sourceInputs":["src.json"],
    "source":{"steps":[)" +
    coverage_step(4096, 8192) + R"(],"issues":[{"code":"SOURCE_COVERAGE_INCOMPLETE","step":"a"}]}}},
  {"recipe":"r1","method":"m2","details":{"stage":"target","code":"TARGET_METHOD_NO_MATCH",
    "targetAnalysisAttempted":true,"targetInputs":[{"file":"t.json"}],"nextAction":"inspect the target"}},
  {"recipe":"r1","code":"READER_INPUT_UNBOUND","details":{"stage":"reader",
    "readerReadiness":{"affectedFields":["health"],"unboundFields":[]}}},
  {"recipe":"r1","method":"m3","details":{"stage":"dependency","code":"DEPENDENCY_UNBOUND"}},
  {"recipe":"r1","code":"CONDITION_CHANGED"},
  {"recipe":"r1","method":"m3","details":{"stage":"target","code":"EXTERNAL_ANALYSIS_REQUIRED",
    "recovery":{"recipeId":"r1","methodId":"m3","stage":"target","sourceIdentity":{"buildKey":"b1"},
      "requiredInputs":[],"evidencePointer":"/data/requests/0","verificationQuestion":"Is the result exact?",
      "actions":[
        {"command":"resolutions import-result","argvTemplate":["resolutions","import-result","<result.json>"],"purpose":"import"},
        {"command":"resolutions resume","argv":["resolutions","resume",")" +
    std::string(operation_id) + R"("],"purpose":"resume"},
        {"command":"resolutions resume","argv":["resolutions","resume","other-operation"],"purpose":"other"},
        {"command":"resolutions status","argv":["resolutions","status",")" +
    std::string(operation_id) + R"(","--detail"],"purpose":"status"}]}}}
])";

/// A migration operation whose data holds `remaining` (JSON text, or empty
/// for none) and the engine `engine` (JSON text, or empty for none).
inline store::PersistentOperation migration_operation(const std::string& remaining,
                                                      const std::string& engine = R"("2.1.2")",
                                                      const std::string& kind = "migration") {
  std::string data = R"({"target":{"product":"game","buildKey":"b2"},"summary":{"remaining":6},
    "performance":{"wallMs":1.5},
    "modules":[{"name":"dep.dll","role":"dependency","sha256":"d1"},{"name":"Game.exe","role":"executable","sha256":"t1"}],
    "analysisInputs":{"source":[],"target":[]},"recipes":)" +
                     recipes_json;
  if (!engine.empty()) data += R"(,"engine":)" + engine;
  if (!remaining.empty()) data += R"(,"remaining":)" + remaining;
  data += "}";
  store::PersistentOperation op;
  op.schema = std::string(store::operation_schema);
  op.id = std::string(operation_id);
  op.kind = kind;
  op.fingerprint = "f00d";
  op.state = "needs-input";
  op.data = parse(data);
  op.updatedAt = 7;
  return op;
}

/// The report of `op`, checked against the catalog kind.
inline json::Value report_of(const store::PersistentOperation& op, const RecoveryModes& modes) {
  auto report = build_recovery_report(op, modes);
  EXPECT_TRUE(report) << (report ? "" : report.error().code + " " + report.error().message);
  if (!report) return json::Value();
  auto valid = schema::validate_document(*report, "recovery-report");
  EXPECT_TRUE(valid) << (valid ? "" : json::to_compact_string(valid.error().details));
  return *report;
}

/// The selection of a status command's flags and group option.
inline RecoveryModes modes(bool summary, bool recovery, bool detail,
                           std::optional<std::string> group = std::nullopt) {
  RecoveryModes m;
  m.summary = summary;
  m.recovery = recovery;
  m.detail = detail;
  m.group = std::move(group);
  return m;
}
inline RecoveryModes summary_mode() { return modes(true, false, false); }
inline RecoveryModes recovery_mode() { return modes(false, true, false); }
inline RecoveryModes detail_mode() { return modes(false, false, true); }
inline RecoveryModes group_mode(std::string group) {
  return modes(false, false, false, std::move(group));
}

inline const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value missing;
  const json::Value* found = v.find(key);
  EXPECT_NE(found, nullptr) << key;
  return found != nullptr ? *found : missing;
}

inline const json::Array& methods_of(const json::Value& report) {
  return at(report, "methods").as_array();
}
inline const json::Array& groups_of(const json::Value& report) {
  return at(report, "groups").as_array();
}

}  // namespace kelbrin::recovery::testing
