#include <gtest/gtest.h>

#include "analysis/locator/locator_resolution.h"
#include "history_fixture.h"
#include "json/writer.h"
#include "recipes/location_history_errors.h"
#include "recipes/location_history_document.h"
#include "recipes/location_history_result.h"

namespace kelbrin::recipes {
namespace {

using testing::locator;
using testing::parse;

const std::string hash_a(64, 'a');
const std::string hash_b(64, 'b');

json::Value build() {
  return json::make_object({{"buildKey", json::Value("b1")},
                            {"executableSha256", json::Value(hash_a)},
                            {"product", json::Value("wow")}});
}

json::Value module(std::string_view name = "Wow.exe", const std::string& sha = hash_a) {
  return json::make_object({{"name", json::Value(name)}, {"sha256", json::Value(sha)}});
}

// A document with correct hashes over the given parts.
json::Value document(const json::Value& method, const json::Value& evaluated, json::Value parameters,
                     json::Value result, std::string_view stage_text = "target-resolution",
                     json::Value doc_module = module()) {
  json::Value context = json::make_object({{"build", build()}, {"module", doc_module}});
  if (!parameters.is_null()) context.as_object().set("parameters", std::move(parameters));
  return json::make_object({
      {"assets", json::Value::array()},
      {"build", build()},
      {"context", std::move(context)},
      {"evaluatedMethod", evaluated},
      {"evaluatedMethodSha256", json::Value(value_sha256(evaluated))},
      {"executionAdmission", json::Value(false)},
      {"method", method},
      {"methodId", *method.find("id")},
      {"methodSha256", json::Value(value_sha256(method))},
      {"module", std::move(doc_module)},
      {"recipeId", json::Value("recipe.one")},
      {"recipeRevision", json::Value(hash_b)},
      {"result", std::move(result)},
      {"schema", json::Value("kelbrin.location-history.v2")},
      {"semanticProof", json::Value(false)},
      {"stage", json::Value(stage_text)},
  });
}

json::Value failed() { return testing::failed_result(); }

std::string code_of(const Result<void>& r) { return r ? "" : r.error().code; }
std::string message_of(const Result<void>& r) { return r ? "" : r.error().message; }

TEST(LocationHistoryDocument, EffectiveMethodRule) {
  json::Value method = parse(
      R"({"schema":"kelbrin.locator.v2","id":"m","version":1,"output":{"kind":"module_rva","width":32,"signed":false},)"
      R"("steps":[{"kind":"bytes","id":"find","domain":{"kind":"executable"},"pattern":{"$value":"pat"}}]})");
  json::Value bound = method;
  (*bound.find("steps")).as_array()[0].as_object().set("pattern", json::Value("48 8B"));
  json::Value two_steps = bound;
  (*two_steps.find("steps")).as_array().push_back((*bound.find("steps")).as_array()[0]);
  json::Value other_metadata = locator("m", "48 8B 05 ?? ?? ?? ??", R"(,"metadata":{"x":1})");
  json::Value plain = locator("m");
  struct Case {
    const char* name;
    json::Value m, e, parameters;
    const char* message;  // "" = holds
  } cases[] = {
      {"identical, empty parameters", plain, plain, json::Value::object(), ""},
      {"placeholder bound", method, bound, parse(R"({"pat":"48 8B"})"), ""},
      {"placeholder left unbound", method, method, json::Value(), ""},
      {"parameter missing", method, bound, json::Value::object(), location_message::unbound_build_value.data()},
      {"parameter other value", method, bound, parse(R"({"pat":"48"})"), location_message::unbound_build_value.data()},
      {"one step more", bound, two_steps, json::Value::object(), location_message::execution_contract.data()},
      {"top-level metadata ignored", plain, other_metadata, json::Value::object(), ""},
  };
  for (const Case& c : cases) {
    Result<void> r = check_effective_method(method_without_metadata(c.m), method_without_metadata(c.e), c.parameters);
    EXPECT_EQ(message_of(r), c.message) << c.name;
  }
  // Through the whole validation: a non-placeholder "$value" object must stay as is.
  json::Value two_members = parse(R"({"$value":"pat","other":1})");
  EXPECT_EQ(message_of(check_effective_method(two_members, json::Value("48 8B"), parse(R"({"pat":"48 8B"})"))),
            location_message::execution_contract);
}

TEST(LocationHistoryDocument, IdentityHashesAndModule) {
  json::Value m = locator("m");
  EXPECT_TRUE(validate_location_history_document(document(m, m, json::Value::object(), failed())));

  json::Value wrong_id = document(m, m, json::Value::object(), failed());
  wrong_id.as_object().set("methodId", json::Value("other"));
  EXPECT_EQ(message_of(validate_location_history_document(wrong_id)), location_message::method_hash_or_id);

  json::Value wrong_hash = document(m, m, json::Value::object(), failed());
  wrong_hash.as_object().set("evaluatedMethodSha256", json::Value(hash_a));
  EXPECT_EQ(message_of(validate_location_history_document(wrong_hash)), location_message::method_hash_or_id);

  json::Value named = locator("m", "48 8B 05 ?? ?? ?? ??", R"(,"moduleName":"WOW.EXE")");
  EXPECT_TRUE(validate_location_history_document(document(named, named, json::Value::object(), failed())));
  EXPECT_EQ(message_of(validate_location_history_document(
                document(named, named, json::Value::object(), failed(), "target-resolution", module("abc.dll")))),
            location_message::method_module);

  // Member order and indentation never change the hashes.
  json::Value reparsed = parse(json::canonical_json(m));
  EXPECT_EQ(value_sha256(reparsed), value_sha256(m));
}

analysis::LocatorResolution resolution() {
  analysis::LocatorResolution r;
  r.method_id = "m";
  r.method_version = 1;
  r.identity = BuildIdentity{"wow", "b1", hash_a};
  r.module_identity.name = "WOW.exe";
  r.module_identity.sha256 = hash_a;
  r.values.push_back(analysis::LocatedValue{"module_rva", "0x10", 32, false, 16, std::nullopt});
  r.complete = true;
  return r;
}

json::Value resolution_value(const analysis::LocatorResolution& r) {
  return analysis::locator_resolution_to_value(r).value();
}

TEST(LocationHistoryResult, AcceptedForms) {
  json::Value m = locator("m");
  analysis::LocatorResolution other_module = resolution();
  other_module.module_identity.sha256 = hash_b;
  analysis::LocatorResolution other_version = resolution();
  other_version.method_version = 2;
  analysis::LocatorResolution narrow = resolution();
  narrow.values[0].width = 64;
  json::Value no_value = resolution_value(resolution());
  no_value.as_object().erase("value");
  json::Value no_values = resolution_value(resolution());
  no_values.as_object().erase("values");
  struct Case {
    const char* name;
    json::Value result;
    std::string_view stage_text;
    std::string code;
    std::string_view message;
  } cases[] = {
      {"legacy accepts any object", parse(R"({"complete":true})"), "legacy-observation", "", ""},
      {"unsuccessful with empty issues", failed(), "target-resolution", "", ""},
      {"unsuccessful with code", parse(R"({"complete":false,"code":"X"})"), "target-resolution", "", ""},
      {"issues not an array", parse(R"({"complete":false,"issues":{}})"), "target-resolution",
       "LOCATION_HISTORY_INVALID", location_message::successful_result},
      {"no complete member", parse(R"({"issues":[]})"), "target-resolution", "LOCATION_HISTORY_INVALID",
       location_message::successful_result},
      {"resolution, name case differs", resolution_value(resolution()), "target-resolution", "", ""},
      {"resolution without value", no_value, "target-resolution", "", ""},
      {"resolution without values", no_values, "target-resolution", "JSON_INVALID", ""},
      {"resolution module hash differs", resolution_value(other_module), "target-resolution",
       "LOCATION_HISTORY_INVALID", location_message::result_identity},
      {"resolution version differs", resolution_value(other_version), "target-resolution",
       "LOCATION_HISTORY_INVALID", location_message::result_identity},
      {"resolution width differs", resolution_value(narrow), "target-resolution", "LOCATION_HISTORY_INVALID",
       location_message::output_contract},
  };
  for (const Case& c : cases) {
    Result<void> r = check_location_result(document(m, m, json::Value::object(), c.result, c.stage_text));
    EXPECT_EQ(code_of(r), c.code) << c.name << ": " << message_of(r);
    if (!c.message.empty()) {
      EXPECT_EQ(message_of(r), c.message) << c.name;
    }
  }
}

TEST(LocationHistoryResult, OutputContractIgnoresDereferenceAndUnifiesKinds) {
  json::Value contract = parse(R"({"kind":"module_rva","width":32,"signed":false,"dereference":true})");
  EXPECT_TRUE(check_output_contract(parse(R"({"kind":"moduleRva","width":32,"signed":false})"), contract));
  EXPECT_FALSE(check_output_contract(parse(R"({"kind":"moduleRva","width":64,"signed":false})"), contract));
  EXPECT_FALSE(check_output_contract(parse(R"({"kind":"integer","width":32,"signed":false})"), contract));
  EXPECT_TRUE(names_eq_ignore_case("Wow.EXE", "wow.exe"));
  EXPECT_FALSE(names_eq_ignore_case("wow.exe", "wow.ex"));
}

TEST(LocationHistoryDocument, NormalizesAssetLists) {
  AssetRef unsorted{hash_a, 4, "module", std::nullopt, {hash_b, hash_a, hash_b}};
  AssetRef sorted{hash_a, 4, "module", std::nullopt, {hash_a, hash_b}};
  AssetRef with_path{hash_a, 4, "module", "x.dll", {}};
  AssetRef other{hash_b, 1, "evidence", std::nullopt, {}};
  std::vector<AssetRef> out = normalize_asset_refs({other, with_path, unsorted, sorted});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], sorted);
  EXPECT_EQ(out[1], with_path);
  EXPECT_EQ(out[2], other);
}

}  // namespace
}  // namespace kelbrin::recipes
