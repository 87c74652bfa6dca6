// The text rendering of read explanations: the header, step blocks and
// missing lines, values as compact JSON, control characters escaped, and
// nothing rendered for a document that fails its check.
#include <gtest/gtest.h>

#include "cli/explanation_text.h"
#include "json/reader.h"
#include "schema/templates.h"

namespace kelbrin::cli {
namespace {

json::Value template_document() {
  Result<json::Value> doc = schema::template_by_name("explanation-report");
  EXPECT_TRUE(doc);
  return doc ? *doc : json::Value();
}

std::string rendered(const json::Value& doc) {
  Result<std::string> text = render_explanation_text(doc);
  EXPECT_TRUE(text) << text.error().code << ": " << text.error().message;
  return text ? *text : std::string();
}

void set(json::Value& object, std::string_view key, json::Value value) {
  object.as_object().set(std::string(key), std::move(value));
}

TEST(ExplanationText, HeaderStepsAndMissingLines) {
  json::Value doc = template_document();
  set(*doc.find("result"), "value", *json::parse_json(R"({"b":[1,"x"],"a":"q\"t"})"));
  json::Value& missing = doc.find("missing")->as_array()[0];
  set(missing, "nextAction", json::Value(""));
  EXPECT_EQ(rendered(doc),
            "health：{\"a\":\"q\\\"t\",\"b\":[1,\"x\"]}（recorded-output，partial）\n"
            "范围：recorded-execution；解释=partial；业务语义未证明\n"
            "missing-execution execution [missing]\n"
            "  input=null\n"
            "  output=null\n"
            "  dependsOn=[] evidenceRefs=[] checks=[]\n"
            "缺项 INPUT_REQUIRED：Template contains no observed execution facts.；\n");

  json::Value bare = template_document();
  bare.find("steps")->as_array().clear();
  bare.find("missing")->as_array().clear();
  set(*bare.find("result"), "value", json::Value("text"));
  EXPECT_EQ(rendered(bare),
            "health：\"text\"（recorded-output，partial）\n"
            "范围：recorded-execution；解释=partial；业务语义未证明\n");
}

TEST(ExplanationText, ControlCharactersCannotBreakLines) {
  json::Value doc = template_document();
  json::Value& missing = doc.find("missing")->as_array()[0];
  set(missing, "reason", json::Value("line\nbreak\x1b[31m\x7f"));
  set(missing, "code", json::Value("C\rODE"));
  set(*doc.find("subject"), "field", json::Value("f\tx"));
  set(doc.find("steps")->as_array()[0], "field", json::Value("f\tx"));
  set(doc.find("steps")->as_array()[0], "kind", json::Value("k\xc2\x9b" "x"));
  const std::string text = rendered(doc);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
  EXPECT_NE(text.find("f\\u0009x："), std::string::npos) << text;
  EXPECT_NE(text.find("missing-execution k\\u009bx [missing]"), std::string::npos) << text;
  EXPECT_NE(text.find("缺项 C\\u000dODE：line\\u000abreak\\u001b[31m\\u007f；"), std::string::npos) << text;
  EXPECT_EQ(escape_control_characters("é ok 中"), "é ok 中");
}

TEST(ExplanationText, AnInvalidDocumentRendersNothing) {
  json::Value doc = template_document();
  doc.find("steps")->as_array().push_back(doc.find("steps")->as_array()[0]);
  Result<std::string> text = render_explanation_text(doc);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, "EXPLANATION_STEP_INVALID");
}

}  // namespace
}  // namespace kelbrin::cli
