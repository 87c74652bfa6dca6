// Importing a historical location observation as location history of the
// recipe method with the same search and extraction rules.
#include "recipes/location_history_import.h"

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "history_fixture.h"
#include "json/writer.h"
#include "store/store_values.h"
#include "legacy/legacy_test_support.h"
#include "legacy/observation_conversion.h"

namespace kelbrin::recipes::testing {
namespace {

using store::testing::exe_bytes;
using store::testing::dll_bytes;
using store::testing::put_file;
using legacy::test::at;

// A version-1 observation of an anchor on the fixture's build; `inputs` is
// the source side's list of historical input files.
std::string observation_text(std::string_view executable_sha256, std::string_view inputs) {
  return std::string(R"({"schema":"kelbrin.recipe-location-observation.v1","id":"obs-1","recipeId":"player",
      "recordedAt":"2024-01-01T00:00:00Z","recipeSha256":")") + std::string(64, 'a') +
         R"(","methodFingerprint":")" + std::string(64, 'b') + R"(",
      "method":{"schema":"kelbrin.anchor.v1","id":"old","pattern":"48 8B 05","resolve":{"kind":"rip"}},
      "source":{"inputs":{"manifests":[],"files":)" + std::string(inputs) + R"(,"staticComposition":true,
                          "provenance":[]},
        "observation":{"identity":{"product":"Product","buildKey":"build-1","executableSha256":")" +
         std::string(executable_sha256) + R"("},"section":".text",
          "status":"resolved","selectionReason":"unique","matchCount":1,"selectedMatchCount":1,"verified":true,
          "scope":{"domainVerified":true,"scopeComplete":true,"candidateValidationComplete":true,"truncated":false,
                   "requestedDomain":[],"examined":[],"gaps":[]},
          "unresolved":[],"matchRva":"0x1000","value":"0x2000"}},
      "target":null})";
}

// The recipe's form of the historical method: same rules, its own id,
// none of the historical members.
json::Value recipe_method(const json::Value& observation, std::string_view id) {
  auto converted = legacy::convert_legacy_observation(observation, std::string(64, '0'));
  EXPECT_TRUE(converted) << (converted ? "" : converted.error().message);
  json::Value method = *converted->find("method");
  for (std::string_view key : {"legacy", "metadata", "source"}) method.as_object().erase(key);
  method.as_object().set("id", json::Value(std::string(id)));
  method.as_object().set("moduleName", json::Value("Game.exe"));
  return method;
}

struct ImportFixture {
  TempHome home;
  store::Store store = store::testing::open_or_die(home.path() + "/home");
  std::string folder = home.path() + "/in";
  std::string path = folder + "/observation.json";
  std::string text;
  json::Value observation;

  // Saves a recipe whose methods are `ids`, each with the observation's rules
  // (`other` adds a method with other rules).
  store::RecipeManifest save(std::vector<std::string> ids, std::string_view inputs = "[]") {
    text = observation_text(sha256_hex(exe_bytes), inputs);
    put_file(path, text);
    observation = parse(text);
    store::RecipeDocument recipe = store::testing::plain_recipe();
    recipe.methods.clear();
    for (const std::string& id : ids) recipe.methods.push_back(recipe_method(observation, id));
    recipe.methods.push_back(locator("other", "48 8D 0D ?? ?? ?? ??"));
    auto outcome = store::save_recipe(store, store::testing::fixture_request(folder, recipe));
    EXPECT_TRUE(outcome && outcome->archived)
        << (outcome ? outcome->code + json::to_compact_string(store::save_outcome_to_json(*outcome)) : outcome.error().message);
    auto manifest = store::resolve_recipe_manifest(store, "recipe.one", std::nullopt);
    EXPECT_TRUE(manifest);
    return *manifest;
  }

  Result<json::Value> import(const store::RecipeManifest& manifest, std::optional<std::string> method = {}) {
    return import_legacy_location_observation(
        store, LocationHistoryImport{manifest, std::move(method), path, observation, sha256_hex(text)});
  }
};

TEST(LocationHistoryImport, RebindsTheObservationToTheMatchingMethodAndKeepsItsInputs) {
  ImportFixture f;
  const std::string missing_sha(64, 'd');
  const std::string inputs = std::string(R"([{"file":"abc.dll","sha256":")") + sha256_hex(dll_bytes) +
                             R"("},{"file":"gone.bin","sha256":")" + missing_sha +
                             R"("},{"file":"\\\\server\\share\\x.bin","sha256":")" + std::string(64, 'e') + R"("}])";
  store::RecipeManifest manifest = f.save({"located"}, inputs);
  auto answer = f.import(manifest);
  ASSERT_TRUE(answer) << answer.error().code << ": " << answer.error().message;
  EXPECT_EQ(at(*answer, "/imported"), json::Value(true));
  EXPECT_EQ(at(*answer, "/historicalOnly"), json::Value(true));
  EXPECT_EQ(at(*answer, "/executionTrust"), json::Value(false));
  const json::Value& data = at(*answer, "/record/data");
  EXPECT_EQ(at(data, "/stage"), json::Value("legacy-observation"));
  EXPECT_EQ(at(data, "/method"), manifest.recipe.methods[0]);
  EXPECT_EQ(at(data, "/evaluatedMethod"), manifest.recipe.methods[0]);
  EXPECT_EQ(at(data, "/context/module/name"), json::Value("Game.exe"));
  EXPECT_EQ(at(data, "/context/association/kind"), json::Value("matching-rules"));
  EXPECT_EQ(at(data, "/context/legacy/observedContext/module/name"), json::Value("Wow.exe"));
  EXPECT_EQ(at(data, "/context/legacy/expectedInputs").as_array().size(), 3u);
  const json::Array& issues = at(data, "/context/legacy/inputIssues").as_array();
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(at(issues[0], "/error/code"), json::Value("ASSET_MISSING"));
  EXPECT_EQ(at(issues[0], "/error/message"), json::Value("historical input is unavailable"));
  EXPECT_EQ(at(issues[1], "/error/code"), json::Value("ASSET_PATH_INVALID"));
  // The observation file and the DLL found beside it are retained.
  std::vector<std::string> retained;
  for (const json::Value& asset : at(*answer, "/record/assets").as_array()) {
    retained.push_back(at(asset, "/sha256").as_string() + " " + at(asset, "/kind").as_string());
  }
  EXPECT_NE(std::find(retained.begin(), retained.end(), sha256_hex(f.text) + " legacy-original"), retained.end());
  EXPECT_NE(std::find(retained.begin(), retained.end(), sha256_hex(dll_bytes) + " module"), retained.end());

  // The same observation again: the same record.
  auto again = f.import(manifest);
  ASSERT_TRUE(again);
  EXPECT_EQ(at(*again, "/record/id"), at(*answer, "/record/id"));
}

TEST(LocationHistoryImport, RefusesWhatDoesNotMatchTheRevision) {
  struct Case {
    std::string name;
    std::vector<std::string> methods;
    std::optional<std::string> only;
    bool other_build;
    std::string_view code;
  };
  const std::vector<Case> cases = {
      {"two methods match", {"a", "b"}, std::nullopt, false, error_code::location_method_ambiguous},
      {"--method picks one of them", {"a", "b"}, "b", false, ""},
      {"--method names other rules", {"a"}, "other", false, error_code::location_method_mismatch},
      {"no method matches", {}, std::nullopt, false, error_code::location_method_mismatch},
      {"another build", {"a"}, std::nullopt, true, error_code::location_source_identity_mismatch},
  };
  for (const Case& c : cases) {
    ImportFixture f;
    store::RecipeManifest manifest = f.save(c.methods);
    if (c.other_build) {
      f.text = observation_text(std::string(64, 'f'), "[]");
      put_file(f.path, f.text);
      f.observation = parse(f.text);
    }
    auto answer = f.import(manifest, c.only);
    if (c.code.empty()) {
      EXPECT_TRUE(answer) << c.name << ": " << answer.error().message;
    } else {
      ASSERT_FALSE(answer) << c.name;
      EXPECT_EQ(answer.error().code, c.code) << c.name;
    }
  }
}

TEST(LocationHistoryImport, NetworkAndDevicePathsAreRecognised) {
  for (std::string_view path : {"\\\\server\\share\\a", "//server/share/a", "\\\\?\\C:\\a", "\\\\.\\PhysicalDrive0",
                                "/\\x"}) {
    EXPECT_TRUE(is_network_or_device_path(path)) << path;
  }
  for (std::string_view path : {"a.bin", "/tmp/a.bin", "C:\\a.bin", "\\a.bin", ""}) {
    EXPECT_FALSE(is_network_or_device_path(path)) << path;
  }
}

}  // namespace
}  // namespace kelbrin::recipes::testing
