// A home with the versioned fixture program saved as build A (a recipe of
// anchored methods), build B retained as the migration target, disk
// analysis-input manifests of both builds in a folder beside the home, and
// a stored migration operation from A to B.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/sha256.h"
#include "json/identity_records.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "json_test_values.h"
#include "migration/migration_errors.h"
#include "recipes/finalization_fixture.h"
#include "store/operation_inputs.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"

namespace kelbrin::migration::testing {

inline std::string program_b_path() {
  return std::string(KELBRIN_SOURCE_DIR) + "/tests/fixtures/pe/versioned_program_b.exe";
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class MigrationHome : public recipes::testing::FinalizationHome {
 protected:
  void SetUp() override {
    FinalizationHome::SetUp();
    inputs_ = home_ + "-inputs";
    std::filesystem::remove_all(inputs_);
    std::filesystem::create_directories(inputs_);
    b_sha_ = sha256_hex(recipes::testing::file_bytes(program_b_path()));
    b_bytes_ = recipes::testing::file_bytes(program_b_path()).size();
    target_ = BuildIdentity{"demo", "demo@2", b_sha_};
    source_build_ = BuildIdentity{"demo", "demo@1", exe_sha_};
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(inputs_, ignored);
    FinalizationHome::TearDown();
  }

  /// A disk manifest in `folder` over a copy of `exe`; its path.
  std::string disk_manifest(const std::string& folder, const std::string& exe, const std::string& name,
                            const BuildIdentity& build) {
    const std::string dir = inputs_ + "/" + folder;
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(exe, dir + "/" + name, std::filesystem::copy_options::overwrite_existing);
    const std::string sha = sha256_hex(recipes::testing::file_bytes(exe));
    const json::Value m = json::make_object({
        {"schema", json::Value("kelbrin.analysis-input.v2")},
        {"identity", json::build_identity_to_json(build)},
        {"moduleName", json::Value(name)},
        {"moduleSha256", json::Value(sha)},
        {"source", json::make_object({{"kind", json::Value("disk")}, {"file", json::Value(name)},
                                      {"sha256", json::Value(sha)}})},
    });
    write_text(dir + "/manifest.json", json::to_pretty_string(m));
    return dir + "/manifest.json";
  }
  std::string target_manifest() {
    return disk_manifest("b", program_b_path(), "versioned_program_b.exe", target_);
  }
  std::string source_manifest(const std::string& folder = "a") {
    return disk_manifest(folder, recipes::testing::program_path(), "versioned_program_a.exe", source_build_);
  }

  json::Value target_modules() const {
    return json::make_object({{"name", json::Value("versioned_program_b.exe")},
                              {"sha256", json::Value(b_sha_)},
                              {"bytes", json::Value(b_bytes_)},
                              {"role", json::Value("executable")}});
  }

  /// Stores a migration operation of `manifests` to build B, with B retained.
  store::PersistentOperation stored_migration(const std::vector<store::RecipeManifest>& manifests,
                                              std::string id = "mig-1", std::string engine = "2.1.2") {
    json::Array recipes;
    for (const auto& m : manifests) recipes.push_back(store::recipe_manifest_to_value(m));
    const json::Value modules(json::Array{target_modules()});
    json::Object data;
    data.set("target", json::build_identity_to_json(target_));
    data.set("modules", modules);
    data.set("moduleSetSha256", json::Value(sha256_hex(json::canonical_json(modules))));
    data.set("recipes", json::Value(std::move(recipes)));
    data.set("engine", json::Value(engine));
    data.set("steps", json::make_object({{"r:m", json::Value(1)}}));
    data.set("summary", json::Value("old"));
    auto op = store::put_operation_with_inputs(
        *store_,
        store::pending_operation_for_save(id, "migration", sha256_hex(id), json::Value(std::move(data))),
        std::vector<AssetInput>{AssetInput{program_b_path(), "executable", std::nullopt, std::nullopt, {}}});
    EXPECT_TRUE(op) << op.error().code << ": " << op.error().message;
    return op ? *op : store::PersistentOperation{};
  }

  std::string inputs_;
  std::string b_sha_;
  std::uint64_t b_bytes_ = 0;
  BuildIdentity target_;
  BuildIdentity source_build_;
};

}  // namespace kelbrin::migration::testing
