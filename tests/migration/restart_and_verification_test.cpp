#include <gtest/gtest.h>

#include "analysis/locator/locator_loader.h"
#include "json/nesting_depth.h"
#include "json/reader.h"
#include "json/writer.h"
#include "migration/committed_recipes.h"
#include "migration/linked_restart.h"
#include "migration/method_source_verification.h"
#include "migration/migration_identifiers.h"
#include "migration/retained_inputs.h"
#include "migration/source_capture.h"
#include "migration_home.h"
#include "store/asset_refs.h"

namespace kelbrin::migration {
namespace {

using testing::member;

class Restart : public testing::MigrationHome {
 protected:
  Result<json::Value> restart(RestartRequest request) {
    return restart_migration_operation(request, *store_, run_, files_);
  }
  MigrationRun run_ = [this](const store::Store&, const std::string& id) -> Result<json::Value> {
    runs_.push_back(id);
    return json::make_object({{"ran", json::Value(id)}});
  };
  std::vector<std::string> runs_;
  analysis::PlatformInputFiles files_;
};

TEST_F(Restart, CreatesOneLinkedSuccessorAndLeavesTheParent) {
  const store::PersistentOperation parent = stored_migration(
      {save({recipes::testing::anchored_method("m1", recipes::testing::banner_value, exe_sha_)})}, "mig-1", "1.0.0");
  const std::string parent_file = recipes::testing::file_bytes(store::operation_path(*store_, parent.id));

  auto first = restart({{"mig-1"}, {"ignored"}, {}, {}});
  ASSERT_TRUE(first) << first.error().code << ": " << first.error().message;
  ASSERT_EQ(runs_.size(), 1u);
  const std::string successor_id = runs_[0];
  EXPECT_TRUE(successor_id.starts_with("migration-restart-"));
  auto successor = store::read_operation(*store_, successor_id);
  ASSERT_TRUE(successor);
  EXPECT_EQ(successor_id, restart_successor_id(successor->fingerprint));
  EXPECT_EQ(successor->state, "pending");
  EXPECT_EQ(successor->assets, parent.assets);
  const json::Value& d = successor->data;
  EXPECT_EQ(member(d, "engine"), json::Value("2.1.2"));
  EXPECT_EQ(member(d, "completedMethods"), json::Value(0));
  EXPECT_EQ(member(d, "steps"), json::Value(json::Object()));
  EXPECT_EQ(member(d, "requests"), json::Value(json::Array()));
  EXPECT_FALSE(d.as_object().contains("summary"));
  const json::Value& link = member(d, "restart");
  EXPECT_EQ(member(link, "parentOperationId"), json::Value("mig-1"));
  EXPECT_EQ(member(link, "parentEngine"), json::Value("1.0.0"));
  EXPECT_EQ(member(link, "completedResultsInherited"), json::Value(false));
  EXPECT_EQ(member(link, "parentOperationSha256"),
            json::Value(sha256_hex(json::canonical_json(store::operation_to_json(parent)))));
  EXPECT_EQ(member(d, "modules"), member(parent.data, "modules"));

  // Again: the same successor, run again, never rebuilt; the parent unchanged.
  auto second = restart({{}, {"other", "mig-1"}, {}, {}});
  ASSERT_TRUE(second) << second.error().message;
  ASSERT_EQ(runs_.size(), 2u);
  EXPECT_EQ(runs_[1], successor_id);
  EXPECT_EQ(recipes::testing::file_bytes(store::operation_path(*store_, parent.id)), parent_file);
}

TEST_F(Restart, AppliesInputOptionsToTheNewSuccessor) {
  stored_migration({save({recipes::testing::anchored_method("m1", recipes::testing::banner_value, exe_sha_)})});
  auto restarted = restart({{"mig-1"}, {}, {"successor-1"}, {{target_manifest()}, {}}});
  ASSERT_TRUE(restarted) << restarted.error().code << ": " << restarted.error().message;
  auto successor = store::read_operation(*store_, "successor-1");
  ASSERT_TRUE(successor);
  EXPECT_EQ(member(successor->data, "analysisInputHistory").as_array().size(), 1u);
  EXPECT_EQ(member(member(successor->data, "analysisInputs"), "target").as_array().size(), 1u);
}

TEST_F(Restart, Refusals) {
  const store::PersistentOperation parent = stored_migration(
      {save({recipes::testing::anchored_method("m1", recipes::testing::banner_value, exe_sha_)})});
  auto none = restart({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "OPERATION_REQUIRED");
  auto overwrite = restart({{"mig-1"}, {}, {"x", "mig-1"}, {}});
  ASSERT_FALSE(overwrite);
  EXPECT_EQ(overwrite.error().code, "RESTART_PARENT_OVERWRITE");

  auto other = store::put_operation(*store_, store::pending_operation_for_save("ext", "external-analysis",
                                                                                std::string(64, '1'),
                                                                                json::Value(json::Object())));
  ASSERT_TRUE(other) << other.error().message;
  auto kind = restart({{"ext"}, {}, {}, {}});
  ASSERT_FALSE(kind);
  EXPECT_EQ(kind.error().code, "OPERATION_KIND");
  auto taken = restart({{"mig-1"}, {}, {"ext"}, {}});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), new_error("OPERATION_CONFLICT", "successor id belongs to different archived inputs"));

  store::PersistentOperation damaged = parent;
  damaged.data.as_object().set("moduleSetSha256", json::Value(std::string(64, '0')));
  ASSERT_TRUE(store::put_operation(*store_, damaged));
  auto hash = restart({{"mig-1"}, {}, {}, {}});
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error(), new_error("RESTART_TARGET_IDENTITY_INVALID",
                                    "parent module-set hash differs from its declared modules"));

  store::PersistentOperation two_exes = parent;
  json::Value modules(json::Array{target_modules(), target_modules()});
  two_exes.data.as_object().set("modules", modules);
  ASSERT_TRUE(store::put_operation(*store_, two_exes));
  EXPECT_EQ(restart({{"mig-1"}, {}, {}, {}}).error().message, "parent must retain one exact target executable module");

  store::PersistentOperation no_asset = parent;
  no_asset.assets.clear();
  ASSERT_TRUE(store::put_operation(*store_, no_asset));
  auto absent = restart({{"mig-1"}, {}, {}, {}});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, "RESTART_TARGET_INPUT_REQUIRED");
  EXPECT_EQ(member(member(absent.error().details, "module"), "sha256"), json::Value(b_sha_));
  EXPECT_TRUE(runs_.empty());
}

TEST_F(Restart, OperationsDeeperThanTheReaderAcceptsAreNotWritten) {
  auto nested = [](std::size_t depth) {
    json::Value v{json::Object()};
    for (std::size_t i = 1; i < depth; ++i) v = json::make_object({{"x", std::move(v)}});
    return v;
  };
  // The document adds one level above its data.
  const std::size_t limit = static_cast<std::size_t>(json::max_nesting_depth);
  auto fits = store::put_operation(*store_, store::pending_operation_for_save("deep", "custom", std::string(64, '2'),
                                                                              nested(limit - 1)));
  ASSERT_TRUE(fits) << fits.error().code << ": " << fits.error().message;
  EXPECT_TRUE(store::read_operation(*store_, "deep"));
  auto deeper = store::put_operation(*store_, store::pending_operation_for_save("deeper", "custom",
                                                                               std::string(64, '2'), nested(limit)));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().code, "OPERATION_DEPTH_LIMIT");
  EXPECT_FALSE(store::read_operation(*store_, "deeper"));
}

class Verification : public testing::MigrationHome {
 protected:
  analysis::LocatorMethod method(std::optional<std::string> module_name) {
    auto m = analysis::load_locator(
        recipes::testing::anchored_method("m1", recipes::testing::banner_value, exe_sha_, module_name));
    EXPECT_TRUE(m) << m.error().message;
    return *m;
  }
  analysis::PlatformInputFiles files_;
};

TEST_F(Verification, ModuleLookup) {
  const json::Value set(json::Array{json::Value(3), json::make_object({{"name", json::Value("Wow.exe")}}),
                                    json::make_object({{"name", json::Value("x.dll")}, {"role", json::Value("executable")}})});
  EXPECT_EQ(member(**find_method_module_input(set, "WOW.EXE"), "name"), json::Value("Wow.exe"));
  EXPECT_EQ(member(**find_method_module_input(set, std::nullopt), "name"), json::Value("x.dll"));
  // A module the set lacks: named, with the set's names and how to give it.
  const Error missing = find_method_module_input(set, "\xc3\x84.dll").error();
  EXPECT_EQ(missing.code, "MODULE_INPUT_REQUIRED");
  EXPECT_EQ(missing.message, "\xc3\x84.dll");
  EXPECT_EQ(member(missing.details, "module"), json::Value("\xc3\x84.dll"));
  EXPECT_EQ(json::to_compact_string(member(missing.details, "modules")), R"(["Wow.exe","x.dll"])");
  EXPECT_NE(member(missing.details, "nextAction").as_string().find("--module-file \xc3\x84.dll=<path of"),
            std::string::npos);
  const Error no_exe = find_method_module_input(json::Value(json::Array()), std::nullopt).error();
  EXPECT_EQ(no_exe.code, "MODULE_INPUT_REQUIRED");
  EXPECT_EQ(no_exe.message, "executable");
  EXPECT_NE(member(no_exe.details, "nextAction").as_string().find("--target-exe"), std::string::npos);
  EXPECT_EQ(find_method_module_input(json::Value(), std::nullopt).error(),
            new_error("MODULES_INVALID", "module set missing"));
}

TEST_F(Verification, TargetAndSourceImagesAreCachedPerKey) {
  const store::RecipeManifest recipe =
      save({recipes::testing::anchored_method("m1", recipes::testing::banner_value, exe_sha_)});
  stored_migration({recipe});
  ImageCache cache;
  MigrationTimings timings;
  const json::Value modules(json::Array{target_modules()});
  const analysis::LocatorMethod target_method = method("VERSIONED_PROGRAM_B.EXE");
  auto first = verify_method_module_hashes(cache, timings, files_, *store_, target_, modules, target_method, {});
  ASSERT_TRUE(first) << first.error().code << ": " << first.error().message;
  EXPECT_EQ((*first)->module_identity.sha256, b_sha_);
  auto second = verify_method_module_hashes(cache, timings, files_, *store_, target_, modules, target_method, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(timings.misses, 1u);
  EXPECT_EQ(timings.hits, 1u);
  EXPECT_EQ(timings.stages["targetLoad"].calls, 1u);
  EXPECT_EQ(timings.stages["hashVerification"].calls, 1u);
  EXPECT_GT(timings.stages["targetLoad"].hashedBytes, 0u);

  // With the retained target manifest the key differs and the inputs load from the store.
  const std::string manifest = target_manifest();
  auto loaded = load_retained_manifest(files_, manifest);
  ASSERT_TRUE(loaded);
  store::PersistentOperation holder = store::pending_operation_for_save("hold", "custom", std::string(64, '3'), json::Value());
  ASSERT_TRUE(store::put_operation_with_inputs(*store_, holder, loaded->assets));
  auto with_inputs = verify_method_module_hashes(cache, timings, files_, *store_, target_, modules, target_method,
                                                 {loaded->input});
  ASSERT_TRUE(with_inputs) << with_inputs.error().code << ": " << with_inputs.error().message;
  EXPECT_EQ(timings.misses, 2u);

  auto source = verify_method_source_inputs(cache, timings, files_, *store_, recipe, method(std::nullopt), {});
  ASSERT_TRUE(source) << source.error().code << ": " << source.error().message;
  EXPECT_EQ((*source)->module_identity.sha256, exe_sha_);
  EXPECT_EQ(timings.stages["sourceLoad"].calls, 1u);

  store::RecipeManifest without_exe = recipe;
  without_exe.modules.clear();
  EXPECT_EQ(verify_method_source_inputs(cache, timings, files_, *store_, without_exe, method(std::nullopt), {})
                .error(),
            new_error("MODULE_INPUT_REQUIRED", "source module is not archived"));
}

TEST_F(Verification, ModuleFileIsHashedBeforeItIsRead) {
  const json::Value modules(json::Array{json::make_object({{"name", json::Value("versioned_program_b.exe")},
                                                           {"sha256", json::Value(std::string(64, 'd'))},
                                                           {"role", json::Value("executable")}})});
  // The asset of that hash is absent: the streamed hash fails before any read.
  auto missing = method_module_identity(files_, *store_, target_, modules, std::nullopt);
  ASSERT_FALSE(missing);
  const json::Value no_hash(json::Array{json::make_object({{"role", json::Value("executable")}})});
  EXPECT_EQ(method_module_identity(files_, *store_, target_, no_hash, std::nullopt).error(),
            new_error("MODULE_IDENTITY_INVALID", "missing module hash"));
}

TEST_F(Verification, DeclaredSourceClosureMissingFromTheRecipe) {
  json::Value m = recipes::testing::anchored_method("m1", recipes::testing::banner_value, exe_sha_);
  m.as_object().set("legacy", json::make_object({{"inputManifests", json::Value(json::Array{json::Value("gone.json")})}}));
  const store::RecipeManifest recipe = save({m});
  ImageCache cache;
  MigrationTimings timings;
  auto loaded = analysis::load_locator(m);
  ASSERT_TRUE(loaded);
  auto r = verify_method_source_inputs(cache, timings, files_, *store_, recipe, *loaded, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "SOURCE_CAPTURE_INPUT_REQUIRED");
  EXPECT_EQ(member(r.error().details, "methodId"), json::Value("m1"));
  EXPECT_TRUE(cache.images.empty());
  EXPECT_EQ(timings.stages["sourceLoad"].calls, 1u);
}

class SourceCapture : public testing::MigrationHome {};

TEST_F(SourceCapture, ConvertsManifestsPayloadsAndOriginals) {
  const std::string manifest = source_manifest();
  const std::string sha = sha256_hex(recipes::testing::file_bytes(manifest));
  auto method = json::parse_json_text(
      R"({"id":"m1","inputManifests":[")" + manifest + R"("],"inputClosure":[{"file":")" + manifest +
      R"(","sha256":")" + sha + R"("},{"file":"/gone/one.bin","sha256":")" + std::string(64, 'c') +
      R"("},{"file":"/gone/ONE.bin","sha256":")" + std::string(64, 'c') + R"("}]})");
  ASSERT_TRUE(method);
  auto assets = convert_source_capture(*method, *store_);
  ASSERT_TRUE(assets) << assets.error().code << ": " << assets.error().message;
  const std::string key = sha256_hex(std::string("m1"));
  ASSERT_EQ(assets->size(), 3u);
  EXPECT_EQ((*assets)[0].kind, "analysis-input");
  EXPECT_EQ((*assets)[0].path, source_input_asset_path(*method, manifest));
  EXPECT_EQ((*assets)[0].dependencies, std::vector<std::string>{exe_sha_});
  EXPECT_EQ((*assets)[1].kind, "module");
  EXPECT_EQ((*assets)[1].path, "source-inputs/" + key + "/payloads/" + exe_sha_);
  EXPECT_EQ((*assets)[2].kind, "legacy-original");
  EXPECT_EQ((*assets)[2].path, "source-originals/" + key + "/" + std::string(64, 'c'));

  auto nothing = convert_source_capture(*json::parse_json_text("{}"), *store_);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
  EXPECT_EQ(source_method_key(*json::parse_json_text("{}")), sha256_hex(std::string("method")));

  auto wrong = json::parse_json_text(R"({"inputManifests":[")" + manifest + R"("],"inputClosure":[{"file":")" +
                                     manifest + R"(","sha256":")" + std::string(64, '0') + R"("}]})");
  auto mismatch = convert_source_capture(*wrong, *store_);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().code, "SOURCE_INPUT_HASH_MISMATCH");
  EXPECT_EQ(member(mismatch.error().details, "file"), json::Value(manifest));

  auto absent = convert_source_capture(*json::parse_json_text(R"({"inputManifests":["/nowhere/m.json"]})"), *store_);
  ASSERT_TRUE(absent);
  ASSERT_EQ(absent->size(), 1u);
  EXPECT_FALSE((*absent)[0].expectedSha256);
}

}  // namespace
}  // namespace kelbrin::migration

namespace kelbrin::migration {
namespace {

class CommittedRecipes : public testing::MigrationHome {};

TEST_F(CommittedRecipes, EditedManifestWithOldRevisionConflicts) {
  const store::RecipeManifest recipe =
      save({recipes::testing::anchored_method("m1", recipes::testing::banner_value, exe_sha_)});
  auto same = committed_recipe_manifest(*store_, recipe);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(*same, recipe);
  store::RecipeManifest edited = recipe;
  edited.recipe.methods[0].as_object().set("moduleName", json::Value("other.exe"));
  auto conflict = committed_recipe_manifest(*store_, edited);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "OPERATION_CONFLICT");
  store::RecipeManifest unknown = recipe;
  unknown.revision = std::string(64, '9');
  EXPECT_FALSE(committed_recipe_manifest(*store_, unknown));
}

}  // namespace
}  // namespace kelbrin::migration
