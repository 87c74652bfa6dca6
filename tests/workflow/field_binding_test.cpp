// The per-field binding rules: each rule's refusal leaves the recipe as it
// was; a binding that passes adds the parameter, the reference and, for a
// nonzero addend, the derived method.
#include "workflow/field_binding.h"

#include <gtest/gtest.h>

#include <functional>

#include "binding_test_support.h"
#include "core/sha256.h"
#include "json/writer.h"

namespace kelbrin::workflow {
namespace {

using testing::hash;
using testing::locator_method;
using testing::manifest_of;
using testing::parse;
using testing::profile_recipe;

struct Outcome {
  std::string code;  // "" on success
  json::Value mapping;
  store::RecipeDocument before;
  store::RecipeDocument after;
};

Outcome bind(const json::Value& recipe, const json::Value& declaration,
             const std::function<void(store::RecipeManifest&)>& edit_manifest = nullptr) {
  store::RecipeManifest manifest = manifest_of(recipe);
  if (edit_manifest) edit_manifest(manifest);
  Outcome outcome;
  outcome.before = manifest.recipe;
  outcome.after = manifest.recipe;
  auto mapping = draft_field_binding(manifest, outcome.after, declaration);
  if (mapping) {
    outcome.mapping = *mapping;
  } else {
    outcome.code = mapping.error().code;
  }
  return outcome;
}

json::Value declaration(const std::string& extra = "") {
  return parse(R"({"name":"health","locatorRecipes":[{"methodId":"m"}])" + extra + "}");
}

json::Value with_method(json::Value recipe, json::Value method) {
  recipe.find("methods")->as_array() = {std::move(method)};
  return recipe;
}

json::Value& profile_of(json::Value& recipe) { return *recipe.find("reader")->find("profile"); }

TEST(FieldBinding, ExactRootBindsToTheDeclaredMethod) {
  Outcome o = bind(profile_recipe(), declaration());
  ASSERT_EQ(o.code, "");
  EXPECT_EQ(json::to_compact_string(o.mapping),
            R"({"addend":0,"boundSourceValue":"0x1000","derived":false,"method":"m","moduleIdentity":{"name":"Wow.exe",)"
            R"("sha256":")" + hash + R"("},"name":"health","output":{"dereference":false,"kind":"module_rva",)"
            R"("signed":false,"width":32},"path":"/reader/profile/fields/health/root/rva","reviewed":false,)"
            R"("sourceMethod":"m","sourceValue":"0x1000"})");
  EXPECT_EQ(json::to_compact_string(*o.after.parameters.find("health")),
            R"({"method":"m","output":{"dereference":false,"kind":"module_rva","signed":false,"width":32}})");
  EXPECT_EQ(json::to_compact_string(*o.after.reader.find("profile")->find("fields")->find("health")->find("root")),
            R"({"rva":{"$value":"health"}})");
  EXPECT_EQ(o.after.methods.size(), 1u);
  EXPECT_EQ(o.after.structure, o.before.structure);
}

TEST(FieldBinding, AddendDerivesAMethodWithTheCombinedExtractAddend) {
  json::Value recipe = with_method(profile_recipe(parse(R"({"rva":"0x1010"})")), locator_method("0x1000", 4));
  Outcome o = bind(recipe, declaration(R"(,"addend":16)"));
  ASSERT_EQ(o.code, "");
  const std::string derived_id = "m-binding-" + sha256_hex("health:16").substr(0, 12);
  EXPECT_EQ(o.mapping.find("method")->as_string(), derived_id);
  EXPECT_EQ(o.mapping.find("sourceMethod")->as_string(), "m");
  EXPECT_TRUE(o.mapping.find("derived")->as_bool());
  EXPECT_EQ(o.mapping.find("boundSourceValue")->as_string(), "0x1010");
  ASSERT_EQ(o.after.methods.size(), 2u);
  const json::Value& derived = o.after.methods[1];
  EXPECT_EQ(derived.find("id")->as_string(), derived_id);
  EXPECT_EQ(derived.find("source")->find("value")->as_string(), "0x1010");
  EXPECT_EQ(json::to_compact_string(*derived.find("steps")->as_array().back().find("addend")), "20");
  EXPECT_EQ(o.after.methods[0], o.before.methods[0]);
  EXPECT_EQ(o.after.parameters.find("health")->find("method")->as_string(), derived_id);

  // The same derived id already present is refused.
  json::Value taken = recipe;
  json::Value clash = locator_method();
  clash.as_object().set("id", derived_id);
  taken.find("methods")->as_array().push_back(clash);
  EXPECT_EQ(bind(taken, declaration(R"(,"addend":16)")).code, "BINDING_DERIVED_ID_CONFLICT");
}

TEST(FieldBinding, EveryRuleRefusesAndLeavesTheRecipeUnchanged) {
  using Edit = std::function<void(json::Value& recipe, json::Value& declaration)>;
  const std::string u64_max = "18446744073709551615";
  struct Case {
    const char* what;
    Edit edit;
    std::string code;
  };
  const Case cases[] = {
      {"no name", [](json::Value&, json::Value& d) { d.as_object().erase("name"); }, "BINDING_NAME_REQUIRED"},
      {"empty name", [](json::Value&, json::Value& d) { d.as_object().set("name", ""); }, "BINDING_NAME_REQUIRED"},
      {"script reader",
       [](json::Value& r, json::Value&) { r.as_object().set("reader", parse(R"({"kind":"script"})")); },
       "BINDING_PROFILE_REQUIRED"},
      {"unknown field", [](json::Value&, json::Value& d) { d.as_object().set("name", "mana"); },
       "BINDING_FIELD_MISSING"},
      {"both roots",
       [](json::Value& r, json::Value&) {
         profile_of(r).find("fields")->find("health")->as_object().set("root", parse(R"({"rva":1,"address":2})"));
       },
       "BINDING_ROOT_UNSUPPORTED"},
      {"no locatorRecipes", [](json::Value&, json::Value& d) { d.as_object().erase("locatorRecipes"); },
       "BINDING_METHOD_REQUIRED"},
      {"two candidates",
       [](json::Value&, json::Value& d) {
         d.as_object().set("locatorRecipes", parse(R"([{"methodId":"m"},{"methodId":"m"}])"));
       },
       "BINDING_AMBIGUOUS"},
      {"candidate without methodId",
       [](json::Value&, json::Value& d) { d.as_object().set("locatorRecipes", parse(R"([{}])")); },
       "BINDING_METHOD_REQUIRED"},
      {"absent method",
       [](json::Value&, json::Value& d) { d.as_object().set("locatorRecipes", parse(R"([{"methodId":"q"}])")); },
       "BINDING_METHOD_MISSING"},
      {"address root on a module RVA",
       [](json::Value& r, json::Value&) {
         profile_of(r).find("fields")->find("health")->as_object().set("root", parse(R"({"address":"0x1000"})"));
       },
       "BINDING_OUTPUT_MISMATCH"},
      {"signed output",
       [](json::Value& r, json::Value&) {
         r = with_method(r, locator_method("0x1000", 0, R"({"kind":"module_rva","width":32,"signed":true})"));
       },
       "BINDING_OUTPUT_MISMATCH"},
      {"width 16",
       [](json::Value& r, json::Value&) {
         r = with_method(r, locator_method("0x1000", 0, R"({"kind":"module_rva","width":16,"signed":false})"));
       },
       "BINDING_OUTPUT_MISMATCH"},
      {"no source",
       [](json::Value& r, json::Value&) { r.find("methods")->as_array()[0].as_object().erase("source"); },
       "BINDING_SOURCE_REQUIRED"},
      {"declared source build differs",
       [](json::Value&, json::Value& d) { d.as_object().set("sourceBuild", "other"); },
       "BINDING_SOURCE_IDENTITY_MISMATCH"},
      {"profile executable differs",
       [](json::Value& r, json::Value&) { profile_of(r).as_object().set("executableSha256", std::string(64, 'd')); },
       "BINDING_SOURCE_IDENTITY_MISMATCH"},
      {"field without module",
       [](json::Value& r, json::Value&) { profile_of(r).as_object().erase("module"); }, "BINDING_MODULE_MISMATCH"},
      {"another module",
       [](json::Value& r, json::Value&) { profile_of(r).as_object().set("module", "other.dll"); },
       "BINDING_MODULE_MISMATCH"},
      {"no recorded value",
       [](json::Value& r, json::Value&) {
         r.find("methods")->as_array()[0].find("source")->as_object().erase("value");
       },
       "BINDING_SOURCE_VALUE_REQUIRED"},
      {"fractional addend", [](json::Value&, json::Value& d) { d.as_object().set("addend", 1.5); },
       "BINDING_ADDEND_INVALID"},
      {"addend 2^63",
       [](json::Value&, json::Value& d) { d.as_object().set("addend", parse("9223372036854775808")); },
       "BINDING_ADDEND_INVALID"},
      {"addend as text", [](json::Value&, json::Value& d) { d.as_object().set("addend", "16"); },
       "BINDING_ADDEND_INVALID"},
      {"negative sum", [](json::Value&, json::Value& d) { d.as_object().set("addend", -4097); },
       "BINDING_OUTPUT_OVERFLOW"},
      {"sum at 2^32 on a 32-bit output",
       [](json::Value&, json::Value& d) { d.as_object().set("addend", 0x100000000LL - 0x1000); },
       "BINDING_OUTPUT_OVERFLOW"},
      {"root of another type",
       [](json::Value& r, json::Value&) {
         profile_of(r).find("fields")->find("health")->as_object().set("root", parse(R"({"rva":true})"));
       },
       "BINDING_ROOT_VALUE_REQUIRED"},
      {"root elsewhere",
       [](json::Value& r, json::Value&) {
         profile_of(r).find("fields")->find("health")->as_object().set("root", parse(R"({"rva":"0x1004"})"));
       },
       "BINDING_VALUE_MISMATCH"},
      {"declared base differs", [](json::Value&, json::Value& d) { d.as_object().set("baseRVA", "0x1004"); },
       "BINDING_VALUE_MISMATCH"},
      {"declared rva differs", [](json::Value&, json::Value& d) { d.as_object().set("rva", 4100); },
       "BINDING_VALUE_MISMATCH"},
      {"existing parameter",
       [](json::Value& r, json::Value&) { r.as_object().set("parameters", parse(R"({"health":5})")); },
       "BINDING_PARAMETER_EXISTS"},
      {"addend without a final Extract",
       [](json::Value& r, json::Value& d) {
         r.find("methods")->as_array()[0].find("steps")->as_array().pop_back();
         profile_of(r).find("fields")->find("health")->as_object().set("root", parse(R"({"rva":"0x1010"})"));
         d.as_object().set("addend", 16);
       },
       "BINDING_ADDEND_UNSUPPORTED"},
      {"combined addend past 2^63 - 1",
       [](json::Value& r, json::Value& d) {
         r = with_method(r, locator_method("0x0", 9223372036854775807LL, R"({"kind":"module_rva","width":64,"signed":false})"));
         profile_of(r).find("fields")->find("health")->as_object().set("root", parse(R"({"rva":1})"));
         d.as_object().set("addend", 1);
       },
       "BINDING_ADDEND_OVERFLOW"},
  };
  for (const Case& c : cases) {
    json::Value recipe = profile_recipe();
    json::Value decl = declaration();
    c.edit(recipe, decl);
    Outcome o = bind(recipe, decl);
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(o.after, o.before) << c.what;
  }
}

TEST(FieldBinding, LenientAndStrictComparisons) {
  // A decimal root text, module names that differ only in letter case, and
  // declared base and root values that agree.
  json::Value recipe = profile_recipe(parse(R"({"rva":"4096","module":"WOW.EXE"})"));
  EXPECT_EQ(bind(recipe, declaration(R"(,"baseRVA":4096,"rva":"0x1000","sourceBuild":"k")")).code, "");
  // The manifest module's digest must match exactly, letter case included.
  EXPECT_EQ(bind(profile_recipe(), declaration(),
                 [](store::RecipeManifest& m) { m.modules[0].sha256 = std::string(64, 'A'); })
                .code,
            "BINDING_MODULE_MISMATCH");
  // A field name holding "/" and "~" is escaped in the mapping's pointer.
  json::Value odd = profile_recipe();
  json::Object& fields = profile_of(odd).find("fields")->as_object();
  fields.set("a/b~c", *fields.find("health"));
  Outcome o = bind(odd, parse(R"({"name":"a/b~c","locatorRecipes":[{"methodId":"m"}]})"));
  ASSERT_EQ(o.code, "");
  EXPECT_EQ(o.mapping.find("path")->as_string(), "/reader/profile/fields/a~1b~0c/root/rva");
}

TEST(FieldBinding, BoundSourceValueAtTheEdgesOfTheWidth) {
  struct Case {
    std::string value;
    std::int64_t addend;
    std::uint16_t width;
    std::string expected;
  };
  const Case cases[] = {
      {"0xffffffff", 0, 32, "0xffffffff"},
      {"0xffffffff", 1, 32, "BINDING_OUTPUT_OVERFLOW"},
      {"0x0", 0, 32, "0x0"},
      {"0x0", -1, 32, "BINDING_OUTPUT_OVERFLOW"},
      {"18446744073709551615", 0, 64, "0xffffffffffffffff"},
      {"18446744073709551615", 1, 64, "BINDING_OUTPUT_OVERFLOW"},
      {"0x10", INT64_MIN, 64, "BINDING_OUTPUT_OVERFLOW"},
      {"0x8000000000000000", INT64_MIN, 64, "0x0"},
      {"ten", 0, 64, "INTEGER_INVALID"},
  };
  for (const Case& c : cases) {
    auto bound = bound_source_value(c.value, c.addend, c.width);
    EXPECT_EQ(bound ? *bound : bound.error().code, c.expected) << c.value << " + " << c.addend;
  }
}

}  // namespace
}  // namespace kelbrin::workflow
