// Module and file references found in retained documents, and the one
// module chooser.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "history_fixture.h"
#include "recipes/module_chooser.h"
#include "recipes/module_references.h"

namespace kelbrin::recipes {
namespace {

using testing::parse;

TEST(ModuleReferences, FindsTheNameOfAModuleHash) {
  json::Value methods = parse(R"([{"id":"a"},{"moduleIdentity":{"name":"Abc.dll","sha256":"ab12"}}])");
  EXPECT_EQ(find_module_name_by_sha256(methods, "ab12"), "Abc.dll");
  EXPECT_EQ(find_module_name_by_sha256(methods, "AB12"), std::nullopt);
  json::Value both = parse(R"({"moduleIdentity":{"name":"first","sha256":"h"},"moduleSha256":"h","moduleName":"second"})");
  EXPECT_EQ(find_module_name_by_sha256(both, "h"), "first");
  EXPECT_EQ(find_module_name_by_sha256(parse(R"({"x":{"moduleSha256":"h","moduleName":"pair"}})"), "h"), "pair");
}

TEST(ModuleReferences, CollectsFilePairsOuterFirstThenByKey) {
  std::vector<InputFileIdentity> files;
  collect_file_hashes_in_value(
      parse(R"({"file":"outer","sha256":"1","z":{"file":"z","sha256":"3"},"a":[{"file":"a","sha256":"2"}]})"), files);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].file, "outer");
  EXPECT_EQ(files[1].file, "a");
  EXPECT_EQ(files[2].file, "z");
}

TEST(ModuleReferences, NamedModulesMustBeArchived) {
  const std::set<std::string> archived = {"abc.dll"};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"([{"moduleName":"ABC.dll"}])", ""},
      {R"([{"moduleName":"main"},{"module":"exe"},{"module":"executable"}])", ""},
      {R"([{"moduleName":"Main"}])", "$method depends on unarchived module Main"},
      {R"([{"moduleName":"abc.dll"},{"moduleName":"Other.DLL"}])", "$method depends on unarchived module Other.DLL"},
      {R"({"module":{"moduleName":"nested.dll"}})", "$method depends on unarchived module nested.dll"},
      {R"({"module":"abc.dll","moduleName":"ignored.dll"})", ""},
  };
  for (const auto& [text, message] : cases) {
    Result<void> checked = check_modules_archived_in_value(parse(text), archived);
    if (message.empty()) {
      EXPECT_TRUE(checked) << text;
    } else {
      ASSERT_FALSE(checked) << text;
      EXPECT_EQ(checked.error().code, error_code::module_input_missing);
      EXPECT_EQ(checked.error().message, message);
    }
  }
}

TEST(ModuleReferences, SelectsTheAssetsOfModulesWhateverTheirKind) {
  store::RecipeManifest manifest;
  manifest.modules = {ModuleIdentity{"a.exe", "h1", 1, "executable"}, ModuleIdentity{"b.dll", "h2", 2, "dependency"}};
  manifest.assets = {AssetRef{"h0", 5, "script-source", std::nullopt, {}}, AssetRef{"h2", 2, "evidence", std::nullopt, {}},
                     AssetRef{"h1", 1, "executable", std::nullopt, {}}};
  std::vector<AssetRef> selected = select_module_assets(manifest);
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].sha256, "h2");
  EXPECT_EQ(selected[1].sha256, "h1");
  manifest.modules.clear();
  EXPECT_TRUE(select_module_assets(manifest).empty());
}

TEST(ModuleChooser, AliasesAndAbsentNamesPickTheExecutable) {
  const std::vector<ModuleIdentity> modules = {ModuleIdentity{"lib.dll", "h2", 2, "dependency"},
                                               ModuleIdentity{"Game.exe", "h1", 1, "executable"}};
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {std::nullopt, "Game.exe"}, {"main", "Game.exe"}, {"exe", "Game.exe"},  {"executable", "Game.exe"},
      {"LIB.DLL", "lib.dll"},     {"game.EXE", "Game.exe"}, {"Main", ""},     {"other.dll", ""},
  };
  for (const auto& [name, chosen] : cases) {
    const ModuleIdentity* module = choose_manifest_module(modules, name);
    EXPECT_EQ(module != nullptr ? module->name : std::string(), chosen) << name.value_or("(none)");
  }
}

}  // namespace
}  // namespace kelbrin::recipes
