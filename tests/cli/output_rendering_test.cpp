#include "cli/output_rendering.h"

#include <gtest/gtest.h>

#include "cli/explanation_text.h"
#include "json/reader.h"
#include "schema/templates.h"

namespace kelbrin::cli {
namespace {

json::Value doc(std::string_view text) { return *json::parse_json(text); }

TEST(OutputRendering, TextRenderingsOfASuccess) {
  struct Case {
    std::string_view path;
    std::string_view result;
    std::string_view text;
  };
  const Case cases[] = {
      {"x", R"({"archived":false,"operationId":"op1","missingFiles":["a.exe",7]})",
       "Investigation saved; archive needs inputs. Operation: op1\nMissing: a.exe, unknown input"},
      {"x", R"({"archived":true})", "Recipe archived. Operation: "},
      {"x",
       R"({"archived":true,"operationId":"o","binaryVerification":{"state":"not-applicable"}})",
       "Recipe archived. Operation: o"},
      {"x", R"({"archived":true,"operationId":"o","binaryVerification":{"state":"draft"}})",
       "Recipe archived. Operation: o\nBinary rules: draft."},
      {"x", R"({"archived":true,"missingFiles":[]})", "Recipe archived. Operation: "},
      {"x",
       R"({"kind":"migration","id":"m1","data":{"completedMethods":3,"target":{"buildKey":"b2"},"remaining":[{"recipe":"r","method":"x","details":{"a":1}},5]}})",
       "3 methods resolved for b2. Operation: m1\nr / x: {\"a\":1}\n / : null"},
      {"x", R"({"kind":"migration"})", "null methods resolved for target. Operation: "},
      // A step's details read as lines: the code, then what to do, then each recovery command.
      {"x",
       R"({"kind":"migration","id":"m1","data":{"completedMethods":1,"remaining":[{"recipe":"r","method":"x","details":{"code":"EXTERNAL_ANALYSIS_REQUIRED","requestId":"external-1","nextAction":"answer\nit","recovery":{"actions":[{"argv":["resolutions","status","m1"]},{"argv":7}]}}},{"recipe":"r","method":"y","details":{"code":"DEPENDENCY_MISSING","message":"m"}}]}})",
       "1 methods resolved for target. Operation: m1\nr / x: EXTERNAL_ANALYSIS_REQUIRED\n  request: external-1\n"
       "  next: answer\\u000ait\n  run: kelbrin resolutions status m1\nr / y: DEPENDENCY_MISSING\n  message: m"},
      {"x", R"({"recipe":"r1","result":{"a":1}})", "r1 (saved recipe)\n{\n  \"a\": 1\n}"},
      {"x", R"({"recipe":"r1","build":{"buildKey":"b"},"kind":"migration"})", "r1 (b)\nnull"},
      {"x", R"({"recipe":5,"archived":"no"})", "{\n  \"archived\": \"no\",\n  \"recipe\": 5\n}"},
      {"x", "[]", "[]"},
      {"x", R"("text")", "\"text\""},
      // The validate answer names the schema of what it checked; it is no explanation.
      {"validate", R"({"schema":"kelbrin.read-explanation.v2","valid":true})",
       "{\n  \"schema\": \"kelbrin.read-explanation.v2\",\n  \"valid\": true\n}"},
  };
  for (const Case& c : cases) {
    auto text = render_success_text(c.path, doc(c.result));
    ASSERT_TRUE(text) << c.result;
    EXPECT_EQ(*text, c.text) << c.result;
  }
  EXPECT_FALSE(render_success_text("explain", doc(R"({"schema":"kelbrin.read-explanation.v2"})")));
}

TEST(OutputRendering, ExplanationTemplateReadsAsText) {
  Result<json::Value> report = schema::template_by_name("explanation-report");
  ASSERT_TRUE(report);
  Result<std::string> expected = render_explanation_text(*report);
  ASSERT_TRUE(expected) << expected.error().message;
  for (std::string_view path : {"templates show", "templates write", "explain"}) {
    Result<std::string> text = render_success_text(path, *report);
    ASSERT_TRUE(text) << path;
    EXPECT_EQ(*text, *expected) << path;
  }
}

TEST(OutputRendering, Failures) {
  Error plain = new_error("COMMAND_UNKNOWN", "recipes list");
  Error detailed = error_with_details(new_error("X", "m"), json::make_object({{"k", 1}}));
  EXPECT_EQ(render_failure_json(plain),
            R"({"error":{"code":"COMMAND_UNKNOWN","message":"recipes list"},"ok":false})");
  EXPECT_EQ(render_failure_text(plain), "COMMAND_UNKNOWN: recipes list");
  EXPECT_EQ(render_failure_text(detailed), "X: m\n{\n  \"k\": 1\n}");
  EXPECT_EQ(failure_exit_status(plain), 1);
  EXPECT_EQ(failure_exit_status(new_error("REGRESSION_CASES_MISSING", "m")), 2);
}

TEST(OutputRendering, ExitStatusOfASuccess) {
  struct Case {
    std::string_view path;
    std::string_view result;
    int status;
  };
  const Case cases[] = {
      {"recipes finalize", R"({"complete":true})", 0},
      {"recipes finalize", R"({"complete":false})", 1},
      {"recipes verify-location", R"({"complete":"true"})", 1},
      {"recipes verify-location", "[]", 1},
      {"recipes history", R"({"issues":[]})", 0},
      {"recipes history", R"({"issues":[1]})", 1},
      {"regressions run", R"({"report":{"summary":{"fail":0,"insufficientEvidence":3}}})", 2},
      {"regressions run", R"({"report":{"summary":{"fail":2,"insufficientEvidence":3}}})", 1},
      {"regressions run", R"({"summary":{"fail":1}})", 1},
      {"regressions run", R"({"summary":{"fail":-1,"insufficientEvidence":1.0}})", 0},
      {"regressions run", R"({"report":{},"summary":{"fail":1}})", 0},
      {"doctor", R"({"complete":false})", 0},
      // A capture stopped early is archived but is not a complete capture.
      {"builds capture", R"({"captureStopped":false,"uncapturedModules":[]})", 0},
      {"builds capture", R"({"captureStopped":true,"uncapturedModules":[]})", 1},
      {"analyze dump", R"({"captureStopped":false,"uncapturedModules":["Wow.exe"]})", 1},
      {"builds capture", R"({"archived":true,"capture":{"captureStopped":true},"error":{}})", 1},
      {"builds capture", R"({"archived":true,"capture":{"captureStopped":false,"uncapturedModules":[]}})", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(success_exit_status(c.path, doc(c.result)), c.status) << c.path << " " << c.result;
  }
}

TEST(OutputRendering, OutputMode) {
  CommandInvocation inv;
  inv.path = "explain";
  EXPECT_EQ(output_mode_of(inv), OutputMode::text);
  inv.options["format"] = {"json", "text"};
  EXPECT_EQ(output_mode_of(inv), OutputMode::text);
  inv.options["format"] = {"text", "json"};
  EXPECT_EQ(output_mode_of(inv), OutputMode::json);
  inv.options["format"] = {"JSON"};
  EXPECT_EQ(output_mode_of(inv), OutputMode::text);
  inv.path = "doctor";
  inv.options["format"] = {"json"};
  EXPECT_EQ(output_mode_of(inv), OutputMode::text);
  inv.flags.insert("json");
  EXPECT_EQ(output_mode_of(inv), OutputMode::json);
}

}  // namespace
}  // namespace kelbrin::cli
