// Function-match documents: the load's gates in order, the readers' forms
// and defaults, and the writer's fixed shape.
#include "analysis/matches/function_matches.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"

namespace kelbrin::analysis {
namespace {

json::Value parse(std::string_view text) {
  auto v = json::parse_json_text(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

const std::string hash_a(64, 'a');

std::string compact(const json::Value& v) {
  std::string out;
  json::write_compact(out, v);
  return out;
}

// A current document; `edit` changes it before use.
json::Value document(const std::function<void(json::Object&)>& edit = {}) {
  json::Value v = parse(R"({
    "schema": "kelbrin.function-matches.v2",
    "provenance": {
      "tool": "bindiff", "toolVersion": "8",
      "source": {"product": "game", "buildKey": "game@1", "executableSha256": ")" +
                        hash_a + R"("},
      "target": {"product": "game", "buildKey": "game@2", "executableSha256": ")" +
                        hash_a + R"("},
      "sourceImageBase": "0x140000000", "targetImageBase": "0x140000000"
    },
    "fileSha256": ")" + hash_a +
                        R"(",
    "identityAssessment": "caller-attested",
    "matches": [
      {"sourceRva": 4096, "targetRva": 8192, "algorithm": "bindiff:1", "score": 0.5,
       "category": null, "instructions": [{"sourceRva": 4100, "targetRva": 8196}]}
    ],
    "truncated": false, "complete": true, "rawResult": null
  })");
  if (edit) edit(v.as_object());
  return v;
}

json::Object& at(json::Object& o, std::string_view key) { return o.find(key)->as_object(); }
json::Object& first_match(json::Object& o) { return o.find("matches")->as_array()[0].as_object(); }

std::string code_of(const Result<FunctionMatches>& r) { return r ? "OK" : r.error().code; }

TEST(FunctionMatches, LoadRefusesInStageOrder) {
  struct Case {
    const char* what;
    json::Value doc;
    const char* code;
  };
  const Case cases[] = {
      {"older schema",
       document([](json::Object& o) { o.set("schema", "kelbrin.function-matches.v1"); }),
       "LEGACY_SCHEMA_REQUIRES_MIGRATION"},
      {"export schema",
       document([](json::Object& o) { o.set("schema", "kelbrin.ida-function-matches.v1"); }),
       "LEGACY_SCHEMA_REQUIRES_MIGRATION"},
      // The gate comes before the catalog: an otherwise broken document still gets it.
      {"schema a number", document([](json::Object& o) {
         o.set("schema", 2);
         o.set("extra", 1);
       }),
       "LEGACY_SCHEMA_REQUIRES_MIGRATION"},
      {"array", parse("[]"), "LEGACY_SCHEMA_REQUIRES_MIGRATION"},
      {"extra top member", document([](json::Object& o) { o.set("extra", 1); }),
       "SCHEMA_VALIDATION_FAILED"},
      {"extra request member",
       document([](json::Object& o) { at(o, "provenance").set("extra", 1); }),
       "SCHEMA_VALIDATION_FAILED"},
      {"extra instruction member", document([](json::Object& o) {
         first_match(o).find("instructions")->as_array()[0].as_object().set("extra", 1);
       }),
       "SCHEMA_VALIDATION_FAILED"},
      {"no rawResult", document([](json::Object& o) { o.erase("rawResult"); }),
       "SCHEMA_VALIDATION_FAILED"},
      {"score above 1", document([](json::Object& o) { first_match(o).set("score", 1.5); }),
       "SCHEMA_VALIDATION_FAILED"},
      {"rva beyond 32 bits",
       document([](json::Object& o) { first_match(o).set("sourceRva", 4294967296ull); }),
       "SCHEMA_VALIDATION_FAILED"},
      {"maxRows 0", document([](json::Object& o) { at(o, "provenance").set("maxRows", 0); }),
       "SCHEMA_VALIDATION_FAILED"},
      {"maxRows 100001",
       document([](json::Object& o) { at(o, "provenance").set("maxRows", 100001); }),
       "SCHEMA_VALIDATION_FAILED"},
      {"rva written as a fraction",
       document([](json::Object& o) { first_match(o).set("sourceRva", 4096.0); }), "JSON_INVALID"},
      {"blank source product",
       document([](json::Object& o) { at(at(o, "provenance"), "source").set("product", "   "); }),
       "BUILD_IDENTITY_INVALID"},
      {"blank target key",
       document([](json::Object& o) { at(at(o, "provenance"), "target").set("buildKey", " "); }),
       "BUILD_IDENTITY_INVALID"},
      {"truncated and complete", document([](json::Object& o) { o.set("truncated", true); }),
       "MATCH_FORMAT_INVALID"},
      {"neither truncated nor complete",
       document([](json::Object& o) { o.set("complete", false); }), "MATCH_FORMAT_INVALID"},
  };
  for (const Case& c : cases) {
    auto r = load_function_matches(c.doc);
    EXPECT_EQ(code_of(r), c.code) << c.what << (r ? "" : ": " + r.error().message);
  }
  auto legacy = load_function_matches(cases[0].doc);
  EXPECT_EQ(legacy.error().message,
            "expected kelbrin.function-matches.v2; run assets migrate --kind function-matches");
  EXPECT_NE(load_function_matches(cases[12].doc).error().message.find("u32"), std::string::npos)
      << load_function_matches(cases[12].doc).error().message;
}

TEST(FunctionMatches, LoadsDefaultsAndEdgeValues) {
  auto r = load_function_matches(document([](json::Object& o) {
    o.set("fileSha256", std::string(64, 'F'));
    o.set("identityAssessment", "export-declared");  // not compared with the tool
    first_match(o).set("score", 1);
    first_match(o).set("targetRva", 4294967295ull);
  }));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->provenance.max_rows, 100000u);
  EXPECT_TRUE(r->provenance.options.is_null());
  EXPECT_FALSE(r->provenance.source_module);
  EXPECT_EQ(r->matches[0].score, 1.0);
  EXPECT_EQ(r->matches[0].target_rva, 4294967295u);
  EXPECT_FALSE(r->matches[0].category);

  auto empty = load_function_matches(document([](json::Object& o) {
    o.set("matches", json::Value::array());
    o.set("truncated", true);
    o.set("complete", false);
  }));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->matches.empty());
  EXPECT_EQ(compact(*function_matches_to_value(*empty).as_object().find("matches")), "[]");
}

TEST(FunctionMatches, WrittenDocumentReadsBackEqualWithSortedKeys) {
  auto loaded = load_function_matches(document([](json::Object& o) {
    json::Object module;
    module.set("name", "Game.dll");
    module.set("sha256", hash_a);
    at(o, "provenance").set("sourceModule", module);
    at(o, "provenance").set("options", parse(R"({"k": [1, 2]})"));
    first_match(o).set("category", "same name");
  }));
  ASSERT_TRUE(loaded) << loaded.error().message;
  const json::Value written = function_matches_to_value(*loaded);
  auto again = load_function_matches(written);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *loaded);
  const json::Object& provenance = written.as_object().find("provenance")->as_object();
  ASSERT_NE(provenance.find("targetModule"), nullptr);
  EXPECT_TRUE(provenance.find("targetModule")->is_null());
  std::vector<std::string> keys;
  for (const auto& m : written.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"complete", "fileSha256", "identityAssessment", "matches",
                                      "provenance", "rawResult", "schema", "truncated"}));
  keys.clear();
  for (const auto& m : written.as_object().find("matches")->as_array()[0].as_object()) {
    keys.push_back(m.key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"algorithm", "category", "instructions", "score",
                                            "sourceRva", "targetRva"}));

  // A score that is not finite goes out as null.
  FunctionMatches odd = *loaded;
  odd.matches[0].score = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(function_matches_to_value(odd)
                  .as_object()
                  .find("matches")
                  ->as_array()[0]
                  .as_object()
                  .find("score")
                  ->is_null());
}

TEST(FunctionMatches, RequestReaderFormsAndFailures) {
  const std::string b =
      R"({"product": "g", "buildKey": "g@1", "executableSha256": ")" + hash_a + R"("})";
  const std::string six = R"("bindiff", "8", )" + b + ", " + b + R"(, "0x400000", "0x400000")";
  auto object = match_import_from_value(
      parse(R"({"tool": "bindiff", "toolVersion": "8", "source": )" + b + R"(, "target": )" + b +
            R"(, "sourceImageBase": "0x400000", "targetImageBase": "0x400000", "comment": 1})"));
  ASSERT_TRUE(object);
  EXPECT_EQ(object->max_rows, 100000u);
  auto array = match_import_from_value(parse("[" + six + "]"));
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, *object);
  auto kept = cli_match_import_from_value(
      parse("[" + six + R"(, null, {"name": "a.dll", "sha256": "x"}, {"k": [1, 2]}])"));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->source_module);
  EXPECT_EQ(kept->target_module, (ModuleIdentity{"a.dll", "x"}));
  EXPECT_EQ(kept->options, parse(R"({"k": [1, 2]})"));
  // Outside a document any size reads; the importer bounds it.
  auto zero = match_import_from_value(parse("[" + six + R"(, null, null, null, 0])"));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->max_rows, 0u);

  struct Failure {
    std::string text;
    std::string fragment;
  };
  const Failure failures[] = {
      {R"({"toolVersion": "8"})", "missing field `tool`"},
      {R"({"tool": "ida", "source": )" + b + "}", "missing field `toolVersion`"},
      {R"(["bindiff", "8", )" + b + ", " + b + R"(, "0x400000"])",
       "invalid length 5, expected struct MatchImport with 10 elements"},
      {"[" + six + ", null, null, null, 1, 2]", "invalid length 11, expected fewer elements"},
      {"[" + six + ", null, null, null, 1.5]", "floating point `1.5`"},
      {"[" + six + ", null, null, null, -1]", "invalid value: integer `-1`"},
      {"[" + six + R"(, null, null, null, "100"])", "expected usize"},
      {R"(["bindiff", "8", )" + b + ", " + b + R"(, 4194304, "0x400000"])", "expected a string"},
      {"[" + six + R"(, {"name": "a.dll"}])", "missing field `sha256`"},
  };
  for (const Failure& f : failures) {
    auto r = cli_match_import_from_value(parse(f.text));
    ASSERT_FALSE(r) << f.text;
    EXPECT_NE(json::error_from_json(r.error()).message.find(f.fragment), std::string::npos)
        << json::error_from_json(r.error()).message;
  }
  auto pair = instruction_match_list_from_value(parse("[[1, 2], {\"sourceRva\": 3}]"));
  ASSERT_FALSE(pair);
  EXPECT_NE(json::error_from_json(pair.error()).message.find("missing field `targetRva`"),
            std::string::npos);
  auto short_match = function_match_list_from_value(parse(R"([[1, 2, "a", null, null]])"));
  ASSERT_FALSE(short_match);
  EXPECT_NE(json::error_from_json(short_match.error())
                .message.find("struct FunctionMatch with 6 elements"),
            std::string::npos);
}

}  // namespace
}  // namespace kelbrin::analysis
