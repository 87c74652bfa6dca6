// A saved recipe revision with two locator methods, over the store test
// fixture's executable and DLL, and location history inputs for it.
#pragma once

#include <string>

#include "json/reader.h"
#include "recipes/location_history_document.h"
#include "store/asset_store.h"
#include "store/recipe_save.h"
#include "store/revisions.h"
#include "store/recipe_fixture.h"
#include "store/store_test_support.h"

namespace kelbrin::recipes::testing {

using store::testing::TempHome;

inline json::Value parse(std::string_view text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : json::Value();
}

/// A locator; `extra` is spliced in as further members (leading comma).
inline json::Value locator(std::string_view id, std::string_view pattern = "48 8B 05 ?? ?? ?? ??",
                           std::string_view extra = "") {
  return parse(std::string(R"({"schema":"kelbrin.locator.v2","id":")") + std::string(id) +
               R"(","version":1,"output":{"kind":"module_rva","width":32,"signed":false},)" +
               R"("steps":[{"kind":"bytes","id":"find","domain":{"kind":"executable"},"pattern":")" +
               std::string(pattern) + "\"}]" + std::string(extra) + "}");
}

struct SavedRecipe {
  TempHome home;
  store::Store store = store::testing::open_or_die(home.path() + "/home");
  store::RecipeManifest manifest;

  SavedRecipe() {
    store::RecipeDocument recipe = store::testing::plain_recipe();
    recipe.methods = {locator("first"), locator("second", "48 8D 0D ?? ?? ?? ??")};
    auto outcome = store::save_recipe(store, store::testing::fixture_request(home.path() + "/in", recipe));
    EXPECT_TRUE(outcome && outcome->archived) << (outcome ? outcome->code : outcome.error().message);
    auto resolved = store::resolve_recipe_manifest(store, "recipe.one", std::nullopt);
    EXPECT_TRUE(resolved);
    if (resolved) manifest = std::move(*resolved);
    // Publication references its inputs in place; retain the module files too.
    for (auto [file, kind] : {std::pair{"Game.exe", "executable"}, std::pair{"abc.dll", "module"}}) {
      AssetInput input{home.path() + "/in/" + file, kind, std::nullopt, std::nullopt, {}};
      auto imported = store::import_asset_locked(store, input);
      EXPECT_TRUE(imported) << imported.error().message;
    }
  }

  const ModuleIdentity& executable() const {
    for (const ModuleIdentity& module : manifest.modules) {
      if (module.role == "executable") return module;
    }
    return manifest.modules.front();
  }
};

/// An unsuccessful attempt that says why.
inline json::Value failed_result() { return parse(R"({"complete":false,"issues":[]})"); }

/// A source-finalization input for `method` with an empty context.
inline json::Value source_input(const json::Value& method, json::Value result = failed_result()) {
  return json::make_object({{"context", json::make_object({{"parameters", json::Value::object()}})},
                            {"evaluatedMethod", method},
                            {"method", method},
                            {"result", std::move(result)},
                            {"stage", json::Value(stage::source_finalization)}});
}

}  // namespace kelbrin::recipes::testing
