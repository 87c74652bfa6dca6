#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "regressions/expectation_pointer.h"
#include "regressions/regression_case.h"
#include "regressions/regression_documents.h"
#include "schema/templates.h"
#include "store/store_test_support.h"

namespace kelbrin::regressions {
namespace {

using store::testing::parse;

const std::string sha_a(64, 'a');
const std::string sha_b(64, 'b');

json::Value base_case() {
  return parse(R"({"schema":"kelbrin.recipe-regression-case.v2","id":"c1","recipeId":"r",
    "scenario":{"label":"l","origin":"synthetic"},"recording":{"file":"rec.json"},
    "expectations":[{"pointer":"/result/fields/counter","type":"u32","value":42}]})");
}

std::string pointer_of(const Error& e) {
  const json::Value* p = e.details.find("instancePointer");
  return p != nullptr && p->is_string() ? p->as_string() : "";
}

TEST(ExpectationPointer, Splitting) {
  struct Case {
    const char* pointer;
    std::vector<std::string> tokens;
    bool valid;
  };
  const Case cases[] = {
      {"", {}, true},           {"/", {""}, true},           {"/a//b", {"a", "", "b"}, true},
      {"/a/", {"a", ""}, true}, {"/a~1b", {"a/b"}, true},    {"/a~01", {"a~1"}, true},
      {"/~0~1", {"~/"}, true},  {"/a~", {}, false},          {"/a~2", {}, false},
      {"a", {}, false},
  };
  for (const Case& c : cases) {
    auto tokens = parse_expectation_pointer(c.pointer);
    ASSERT_EQ(tokens.has_value(), c.valid) << c.pointer;
    if (c.valid) {
      EXPECT_EQ(*tokens, c.tokens) << c.pointer;
    } else {
      EXPECT_EQ(tokens.error().code, "REGRESSION_POINTER_INVALID");
      EXPECT_EQ(pointer_of(tokens.error()), "/expectations/pointer");
    }
  }
}

TEST(ExpectationPointer, LookupAndIndeterminateMarks) {
  const json::Value envelope = parse(R"({"result":{"fields":{"hp":5,"list":[1,2],"obj":{"indeterminate":true}},
      "indeterminate":{"hp":false}}})");
  auto tokens = [](const char* p) { return *parse_expectation_pointer(p); };
  EXPECT_TRUE(field_marked_indeterminate(envelope, tokens("/result/fields/hp")));
  EXPECT_FALSE(field_marked_indeterminate(envelope, tokens("/result/fields/list")));
  EXPECT_FALSE(field_marked_indeterminate(envelope, tokens("/result/fields/obj")));
  EXPECT_FALSE(field_marked_indeterminate(envelope, tokens("")));
  EXPECT_EQ(lookup_json_pointer(envelope, tokens("/result/fields/list/1")), &envelope.find("result")->find("fields")->find("list")->as_array()[1]);
  EXPECT_EQ(lookup_json_pointer(envelope, tokens("/result/fields/list/01")), nullptr);
  EXPECT_EQ(lookup_json_pointer(envelope, tokens("")), &envelope);
  for (const char* mark : {"true", "[]", "1", R"("x")"}) {
    const json::Value marked = parse(std::string(R"({"result":{"indeterminate":)") + mark + R"(,"fields":{"a":1}}})");
    EXPECT_TRUE(field_marked_indeterminate(marked, tokens("/result/fields/a"))) << mark;
  }
  for (const char* mark : {"false", "null"}) {
    const json::Value marked = parse(std::string(R"({"result":{"indeterminate":)") + mark + R"(,"fields":{"a":1}}})");
    EXPECT_FALSE(field_marked_indeterminate(marked, tokens("/result/fields/a"))) << mark;
  }
  // Array steps of the walk accept "+" and leading zeros.
  const json::Value in_list = parse(R"({"l":[{"indeterminate":1,"v":2}]})");
  EXPECT_TRUE(field_marked_indeterminate(in_list, tokens("/l/+00/v")));
}

TEST(RegressionCaseDocument, ReaderAndWriter) {
  auto read = regression_case_from_json(base_case());
  ASSERT_TRUE(read) << read.error().message;
  const json::Value written = regression_case_to_json(*read);
  EXPECT_EQ(json::to_compact_string(written),
            R"({"assets":[],"build":null,"evidence":null,"expectations":[{"pointer":"/result/fields/counter","type":"u32","value":42}],"fields":[],"id":"c1","modules":[],"parameters":{},"recipeId":"r","recipeRevision":null,"recording":{"file":"rec.json"},"scenario":{"label":"l","origin":"synthetic"},"schema":"kelbrin.recipe-regression-case.v2"})");
  EXPECT_EQ(*regression_case_from_json(written), *read);

  struct Refused {
    const char* document;
    const char* message;
  };
  const Refused refused[] = {
      {"{}", "missing field `schema`"},
      {R"({"zzz":1})", "unknown field `zzz`"},
      {R"({"assets":5,"zzz":1})", "invalid type"},
      {R"({"modules":null})", "invalid type"},
      {"[]", "invalid length 0, expected struct RegressionCase with 13 elements"},
  };
  for (const Refused& r : refused) {
    auto failed = regression_case_from_json(parse(r.document));
    ASSERT_FALSE(failed) << r.document;
    EXPECT_EQ(failed.error().code, "JSON_INVALID");
    EXPECT_NE(failed.error().message.find(r.message), std::string::npos) << failed.error().message;
  }
}

TEST(RegressionCaseDocument, SemanticChecksInOrder) {
  struct Case {
    const char* name;
    const char* member;
    std::string value;
    const char* code;  // nullptr: valid
    const char* pointer;
  };
  const std::string recording_asset = R"({"asset":{"sha256":")" + sha_a + R"(","bytes":3,"kind":"recording"}})";
  const Case cases[] = {
      {"duplicate pointer", "expectations",
       R"([{"pointer":"/result/fields/counter","type":"u32","value":1},{"pointer":"/result/fields/counter","type":"u32","value":2}])",
       "REGRESSION_POINTER_DUPLICATE", "/expectations/1/pointer"},
      {"escape and slash differ", "expectations",
       R"([{"pointer":"/a~1b","type":"u32","value":1},{"pointer":"/a/b","type":"u32","value":2}])", nullptr, ""},
      {"two empty pointers", "expectations",
       R"([{"pointer":"","type":"json","value":1},{"pointer":"","type":"json","value":2}])",
       "REGRESSION_POINTER_DUPLICATE", "/expectations/1/pointer"},
      {"u32 too wide", "expectations", R"([{"pointer":"/x","type":"u32","value":4294967296}])",
       "REGRESSION_VALUE_TYPE", "/expectations/0/value"},
      {"no expectations", "expectations", "[]", "SCHEMA_VALIDATION_FAILED", nullptr},
      {"recording outside the closure", "recording", recording_asset, "REGRESSION_CLOSURE_MISSING",
       "/recording/asset"},
      {"bad build", "build", R"({"product":" ","buildKey":"k","executableSha256":")" + sha_a + R"("})",
       "BUILD_IDENTITY_INVALID", nullptr},
  };
  for (const Case& c : cases) {
    json::Value document = base_case();
    document.as_object().set(c.member, parse(c.value));
    auto checked = validate_regression_case(document);
    if (c.code == nullptr) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().code, c.code) << c.name;
    if (c.pointer != nullptr) {
      EXPECT_EQ(pointer_of(checked.error()), c.pointer) << c.name;
    }
  }

  // The recording is in the closure by digest alone; a duplicate reported before the closure.
  json::Value document = base_case();
  document.as_object().set("recording", parse(recording_asset));
  document.as_object().set("assets", parse(R"([{"sha256":")" + sha_a + R"(","bytes":9,"kind":"evidence"}])"));
  EXPECT_TRUE(validate_regression_case(document));
  document.as_object().set("assets", json::Value(json::Array{}));
  document.as_object().set("expectations", parse(R"([{"pointer":"/a","type":"u8","value":1},{"pointer":"/a","type":"u8","value":1}])"));
  EXPECT_EQ(validate_regression_case(document).error().code, "REGRESSION_POINTER_DUPLICATE");

  json::Array many;
  for (int i = 0; i < 4097; ++i) many.push_back(parse(R"({"pointer":"/p)" + std::to_string(i) + R"(","type":"u8","value":1})"));
  document = base_case();
  document.as_object().set("expectations", json::Value(many));
  EXPECT_EQ(validate_regression_case(document).error().code, "SCHEMA_VALIDATION_FAILED");
  many.pop_back();
  document.as_object().set("expectations", json::Value(many));
  EXPECT_TRUE(validate_regression_case(document));
}

json::Value template_document(std::string_view name) {
  for (const json::Value& t : schema::template_catalog()) {
    if (*t.find("name") == json::Value(name)) return *t.find("document");
  }
  ADD_FAILURE() << name;
  return {};
}

TEST(RegressionReportDocument, RecountsAndRefusals) {
  const json::Value report = template_document("regression-report");
  ASSERT_TRUE(validate_regression_report(report));

  auto with = [&](const std::function<void(json::Value&)>& edit) {
    json::Value r = report;
    edit(r);
    return validate_regression_report(r);
  };
  auto case0 = [](json::Value& r) -> json::Value& { return r.find("cases")->as_array()[0]; };
  auto field0 = [&](json::Value& r) -> json::Value& { return case0(r).find("fields")->as_array()[0]; };

  // A pass without a completed reexecution is refused.
  auto pass_without_run = with([&](json::Value& r) {
    field0(r).as_object().set("status", json::Value("pass"));
    case0(r).as_object().set("status", json::Value("pass"));
  });
  EXPECT_EQ(pass_without_run.error().code, "REGRESSION_REPORT_INVALID");
  EXPECT_EQ(pointer_of(pass_without_run.error()), "/cases/0/fields/0");

  auto complete = [&](json::Value& r, const char* actual) {
    field0(r).as_object().set("status", json::Value("pass"));
    field0(r).as_object().set("actual", parse(actual));
    case0(r).as_object().set("status", json::Value("pass"));
    case0(r).as_object().set("execution", parse(R"({"reexecuted":true,"complete":true,"error":null})"));
    r.as_object().set("summary", parse(R"({"caseCount":1,"fail":0,"insufficientEvidence":0,"pass":1})"));
  };
  EXPECT_TRUE(with([&](json::Value& r) { complete(r, "42"); }));
  EXPECT_EQ(pointer_of(with([&](json::Value& r) { complete(r, "43"); }).error()), "/cases/0/fields/0");
  auto null_actual = with([&](json::Value& r) { complete(r, "null"); });
  EXPECT_EQ(null_actual.error().code, "REGRESSION_VALUE_TYPE");
  EXPECT_TRUE(null_actual.error().details.is_null());

  // A failing field is never typed; the case and summary must agree with it.
  EXPECT_TRUE(with([&](json::Value& r) {
    field0(r).as_object().set("status", json::Value("fail"));
    field0(r).as_object().set("expected", json::Value("not a number"));
    case0(r).as_object().set("status", json::Value("fail"));
    r.as_object().set("summary", parse(R"({"caseCount":1,"fail":1,"insufficientEvidence":0,"pass":0})"));
  }));
  EXPECT_EQ(pointer_of(with([&](json::Value& r) { case0(r).as_object().set("status", json::Value("pass")); }).error()),
            "/cases/0/status");
  EXPECT_EQ(pointer_of(with([&](json::Value& r) {
              r.as_object().set("summary", parse(R"({"caseCount":1,"fail":0,"insufficientEvidence":0,"pass":1})"));
            }).error()),
            "/summary");
  EXPECT_EQ(with([&](json::Value& r) {
              r.as_object().set("summary",
                                parse(R"({"caseCount":1,"fail":0,"insufficientEvidence":1,"pass":0,"x":0})"));
            }).error().code,
            "SCHEMA_VALIDATION_FAILED");
  EXPECT_EQ(pointer_of(with([&](json::Value& r) {
              json::Value field = field0(r);
              case0(r).find("fields")->as_array().push_back(field);
            }).error()),
            "/cases/0/fields/1/pointer");
  EXPECT_EQ(pointer_of(with([&](json::Value& r) {
              json::Value c = case0(r);
              r.find("cases")->as_array().push_back(c);
            }).error()),
            "/cases/1/caseRef");
}

TEST(RegressionReaderDocument, TemplateDigestAndRecipeRules) {
  json::Value reader = template_document("regression-reader");
  ASSERT_TRUE(validate_regression_reader(reader));
  const json::Value& recipe = *reader.find("recipe");
  EXPECT_EQ(reader_digest(*recipe.find("reader"), *recipe.find("checks"), {}), reader.find("readerSha256")->as_string());
  reader.find("recipe")->as_object().set("id", json::Value(" "));
  auto refused = validate_regression_reader(reader);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().code, "SCHEMA_VALIDATION_FAILED");
}

}  // namespace
}  // namespace kelbrin::regressions
