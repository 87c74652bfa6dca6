// An external result against its request: the catalog's example request
// and result answer each other, and each mutation below breaks exactly one
// rule. Also the competition domains over a small section table and the
// exact signed integers the checks compare.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analysis/locator/locator_method.h"
#include "json/reader.h"
#include "json/writer.h"
#include "json_test_values.h"
#include "migration/external_domains.h"
#include "migration/external_request_document.h"
#include "migration/external_result_check.h"
#include "schema/templates.h"

namespace kelbrin::migration {
namespace {

using testing::parse;

json::Value example(std::string_view kind) {
  auto t = schema::template_by_name(kind);
  EXPECT_TRUE(t);
  return t ? *t : json::Value();
}

json::Value& at(json::Value& v, std::string_view key) { return *v.find(key); }
void put(json::Value& v, std::string_view key, json::Value member) { v.as_object().set(std::string(key), std::move(member)); }

// The typed value of the result, also as the target proof's one match, and
// its kind as the source proof's value and match.
void set_value(json::Value& result, const json::Value& value) {
  put(result, "value", value);
  at(at(result, "proof"), "matches").as_array().at(0) = value;
  json::Value& source = at(result, "sourceProof");
  json::Value source_value = value;
  put(source_value, "value", at(at(source, "value"), "value"));
  put(source, "value", source_value);
  at(source, "matches").as_array().at(0) = source_value;
}

json::Value typed(std::string_view kind, int width, bool is_signed, std::string_view value) {
  return json::make_object({{"kind", json::Value(kind)},
                            {"width", json::Value(width)},
                            {"signed", json::Value(is_signed)},
                            {"value", json::Value(value)}});
}

struct Pair {
  json::Value result = example("external-result");
  json::Value request = example("external-request");
};

using Mutation = std::function<void(Pair&)>;

struct Case {
  std::string name;
  Mutation mutate;
  std::string code;     // empty: passes
  std::string message;  // empty: not compared
};

TEST(ExternalResultCheck, ExampleResultAnswersExampleRequest) {
  Pair p;
  ASSERT_TRUE(check_external_result(p.result, p.request));
  EXPECT_TRUE(external_result_complete(p.result));
}

TEST(ExternalResultCheck, EachBrokenRuleIsNamed) {
  const std::string provenance = "nonempty analysisConfig/evidence and explicit databaseChanges array required";
  const std::string examined = "examined ranges exceed declared competition domain";
  const std::string false_complete =
      "complete proof requires all competition bytes, no gaps/truncation and exactly one typed output";
  const std::string domain = "proof must enumerate the exact retained module competition domain";
  auto proof_member = [](std::string proof, std::string key, std::string text) -> Mutation {
    return [=](Pair& p) { put(at(p.result, proof), key, parse(text)); };
  };
  auto contract = [](std::string kind, int width, bool is_signed) {
    return json::make_object(
        {{"kind", json::Value(kind)}, {"width", json::Value(width)}, {"signed", json::Value(is_signed)}});
  };
  // The contract alone: the images' extents are checked below.
  auto output = [&](json::Value out, json::Value value) -> Mutation {
    return [=](Pair& p) {
      p.request.as_object().erase("targetImage");
      p.request.as_object().erase("sourceImage");
      put(p.request, "output", out);
      set_value(p.result, value);
    };
  };
  auto captured = [](std::string source_value) -> Mutation {
    return [=](Pair& p) {
      put(at(p.request, "method"), "source", json::make_object({{"value", json::Value(source_value)}}));
    };
  };

  std::vector<Case> cases = {
      {"requestId absent fails the catalog first", [](Pair& p) { p.result.as_object().erase("requestId"); },
       "SCHEMA_VALIDATION_FAILED", ""},
      {"requestId", [](Pair& p) { put(p.result, "requestId", json::Value("external-b")); },
       "EXTERNAL_IDENTITY_MISMATCH", "external result requestId differs from request"},
      {"fingerprint", [](Pair& p) { put(p.result, "fingerprint", json::Value(std::string(64, 'A'))); },
       "EXTERNAL_IDENTITY_MISMATCH", "external result fingerprint differs from request"},
      {"source", [](Pair& p) { put(at(p.result, "source"), "buildKey", json::Value("example@3")); },
       "EXTERNAL_IDENTITY_MISMATCH", "external result source differs from request"},
      {"target", [](Pair& p) { put(at(p.result, "target"), "product", json::Value("WOW")); },
       "EXTERNAL_IDENTITY_MISMATCH", "external result target differs from request"},
      {"sourceModules", [](Pair& p) { put(at(p.result, "sourceModules").as_array()[0], "bytes", json::Value(1)); },
       "EXTERNAL_IDENTITY_MISMATCH", "external result sourceModules differs from request"},
      {"modules", [](Pair& p) { put(p.result, "modules", json::Value(json::Array())); },
       "EXTERNAL_IDENTITY_MISMATCH", "external result modules differs from request"},
      {"request lacks a key the result has", [](Pair& p) { p.request.as_object().erase("modules"); },
       "EXTERNAL_IDENTITY_MISMATCH", "external result modules differs from request"},
      {"blank tool", [](Pair& p) { put(p.result, "tool", json::Value("   ")); }, "EXTERNAL_PROVENANCE_MISSING",
       "tool"},
      {"blank toolVersion", [](Pair& p) { put(p.result, "toolVersion", json::Value("\t\n")); },
       "EXTERNAL_PROVENANCE_MISSING", "toolVersion"},
      {"blank evidence", [](Pair& p) { put(p.result, "evidence", json::Value(" ")); },
       "EXTERNAL_PROVENANCE_MISSING", provenance},
      {"empty databaseChanges passes", [](Pair& p) { put(p.result, "databaseChanges", json::Value(json::Array())); },
       "", ""},
      {"evidence as a list passes", [](Pair& p) { put(p.result, "evidence", parse(R"(["seen"])")); }, "", ""},
      {"required tool differs in case", [](Pair& p) {
         put(p.request, "analysisRequirements", parse(R"([{"tool":"Example-tool"}])"));
       }, "EXTERNAL_ANALYSIS_CONFIG_MISMATCH", "tool"},
      {"required config differs", [](Pair& p) {
         put(p.request, "analysisRequirements", parse(R"([{"tool":"example-tool","analysisConfig":{"mode":"x"}}])"));
       }, "EXTERNAL_ANALYSIS_CONFIG_MISMATCH", "analysisConfig"},
      {"null requirement imposes nothing",
       [](Pair& p) { put(p.request, "analysisRequirements", parse(R"([{"tool":null},"free text"])")); }, "", ""},
      {"target proof of another module", proof_member("proof", "moduleIdentity", R"({"name":"x.dll","sha256":")" +
                                                                                      std::string(64, 'a') + R"("})"),
       "EXTERNAL_COMPETITION_DOMAIN_MISMATCH", domain},
      {"source proof domain in another order", [](Pair& p) {
         const json::Value two = parse(R"([{"start":8192,"end":9000},{"start":4096,"end":8192}])");
         put(p.request, "sourceCompetitionDomain", parse(R"([{"start":4096,"end":8192},{"start":8192,"end":9000}])"));
         put(at(p.result, "sourceProof"), "requestedDomain", two);
       }, "EXTERNAL_COMPETITION_DOMAIN_MISMATCH", domain},
      {"domain outside the RVA space", [](Pair& p) {
         const json::Value huge = parse(R"([{"start":0,"end":4294967296}])");
         put(p.request, "competitionDomain", huge);
         put(at(p.result, "proof"), "requestedDomain", huge);
       }, "JSON_INVALID", ""},
      {"examined range leaves the domain", proof_member("proof", "examined", R"([{"start":4096,"end":8193}])"),
       "EXTERNAL_PROOF_INVALID", examined},
      {"empty examined range", proof_member("sourceProof", "examined", R"([{"start":5000,"end":5000}])"),
       "EXTERNAL_PROOF_INVALID", examined},
      {"examined range spans a hole", [](Pair& p) {
         const json::Value holed = parse(R"([{"start":4096,"end":5000},{"start":6000,"end":8192}])");
         put(p.request, "competitionDomain", holed);
         put(at(p.result, "proof"), "requestedDomain", holed);
         put(at(p.result, "proof"), "examined", parse(R"([{"start":4096,"end":8192}])"));
       }, "EXTERNAL_PROOF_INVALID", examined},
      {"one examined range inside each part of a holed domain", [](Pair& p) {
         const json::Value holed = parse(R"([{"start":4096,"end":5000},{"start":6000,"end":8192}])");
         put(p.request, "competitionDomain", holed);
         put(at(p.result, "proof"), "requestedDomain", holed);
         put(at(p.result, "proof"), "examined", holed);
       }, "", ""},
      {"complete with two matches", [](Pair& p) {
         at(at(p.result, "proof"), "matches").as_array().push_back(typed("module_rva", 32, false, "0x2000"));
       }, "EXTERNAL_PROOF_FALSE_COMPLETE", false_complete},
      {"two matches without a complete claim", [](Pair& p) {
         at(at(p.result, "proof"), "matches").as_array().push_back(typed("module_rva", 32, false, "0x2000"));
         put(at(p.result, "proof"), "complete", json::Value(false));
       }, "", ""},
      {"complete with an unexamined byte", proof_member("proof", "examined", R"([{"start":4096,"end":8191}])"),
       "EXTERNAL_PROOF_FALSE_COMPLETE", false_complete},
      {"complete but truncated", proof_member("sourceProof", "truncated", "true"), "EXTERNAL_PROOF_FALSE_COMPLETE",
       false_complete},
      {"complete with reported gaps", proof_member("proof", "gaps", R"([{"start":4096,"end":4097}])"),
       "EXTERNAL_PROOF_FALSE_COMPLETE", false_complete},
      {"complete source proof without its value", [](Pair& p) { at(p.result, "sourceProof").as_object().erase("value"); },
       "EXTERNAL_PROOF_FALSE_COMPLETE", false_complete},
      {"captured value in another base", captured("4096"), "", ""},
      {"captured value negated", captured("-0x1000"), "SOURCE_METHOD_CHANGED",
       "external source proof does not reproduce full captured method value"},
      {"incomplete source proof skips the captured value", [](Pair& p) {
         put(at(p.result, "sourceProof"), "complete", json::Value(false));
         put(at(p.request, "method"), "source", json::make_object({{"value", json::Value("7")}}));
       }, "", ""},
      {"camel-case kind", output(contract("pointer_slot", 32, false), typed("pointerSlot", 32, false, "1")), "", ""},
      {"other kind", output(contract("constant", 32, false), typed("module_rva", 32, false, "1")),
       "EXTERNAL_OUTPUT_MISMATCH", "result type differs from method contract"},
      {"other width", output(contract("module_rva", 64, false), typed("module_rva", 32, false, "1")),
       "EXTERNAL_OUTPUT_MISMATCH", "result type differs from method contract"},
      {"signed 8-bit low end", output(contract("constant", 8, true), typed("constant", 8, true, "-128")), "", ""},
      {"signed 8-bit high end", output(contract("constant", 8, true), typed("constant", 8, true, "0x7f")), "", ""},
      {"signed 8-bit below", output(contract("constant", 8, true), typed("constant", 8, true, "-129")),
       "OUTPUT_OVERFLOW", "signed output outside contract"},
      {"signed 8-bit above", output(contract("constant", 8, true), typed("constant", 8, true, "128")),
       "OUTPUT_OVERFLOW", "signed output outside contract"},
      {"signed 64-bit low end", output(contract("constant", 64, true),
                                       typed("constant", 64, true, "-9223372036854775808")), "", ""},
      {"signed 64-bit below", output(contract("constant", 64, true),
                                     typed("constant", 64, true, "-9223372036854775809")),
       "OUTPUT_OVERFLOW", "signed output outside contract"},
      {"unsigned 8-bit above", output(contract("constant", 8, false), typed("constant", 8, false, "256")),
       "OUTPUT_OVERFLOW", "unsigned output outside contract"},
      {"unsigned negative", output(contract("constant", 8, false), typed("constant", 8, false, "-1")),
       "INTEGER_INVALID", "invalid unsigned integer: -1"},
      {"64-bit RVA at the top", output(contract("module_rva", 64, false), typed("module_rva", 64, false, "4294967295")),
       "", ""},
      {"64-bit RVA past u32", output(contract("module_rva", 64, false), typed("module_rva", 64, false, "0x100000000")),
       "RVA_OVERFLOW", "module RVA exceeds u32"},
      {"64-bit pointer slot past u32",
       output(contract("pointer_slot", 64, false), typed("pointerSlot", 64, false, "0x100000000")), "RVA_OVERFLOW",
       "module RVA exceeds u32"},
      {"32-bit RVA past u32 overflows its width first",
       output(contract("module_rva", 32, false), typed("module_rva", 32, false, "0x100000000")), "OUTPUT_OVERFLOW",
       "unsigned output outside contract"},
      {"64-bit constant past u32", output(contract("constant", 64, false),
                                          typed("constant", 64, false, "18446744073709551615")), "", ""},
  };
  for (Case& c : cases) {
    Pair p;
    c.mutate(p);
    auto checked = check_external_result(p.result, p.request);
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << checked.error().code << " " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().code, c.code) << c.name << ": " << checked.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(checked.error().message, c.message) << c.name;
      // A requirement the result misses names both values (below).
      if (c.code != "EXTERNAL_ANALYSIS_CONFIG_MISMATCH") {
        EXPECT_TRUE(checked.error().details.is_null()) << c.name;
      }
    }
  }
}

TEST(ExternalResultCheck, AMissedRequirementNamesBothValuesAndWhatToDo) {
  Pair p;
  put(p.request, "analysisRequirements", parse(R"([{"tool":"example-tool","toolVersion":"9.9"}])"));
  auto checked = check_external_result(p.result, p.request);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, "EXTERNAL_ANALYSIS_CONFIG_MISMATCH");
  EXPECT_EQ(checked.error().message, "toolVersion");
  const json::Value& details = checked.error().details;
  ASSERT_TRUE(details.is_object()) << json::to_compact_string(details);
  EXPECT_EQ(*details.find("member"), json::Value("toolVersion"));
  EXPECT_EQ(*details.find("expected"), json::Value("9.9"));
  EXPECT_EQ(*details.find("actual"), at(p.result, "toolVersion"));
  EXPECT_EQ(*details.find("nextAction"), json::Value(external_result_error::config_mismatch_next_action));
}

// A value the target cannot hold: a module RVA beyond B's SizeOfImage
// (0x9000) or in its headers (0x400), one outside the ranges a data search
// examined, and a proof value of another kind than the result. Each refusal
// names the member, the value, the bound and what to do.
TEST(ExternalResultCheck, ValuesTheImageCannotHold) {
  auto with_images = [](Pair& p) {
    put(p.request, "targetImage", parse(R"({"sizeOfImage":36864,"sizeOfHeaders":1024})"));
    put(p.request, "sourceImage", parse(R"({"sizeOfImage":32768,"sizeOfHeaders":1024})"));
  };
  auto rva = [&](std::string value) -> Mutation {
    return [=](Pair& p) {
      with_images(p);
      set_value(p.result, typed("module_rva", 32, false, value));
    };
  };
  auto searching_data = [&](std::string value) -> Mutation {
    return [=](Pair& p) {
      rva(value)(p);
      put(at(p.request, "method"), "steps",
          parse(R"([{"kind":"external","id":"x","method":{"tool":"t","domain":{"kind":"readonly"}}}])"));
    };
  };
  // A complete proof's one match is its value: both change.
  auto proof_value = [](std::string proof, std::string kind) -> Mutation {
    return [=](Pair& p) {
      json::Value& stated = at(p.result, proof);
      put(at(stated, "value"), "kind", json::Value(kind));
      put(at(stated, "matches").as_array().at(0), "kind", json::Value(kind));
    };
  };
  struct Refusal {
    std::string name;
    Mutation mutate;
    std::string code;    // empty: passes
    std::string member;  // the refused member
    std::string bound;   // compact JSON of the bound named, or empty
  } cases[] = {
      {"inside the image", rva("0x8fff"), "", "", ""},
      {"at SizeOfHeaders", rva("0x400"), "", "", ""},
      {"0x10000 beyond SizeOfImage", rva("0x10000"), "EXTERNAL_RVA_OUTSIDE_IMAGE", "/value", R"({"sizeOfImage":36864})"},
      {"0x100000", rva("0x100000"), "EXTERNAL_RVA_OUTSIDE_IMAGE", "/value", R"({"sizeOfImage":36864})"},
      {"0xfffff000", rva("0xfffff000"), "EXTERNAL_RVA_OUTSIDE_IMAGE", "/value", R"({"sizeOfImage":36864})"},
      {"SizeOfImage itself", rva("0x9000"), "EXTERNAL_RVA_OUTSIDE_IMAGE", "/value", R"({"sizeOfImage":36864})"},
      {"header RVA 0x4", rva("0x4"), "EXTERNAL_RVA_OUTSIDE_IMAGE", "/value", R"({"sizeOfHeaders":1024})"},
      {"header RVA 0x6", rva("0x6"), "EXTERNAL_RVA_OUTSIDE_IMAGE", "/value", R"({"sizeOfHeaders":1024})"},
      {"a source proof beyond the source image",
       [&](Pair& p) {
         with_images(p);
         json::Value& source = at(p.result, "sourceProof");
         put(at(source, "value"), "value", json::Value("0x8800"));
         put(at(source, "matches").as_array().at(0), "value", json::Value("0x8800"));
       },
       "EXTERNAL_RVA_OUTSIDE_IMAGE", "/sourceProof/value", R"({"sizeOfImage":32768})"},
      {"a data search's answer inside what it examined", searching_data("0x1800"), "", "", ""},
      {"a data search's answer outside what it examined", searching_data("0x5000"), "EXTERNAL_RVA_OUTSIDE_DOMAIN",
       "/value", R"({"examined":[{"end":8192,"start":4096}]})"},
      {"a code search's answer lies where the code refers", rva("0x5000"), "", "", ""},
      {"an integer as the source proof's value", proof_value("sourceProof", "integer"),
       "EXTERNAL_OUTPUT_MISMATCH", "/sourceProof/value", ""},
      {"an integer among the target proof's matches",
       [&](Pair& p) {
         put(p.request, "output", parse(R"({"kind":"stride","width":32,"signed":false})"));
         set_value(p.result, typed("stride", 32, false, "0x20"));
         put(at(p.result, "proof"), "complete", json::Value(false));
         at(at(p.result, "proof"), "matches").as_array().push_back(typed("integer", 32, false, "0x20"));
       },
       "EXTERNAL_OUTPUT_MISMATCH", "/proof/matches/1", ""},
      {"an integer behind a size",
       [&](Pair& p) {
         put(p.request, "output", parse(R"({"kind":"size","width":32,"signed":false})"));
         set_value(p.result, typed("size", 32, false, "0x20"));
         proof_value("sourceProof", "integer")(p);
       },
       "EXTERNAL_OUTPUT_MISMATCH", "/sourceProof/value", ""},
  };
  for (Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    c.mutate(p);
    auto checked = check_external_result(p.result, p.request);
    if (c.code.empty()) {
      EXPECT_TRUE(checked) << checked.error().code << " " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, c.code) << checked.error().message;
    const json::Value& details = checked.error().details;
    ASSERT_TRUE(details.is_object());
    EXPECT_EQ(*details.find("member"), json::Value(c.member));
    ASSERT_NE(details.find("value"), nullptr);
    ASSERT_NE(details.find("nextAction"), nullptr);
    for (std::string_view key : {"sizeOfImage", "sizeOfHeaders", "examined"}) {
      if (const json::Value* bound = details.find(key)) {
        EXPECT_EQ(R"({")" + std::string(key) + R"(":)" + json::to_compact_string(*bound) + "}", c.bound);
      }
    }
    if (c.code == "EXTERNAL_OUTPUT_MISMATCH") {
      EXPECT_EQ(checked.error().message, "proof value type differs from method contract");
      EXPECT_EQ(*details.find("expected"), at(p.request, "output"));
    }
  }
}

TEST(ExternalRequestDocument, RequestIdKeepsTwentyFourFingerprintCharacters) {
  const std::string exact(24, 'b');
  EXPECT_EQ(external_request_id(exact), "external-" + exact);
  const std::string full = std::string(24, 'b') + std::string(40, 'c');
  EXPECT_EQ(external_request_id(full), "external-" + exact);
  EXPECT_EQ(external_request_id(full).size(), 33u);
}

TEST(ExternalResultCheck, CompletenessNeedsBothProofs) {
  Pair p;
  put(at(p.result, "sourceProof"), "complete", json::Value(false));
  EXPECT_TRUE(check_external_result(p.result, p.request));
  EXPECT_FALSE(external_result_complete(p.result));
  EXPECT_FALSE(external_result_complete(parse(R"({"proof":{"complete":true}})")));
  EXPECT_FALSE(external_result_complete(parse(R"({"proof":{"complete":true},"sourceProof":{"complete":"true"}})")));
  EXPECT_TRUE(external_result_complete(parse(R"({"proof":{"complete":true},"sourceProof":{"complete":true}})")));
}

TEST(ExternalResultCheck, SignedExactIntegers) {
  const SignedExact max = (SignedExact{1} << 64) - 1;
  struct Row {
    std::string json;
    std::optional<SignedExact> value;
  };
  for (const Row& row : std::vector<Row>{{R"("-0")", 0},
                                         {R"("0x10")", 16},
                                         {R"("-0x10")", -16},
                                         {"7", 7},
                                         {R"("18446744073709551615")", max},
                                         {R"("-18446744073709551615")", -max},
                                         {R"("18446744073709551616")", std::nullopt},
                                         {R"("-")", std::nullopt},
                                         {R"("--1")", std::nullopt},
                                         {"-5", std::nullopt},
                                         {R"("")", std::nullopt},
                                         {"null", std::nullopt}}) {
    auto parsed = parse_signed_exact(parse(row.json));
    if (row.value) {
      ASSERT_TRUE(parsed) << row.json;
      EXPECT_TRUE(*parsed == *row.value) << row.json;
    } else {
      ASSERT_FALSE(parsed) << row.json;
      EXPECT_EQ(parsed.error().code, "INTEGER_INVALID") << row.json;
    }
  }
}

analysis::AnalysisSection section(std::string name, std::uint32_t rva, std::uint32_t size, bool exec, bool ro) {
  analysis::AnalysisSection s;
  s.name = std::move(name);
  s.rva = rva;
  s.size = size;
  s.executable = exec;
  s.readonly = ro;
  return s;
}

analysis::LocatorStep external(std::string_view method) { return analysis::ExternalStep{"e", parse(method)}; }

TEST(ExternalDomains, DeclaredDomainsOverSections) {
  const std::vector<analysis::AnalysisSection> sections = {
      section(".text", 0x1000, 0x1000, true, false), section(".rdata", 0x2000, 0x800, false, true),
      section(".xdata", 0x2800, 0x200, true, true), section(".data", 0x3000, 0x100, false, false)};
  const std::string exec = R"([{"end":8192,"start":4096},{"end":10752,"start":10240}])";
  const std::string unsupported =
      "external domain needs full executable/readonly/named-section domain; function domain requires imported "
      "preceding identity proof";
  struct Row {
    std::string name;
    std::vector<analysis::LocatorStep> steps;
    std::string ranges_or_code;
    std::string message;
  };
  const analysis::LocatorStep bytes = analysis::BytesStep{"b", analysis::ExecutableDomain{}, "90", 1, {}};
  const std::vector<Row> rows = {
      {"no domain", {external("{}")}, exec, ""},
      {"malformed kind", {external(R"({"domain":{"kind":3}})")}, exec, ""},
      {"executable", {bytes, external(R"({"domain":{"kind":"executable"}})")}, exec, ""},
      {"readonly excludes executable", {external(R"({"domain":{"kind":"readonly"}})")},
       R"([{"end":10240,"start":8192}])", ""},
      {"named section", {external(R"({"domain":{"kind":"section","name":".data"}})")},
       R"([{"end":12544,"start":12288}])", ""},
      {"union merges touching and repeated ranges",
       {external(R"({"domain":{"kind":"executable"}})"), external(R"({"domain":{"kind":"section","name":".text"}})"),
        external(R"({"domain":{"kind":"readonly"}})")},
       R"([{"end":10752,"start":4096}])", ""},
      {"section name in another case", {external(R"({"domain":{"kind":"section","name":".DATA"}})")},
       "EXTERNAL_DOMAIN_REQUIRED", ".DATA"},
      {"section without a name", {external(R"({"domain":{"kind":"section"}})")}, "EXTERNAL_DOMAIN_REQUIRED",
       "named whole section required"},
      {"function after a usable domain",
       {external("{}"), external(R"({"domain":{"kind":"function","step":"f"}})")}, "EXTERNAL_DOMAIN_UNSUPPORTED",
       unsupported},
      {"no external step", {bytes}, "EXTERNAL_DOMAIN_EMPTY", "declared module domain has no ranges"},
  };
  for (const Row& row : rows) {
    auto domain = external_competition_domain(sections, row.steps);
    if (row.message.empty()) {
      ASSERT_TRUE(domain) << row.name << ": " << domain.error().message;
      EXPECT_EQ(json::to_compact_string(*domain), row.ranges_or_code) << row.name;
    } else {
      ASSERT_FALSE(domain) << row.name;
      EXPECT_EQ(domain.error(), new_error(row.ranges_or_code, row.message)) << row.name;
    }
  }
  const std::vector<analysis::AnalysisSection> code_only = {section(".text", 0x1000, 0x1000, true, true)};
  EXPECT_EQ(external_competition_domain(code_only, std::vector{external(R"({"domain":{"kind":"readonly"}})")})
                .error()
                .code,
            "EXTERNAL_DOMAIN_EMPTY");
}

}  // namespace
}  // namespace kelbrin::migration
