// `validate` runs the owner's own check after the catalog: a template edited
// so that it still matches its schema but breaks its owner's rules fails
// with the owner's code.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

struct Case {
  const char* name;
  const char* template_name;
  const char* member;  // a top-level member replaced by `value`
  const char* value;
  const char* code;  // the owner's error code
};

constexpr Case cases[] = {
    {"recording with a misplaced sequence", "runtime-recording", "events",
     R"([{"operation":"identity","request":{},"response":{"Ok":{"alive":true,"instance":"4242:0","pid":4242}},"sequence":1,"timestampMillis":"0"}])",
     "REPLAY_SEQUENCE"},
    {"snapshot whose coverage misses part of its scope", "runtime-snapshot", "coverage",
     R"([{"complete":true,"end":"0x1002","error":null,"start":"0x1000"}])", "SNAPSHOT_COVERAGE"},
    {"value scan with an unaligned candidate", "runtime-value-scan", "values",
     R"([{"address":"0x1001","dataHex":"2a000000"}])", "SCAN_STATE_INVALID"},
    {"analysis input with a blank product", "analysis-input", "identity",
     R"({"buildKey":"example@1","executableSha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","product":"   "})",
     "BUILD_IDENTITY_INVALID"},
    {"profile with a derived field on an unknown field", "runtime-profile", "fields",
     R"({"counter":{"root":{"rva":"0x1000"},"type":"u32"},"d":{"derive":{"field":"hp"}}})",
     "PROFILE_INVALID"},
    {"run recording embedding a bad recording", "run-recording", "memory",
     R"({"events":[{"operation":"identity","request":{},"response":{"Ok":{"alive":true,"instance":"4242:0","pid":4242}},"sequence":3,"timestampMillis":"0"}],"externalMarkers":true,"schema":"kelbrin.runtime-recording.v2"})",
     "REPLAY_SEQUENCE"},
    {"structured plan with a blank scope", "structured-plan", "scope", R"("   ")",
     "STRUCTURED_PLAN_INVALID"},
    {"record created after the last 64-bit millisecond", "record", "createdAt", "18446744073709551616",
     "JSON_INVALID"},
    {"operation updated after the last 64-bit millisecond", "operation", "updatedAt", "18446744073709551616",
     "JSON_INVALID"},
    {"locator whose step names a later step", "locator", "steps",
     R"([{"kind":"function","id":"f","input":"g"},{"kind":"bytes","id":"g","domain":{"kind":"executable"},"pattern":"90"}])",
     "STEP_DEPENDENCY_MISSING"},
    {"locator whose external method requires an empty analysisConfig", "locator", "steps",
     R"([{"kind":"external","id":"ida","method":{"tool":"ida","toolVersion":"9.0","analysisConfig":{}}}])",
     "LOCATOR_INVALID"},
    {"locator whose external method requires a text analysisConfig", "locator", "steps",
     R"([{"kind":"external","id":"ida","method":{"tool":"ida","analysisConfig":"default"}}])",
     "LOCATOR_INVALID"},
    {"function matches both truncated and complete", "function-matches", "truncated", "true",
     "MATCH_FORMAT_INVALID"},
    {"recovery report selecting a group it does not list", "recovery-report", "counts",
     R"({"selectedGroups":1,"selectedMethods":0,"totalGroups":1,"totalMethods":0})", "RECOVERY_REPORT_COUNTS_INVALID"},
    {"recovery report of a migration recorded by another engine", "recovery-report", "operation",
     R"({"engine":"2.0.0","fingerprint":"f","id":"op","kind":"migration","state":"needs-input","target":null})",
     "RECOVERY_ENGINE_MISMATCH"},
};

TEST(ValidateSemantics, OwnersChecksRunAfterTheCatalog) {
  Scratch scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult shown = scratch.run({"templates", "show", c.template_name, "--json"});
    ASSERT_EQ(shown.status, 0) << shown.out;
    auto document = json::parse_json(shown.out);
    ASSERT_TRUE(document && document->is_object()) << shown.out;
    // The template itself is valid.
    scratch.write("doc.json", json::to_pretty_string(*document));
    RunResult valid = scratch.run({"validate", "--input", "doc.json", "--json"});
    ASSERT_EQ(valid.status, 0) << valid.out;

    auto value = json::parse_json(c.value);
    ASSERT_TRUE(value) << c.value;
    document->as_object().set(c.member, std::move(*value));
    scratch.write("doc.json", json::to_pretty_string(*document));
    RunResult refused = scratch.run({"validate", "--input", "doc.json", "--json"});
    EXPECT_EQ(refused.status, 1) << refused.out;
    auto answer = json::parse_json(refused.out);
    ASSERT_TRUE(answer) << refused.out;
    const json::Value* error = answer->find("error");
    ASSERT_NE(error, nullptr) << refused.out;
    const json::Value* code = error->find("code");
    ASSERT_NE(code, nullptr) << refused.out;
    EXPECT_EQ(code->as_string(), c.code) << refused.out;
  }
}

}  // namespace
}  // namespace kelbrin::e2e
