// A home with the versioned fixture program retained, and recipes of
// anchored native methods saved against it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/sha256.h"
#include "json/value.h"
#include "store/asset_store.h"
#include "store/recipe_save.h"
#include "store/revisions.h"
#include "store/store.h"

namespace kelbrin::recipes::testing {

inline std::string program_path() {
  return std::string(KELBRIN_SOURCE_DIR) + "/tests/fixtures/pe/versioned_program_a.exe";
}

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The "announce" code of the program loads "banner" (RVA 0x3020).
inline constexpr std::string_view banner_value = "0x3020";

/// A locator anchored on the program's `lea rcx, [rip+..]; jmp` window.
inline json::Value anchored_method(const std::string& id, std::string_view value, const std::string& exe_sha,
                                   std::optional<std::string> module_name = "versioned_program_a.exe",
                                   json::Array depends_on = {}) {
  json::Object source;
  source.set("identity", json::make_object({{"product", json::Value("demo")},
                                            {"buildKey", json::Value("demo@1")},
                                            {"executableSha256", json::Value(exe_sha)}}));
  source.set("moduleIdentity", json::make_object({{"name", json::Value("versioned_program_a.exe")},
                                                  {"sha256", json::Value(exe_sha)}}));
  source.set("rva", json::Value(4133));
  source.set("value", json::Value(value));
  json::Array steps;
  steps.push_back(json::make_object({{"domain", json::make_object({{"kind", json::Value("executable")}})},
                                     {"id", json::Value("match")},
                                     {"kind", json::Value("bytes")},
                                     {"maxHits", json::Value(100000)},
                                     {"pattern", json::Value("48 8d 0d ?? ?? ?? ?? eb ??")}}));
  steps.push_back(json::make_object({{"addend", json::Value(0)},
                                     {"id", json::Value("output")},
                                     {"input", json::Value("match")},
                                     {"instruction", json::Value(0)},
                                     {"kind", json::Value("extract")},
                                     {"operand", json::Value("rip")}}));
  json::Object method;
  method.set("schema", json::Value("kelbrin.locator.v2"));
  method.set("id", json::Value(id));
  method.set("version", json::Value(1));
  method.set("output", json::make_object({{"dereference", json::Value(false)},
                                          {"kind", json::Value("module_rva")},
                                          {"signed", json::Value(false)},
                                          {"width", json::Value(64)}}));
  method.set("steps", json::Value(std::move(steps)));
  method.set("source", json::Value(std::move(source)));
  method.set("dependsOn", json::Value(std::move(depends_on)));
  if (module_name) method.set("moduleName", json::Value(*module_name));
  return json::Value(std::move(method));
}

/// A fresh home under the build tree with the program retained.
class FinalizationHome : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    home_ = std::string(KELBRIN_BINARY_DIR) + "/tests/recipes-tmp/" + info->test_suite_name() + "." + info->name();
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    auto opened = store::open_store(home_);
    ASSERT_TRUE(opened) << opened.error().message;
    store_.emplace(std::move(*opened));
    exe_sha_ = sha256_hex(file_bytes(program_path()));
    auto imported = store::import_asset_locked(*store_, AssetInput{program_path(), "executable", std::nullopt,
                                                                    std::nullopt, {}});
    ASSERT_TRUE(imported) << imported.error().message;
  }
  void TearDown() override {
    store_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  /// Saves a recipe of `methods` against the program; the new manifest.
  store::RecipeManifest save(std::vector<json::Value> methods, std::string id = "banner-recipe") {
    store::SaveRequest request;
    request.recipe.schema = "kelbrin.recipe.v2";
    request.recipe.id = std::move(id);
    request.recipe.methods = std::move(methods);
    request.build = BuildIdentity{"demo", "demo@1", exe_sha_};
    request.executable = program_path();
    auto outcome = store::save_recipe(*store_, request);
    EXPECT_TRUE(outcome) << outcome.error().code << ": " << outcome.error().message;
    if (!outcome || !outcome->revision) {
      ADD_FAILURE() << "no revision saved";
      return {};
    }
    auto manifest = store::resolve_recipe_manifest(*store_, request.recipe.id, *outcome->revision);
    EXPECT_TRUE(manifest) << manifest.error().message;
    return *manifest;
  }

  std::string asset_file() const { return home_ + "/assets/sha256/" + exe_sha_; }

  std::string home_;
  std::optional<store::Store> store_;
  std::string exe_sha_;
};

}  // namespace kelbrin::recipes::testing
