// A source-build recipe manifest with one profile field and one locator
// method whose recorded output is the field's root, for the binding tests.
#pragma once

#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "store/recipe_manifest.h"

namespace kelbrin::workflow::testing {

inline const std::string hash(64, 'a');

inline json::Value parse(const std::string& text) {
  auto value = json::parse_json(text);
  return value ? *value : json::Value();
}

/// Method "m": module_rva/32, a final Extract step with `extract_addend`,
/// recorded source value `value` on build "k" of Wow.exe.
inline json::Value locator_method(const std::string& value = "0x1000", long long extract_addend = 0,
                                  const std::string& output = R"({"kind":"module_rva","width":32,"signed":false})") {
  return parse(R"({"schema":"kelbrin.locator.v2","id":"m","version":1,"output":)" + output +
               R"(,"steps":[{"kind":"bytes","id":"a","domain":{"kind":"executable"},"pattern":"90"},)"
               R"({"kind":"extract","id":"e","input":"a","operand":"rip","addend":)" +
               std::to_string(extract_addend) +
               R"(}],"source":{"identity":{"product":"wow","buildKey":"k","executableSha256":")" + hash +
               R"("},"moduleIdentity":{"name":"Wow.exe","sha256":")" + hash + R"("},"rva":16,"value":")" + value +
               R"("}})");
}

/// A profile recipe whose field "health" reads u32 at root {rva: `root`}.
inline json::Value profile_recipe(const json::Value& root = parse(R"({"rva":"0x1000"})")) {
  json::Value recipe = parse(R"({"schema":"kelbrin.recipe.v2","id":"r","name":"R","methods":[],"parameters":null,)"
                             R"("reader":{"kind":"profile","profile":{"schema":"kelbrin.profile.v2",)"
                             R"("module":"wow.exe","fields":{"health":{"type":"u32","root":null}}}},)"
                             R"("structure":{"bindings":[]}})");
  recipe.find("reader")->find("profile")->find("fields")->find("health")->as_object().set("root", root);
  recipe.find("methods")->as_array().push_back(locator_method());
  return recipe;
}

inline store::RecipeManifest manifest_of(const json::Value& recipe) {
  store::RecipeManifest manifest;
  manifest.schema = std::string(store::recipe_manifest_schema);
  manifest.revision = std::string(64, 'b');
  manifest.operationId = "op";
  manifest.build = BuildIdentity{"wow", "k", hash};
  manifest.modules = {ModuleIdentity{"Wow.exe", hash, 1, "executable"}};
  manifest.moduleSetSha256 = std::string(64, 'c');
  auto read = store::recipe_document_from_value_in_store(recipe);
  if (read) manifest.recipe = *read;
  return manifest;
}

}  // namespace kelbrin::workflow::testing
