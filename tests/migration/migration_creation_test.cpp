#include "migration/migration_creation.h"

#include <gtest/gtest.h>

#include "analysis/timed_hash.h"
#include "analysis/bounded_file_read.h"
#include "analysis/pe_image.h"
#include "json/reader.h"
#include "store/recipe_save.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "migration/committed_recipes.h"
#include "migration_home.h"
#include "platform/file_hooks.h"
#include "store/revisions.h"
#include "store/stage_timing.h"

namespace kelbrin::migration {
namespace {

using recipes::testing::anchored_method;
using recipes::testing::banner_value;
using recipes::testing::file_bytes;
using testing::member;

// A home with the fixture recipe saved against build A; creation targets
// build B with fakes in place of the journal and the run.
class Creation : public testing::MigrationHome {
 protected:
  void SetUp() override {
    MigrationHome::SetUp();
    manifest_ = save({anchored_method("m1", banner_value, exe_sha_)});
  }

  MigrationCreation request() {
    MigrationCreation r;
    r.executable = testing::program_b_path();
    r.build_key = "demo@2";
    r.product = "demo";
    r.recipe_selectors = {"banner-recipe"};
    r.read_document = [](const std::string& path) { return json::parse_json(file_bytes(path)); };
    r.module_inputs = [this]() -> Result<std::vector<ModuleInput>> { return modules_; };
    return r;
  }

  Result<json::Value> create(const MigrationCreation& r) { return create_migration_operation(r, *store_, services_, files_); }

  std::vector<store::PersistentOperation> migrations() {
    auto listed = store::list_operations(*store_, std::string_view("migration"));
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<store::PersistentOperation>{};
  }

  /// A module input over a copy of build A's program named `name`.
  ModuleInput module_file(const std::string& name, const std::string& content_suffix = "") {
    const std::string path = inputs_ + "/" + name;
    testing::write_text(path, file_bytes(recipes::testing::program_path()) + content_suffix);
    return ModuleInput{name, path, sha256_hex(file_bytes(path)), "dependency"};
  }

  store::RecipeManifest manifest_;
  std::vector<ModuleInput> modules_;
  std::vector<std::string> runs_;
  std::vector<bool> journals_;  // the closure-check flag of each journal call
  std::optional<Error> journal_error_;
  MigrationServices services_{
      [this](const store::Store&, const std::string& id) -> Result<json::Value> {
        runs_.push_back(id);
        return json::make_object({{"ran", json::Value(id)}});
      },
      [this](const store::Store&, store::PersistentOperation& op, bool check_closure) -> Result<void> {
        journals_.push_back(check_closure);
        if (journal_error_) return fail(*journal_error_);
        op.data.as_object().set("sourceRetention", json::Value("journaled"));
        return {};
      }};
  analysis::PlatformInputFiles files_;
};

TEST_F(Creation, RecordsTheOperationAndRunsIt) {
  auto created = create(request());
  ASSERT_TRUE(created) << created.error().code << ": " << created.error().message;
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(journals_, std::vector<bool>{false});
  const std::string id = runs_[0];
  EXPECT_EQ(*created, json::make_object({{"ran", json::Value(id)}}));

  auto stored = store::read_operation(*store_, id);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->kind, "migration");
  EXPECT_EQ(stored->state, "assets-ready");
  const json::Value modules(json::Array{target_modules()});
  const json::Value expected_fingerprint = json::make_object({
      {"recipes", json::Value(json::Array{json::make_object(
                      {{"id", json::Value("banner-recipe")}, {"revision", json::Value(manifest_.revision)}})})},
      {"target", json::build_identity_to_json(target_)},
      {"modules", modules},
      {"engine", json::Value("2.1.2")},
  });
  EXPECT_EQ(stored->fingerprint, sha256_hex(json::canonical_json(expected_fingerprint)));
  EXPECT_EQ(id, "migration-" + stored->fingerprint.substr(0, 24));

  const json::Value& d = stored->data;
  EXPECT_EQ(member(d, "target"), json::build_identity_to_json(target_));
  EXPECT_EQ(member(d, "modules"), modules);
  EXPECT_EQ(member(d, "moduleSetSha256"), json::Value(sha256_hex(json::canonical_json(modules))));
  EXPECT_EQ(member(d, "recipes"), json::Value(json::Array{store::recipe_manifest_to_value(manifest_)}));
  EXPECT_EQ(member(d, "steps"), json::Value(json::Object()));
  EXPECT_EQ(member(d, "bindings"), json::Value(json::Object()));
  EXPECT_EQ(member(d, "requests"), json::Value(json::Array()));
  EXPECT_EQ(member(d, "engine"), json::Value("2.1.2"));
  EXPECT_EQ(member(d, "sourceRetention"), json::Value("journaled"));  // the journal ran before recording
  const bool exe_retained = std::any_of(stored->assets.begin(), stored->assets.end(), [&](const AssetRef& a) {
    return a.sha256 == b_sha_ && a.kind == "executable";
  });
  EXPECT_TRUE(exe_retained);
  const std::string file = file_bytes(store::operation_path(*store_, id));

  // Equal inputs continue the same operation: a resumption (the journal
  // verifies with its closure check), nothing recreated.
  auto again = create(request());
  ASSERT_TRUE(again) << again.error().code << ": " << again.error().message;
  EXPECT_EQ(runs_, (std::vector<std::string>{id, id}));
  EXPECT_EQ(journals_, (std::vector<bool>{false, true}));
  EXPECT_EQ(migrations().size(), 1u);
  EXPECT_EQ(file_bytes(store::operation_path(*store_, id)), file);
}

TEST_F(Creation, TheModuleSetIsPartOfTheIdentity) {
  MigrationCreation base = request();
  base.operation_id = "health";
  ASSERT_TRUE(create(base));
  const std::string file = file_bytes(store::operation_path(*store_, "health"));

  // Another module set under the same explicit id: refused, nothing written.
  modules_ = {module_file("engine.dll")};
  auto conflict = create(base);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().code, "OPERATION_CONFLICT");
  EXPECT_EQ(conflict.error().message, "operation belongs to different inputs");
  EXPECT_EQ(runs_.size(), 1u);
  EXPECT_EQ(journals_.size(), 1u);
  EXPECT_EQ(file_bytes(store::operation_path(*store_, "health")), file);

  // Without the id, the module set gives another default id; modules are
  // sorted together with the executable whatever order they came in.
  modules_ = {module_file("zeta.dll"), module_file("Alpha.dll")};
  ASSERT_TRUE(create(request()));
  modules_ = {modules_[1], modules_[0]};
  ASSERT_TRUE(create(request()));
  ASSERT_EQ(runs_.size(), 3u);
  EXPECT_EQ(runs_[1], runs_[2]);
  EXPECT_NE(runs_[1], "health");
  auto stored = store::read_operation(*store_, runs_[1]);
  ASSERT_TRUE(stored);
  std::vector<std::string> names;
  for (const json::Value& m : member(stored->data, "modules").as_array()) names.push_back(member(m, "name").as_string());
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha.dll", "versioned_program_b.exe", "zeta.dll"}));

  // A module of other content (and size) under the same name: another identity.
  modules_ = {module_file("zeta.dll", "x"), module_file("Alpha.dll")};
  ASSERT_TRUE(create(request()));
  EXPECT_NE(runs_.back(), runs_[1]);
}

TEST_F(Creation, RecipeSelectionScopesAndDuplicates) {
  const store::RecipeManifest second = save({anchored_method("m2", banner_value, exe_sha_)});
  const store::RecipeManifest other = save({anchored_method("m1", banner_value, exe_sha_)}, "other-recipe");
  ASSERT_NE(second.revision, manifest_.revision);
  auto revisions_of = [&](const std::string& id) {
    std::vector<std::pair<std::string, std::string>> got;
    auto stored = store::read_operation(*store_, id);
    EXPECT_TRUE(stored);
    if (!stored) return got;
    for (const json::Value& m : member(stored->data, "recipes").as_array()) {
      got.emplace_back(member(member(m, "recipe"), "id").as_string(), member(m, "revision").as_string());
    }
    return got;
  };
  auto latest = store::list_recipe_revisions(*store_, false);
  ASSERT_TRUE(latest);
  std::string banner_latest;
  for (const auto& row : *latest) {
    if (row.id == "banner-recipe") banner_latest = row.revision;
  }

  struct Case {
    std::string name;
    std::vector<std::string> selectors;
    std::optional<std::string> revision;
    bool all;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  std::vector<Case> cases = {
      {"one recipe named twice", {"banner-recipe", "banner-recipe"}, std::nullopt, false,
       {{"banner-recipe", banner_latest}}},
      {"named and all", {"banner-recipe"}, std::nullopt, true,
       {{"banner-recipe", banner_latest}, {"other-recipe", other.revision}}},
      {"revision binds named recipes only", {"banner-recipe"}, manifest_.revision, true,
       {{"banner-recipe", std::min(manifest_.revision, banner_latest)},
        {"banner-recipe", std::max(manifest_.revision, banner_latest)},
        {"other-recipe", other.revision}}},
  };
  if (banner_latest == manifest_.revision) cases.back().expected.erase(cases.back().expected.begin());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    MigrationCreation r = request();
    r.recipe_selectors = c.selectors;
    r.revision = c.revision;
    r.all = c.all;
    r.operation_id = "selection-" + std::to_string(i);
    auto created = create(r);
    ASSERT_TRUE(created) << created.error().code << ": " << created.error().message;
    EXPECT_EQ(revisions_of(*r.operation_id), c.expected);
  }
}

TEST_F(Creation, RecipeFilesMustBeCommittedRevisions) {
  const std::string committed = inputs_ + "/committed.json";
  testing::write_text(committed, json::to_pretty_string(store::recipe_manifest_to_value(manifest_)));
  MigrationCreation r = request();
  r.recipe_selectors.clear();
  r.recipe_files = {committed};
  r.operation_id = "from-file";
  auto created = create(r);
  ASSERT_TRUE(created) << created.error().code << ": " << created.error().message;

  // The same revision text over edited content is refused before any write.
  store::RecipeManifest edited = manifest_;
  edited.recipe.name = "edited";
  const std::string edited_file = inputs_ + "/edited.json";
  testing::write_text(edited_file, json::to_pretty_string(store::recipe_manifest_to_value(edited)));
  r.recipe_files = {edited_file};
  r.operation_id = "edited";
  auto refused = create(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "OPERATION_CONFLICT");
  EXPECT_EQ(refused.error().message, manifest_not_committed_message);
  EXPECT_FALSE(store::read_operation(*store_, "edited"));
  EXPECT_EQ(journals_.size(), 1u);
}

TEST_F(Creation, RefusalsWriteNothing) {
  const std::string not_pe = inputs_ + "/not-pe.exe";
  testing::write_text(not_pe, "plain text, no image");
  struct Case {
    std::string name;
    std::function<void(MigrationCreation&)> change;
    std::string code;
    std::string message;  // empty: not checked
  };
  const Case cases[] = {
      {"no executable", [](MigrationCreation& r) { r.executable.reset(); }, "TARGET_EXE_REQUIRED",
       "migration requires --target-exe"},
      {"no build", [](MigrationCreation& r) { r.build_key.reset(); }, "BUILD_REQUIRED", "target build required"},
      {"blank product", [](MigrationCreation& r) { r.product = " \t"; }, "BUILD_IDENTITY_INVALID",
       "product, buildKey and exact EXE SHA256 are required"},
      {"empty build key", [](MigrationCreation& r) { r.build_key = ""; }, "BUILD_IDENTITY_INVALID", ""},
      {"missing executable", [&](MigrationCreation& r) { r.executable = inputs_ + "/absent.exe"; }, "IO_ERROR", ""},
      {"executable not an image", [&](MigrationCreation& r) { r.executable = not_pe; }, "PE_INVALID", ""},
      {"no recipe", [](MigrationCreation& r) { r.recipe_selectors.clear(); }, "RECIPE_REQUIRED",
       "provide recipe ids, --recipe, --recipe-file or --all"},
      {"unknown recipe", [](MigrationCreation& r) { r.recipe_selectors = {"nothing"}; }, "RECIPE_NOT_FOUND", ""},
      {"module without a file",
       [](MigrationCreation& r) {
         r.module_inputs = []() -> Result<std::vector<ModuleInput>> {
           return std::vector<ModuleInput>{ModuleInput{"engine.dll", std::nullopt, std::string(64, 'a'), "dependency"}};
         };
       },
       "MODULE_INPUT_REQUIRED", "engine.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MigrationCreation r = request();
    c.change(r);
    auto refused = create(r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code) << refused.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(refused.error().message, c.message);
    }
    if (c.code == "IO_ERROR") {
      // A file that cannot be read is named.
      EXPECT_EQ(refused.error().details, json::make_object({{"path", json::Value(inputs_ + "/absent.exe")}}));
    } else {
      EXPECT_TRUE(refused.error().details.is_null());
    }
  }
  EXPECT_TRUE(migrations().empty());
  EXPECT_TRUE(journals_.empty());
  EXPECT_TRUE(runs_.empty());

  // A journal failure leaves no migration operation behind.
  journal_error_ = new_error("SOURCE_ASSET_CORRUPT", "corrupt");
  auto journal_failed = create(request());
  ASSERT_FALSE(journal_failed);
  EXPECT_EQ(journal_failed.error().code, "SOURCE_ASSET_CORRUPT");
  EXPECT_TRUE(migrations().empty());
  EXPECT_TRUE(runs_.empty());
}

// A creation stopped while the target inputs were being retained (the
// store of B's executable fails, as a killed process leaves it) is finished
// by the next creation with the same inputs, never run without its inputs.
TEST_F(Creation, RetentionStoppedHalfwayIsFinishedByTheNextCreation) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file calls are not reported in this build";
  const std::string b_asset = "assets/sha256/" + b_sha_;
  platform::set_file_call_hook([&](platform::FileCall call, std::string_view path) -> Result<void> {
    const bool publishes = call == platform::FileCall::link || call == platform::FileCall::rename;
    if (publishes && path.ends_with(b_asset)) return fail("IO_ERROR", "stopped");
    return {};
  });
  auto stopped = create(request());
  platform::set_file_call_hook({});
  ASSERT_FALSE(stopped);
  ASSERT_EQ(migrations().size(), 1u);
  const std::string id = migrations()[0].id;
  EXPECT_EQ(migrations()[0].state, "assets-pending");
  EXPECT_FALSE(std::filesystem::exists(home_ + "/" + b_asset));
  EXPECT_TRUE(runs_.empty());

  auto finished = create(request());
  ASSERT_TRUE(finished) << finished.error().code << ": " << finished.error().message;
  EXPECT_EQ(runs_, std::vector<std::string>{id});
  auto stored = store::read_operation(*store_, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state, "assets-ready");
  EXPECT_EQ(member(stored->data, "missingFiles"), json::Value(json::Array()));
  EXPECT_EQ(file_bytes(home_ + "/" + b_asset), file_bytes(testing::program_b_path()));
  EXPECT_EQ(migrations().size(), 1u);
}

// An operation the JSON reader could not read back is refused before the
// journal (which stores an operation of its own) runs.
TEST_F(Creation, AnOperationTooDeepToReadBackIsRefusedBeforeAnyWrite) {
  // A recipe whose manifest reads back, but which nests too deep once it
  // sits in the operation's data.recipes (three levels further in).
  store::SaveRequest save_request;
  save_request.recipe.schema = "kelbrin.recipe.v2";
  save_request.recipe.id = "deep-recipe";
  save_request.recipe.methods = {anchored_method("m1", banner_value, exe_sha_)};
  json::Value deep(json::Array{});
  for (int depth = 1; depth < json::max_nesting_depth - 5; ++depth) deep = json::Value(json::Array{deep});
  save_request.recipe.metadata.emplace("algorithmPrerequisites", deep);
  save_request.build = BuildIdentity{"demo", "demo@1", exe_sha_};
  save_request.executable = recipes::testing::program_path();
  auto saved = store::save_recipe(*store_, save_request);
  ASSERT_TRUE(saved) << saved.error().code << ": " << saved.error().message;

  MigrationCreation r = request();
  r.recipe_selectors = {"deep-recipe"};
  auto refused = create(r);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "OPERATION_DEPTH_LIMIT") << refused.error().message;
  EXPECT_TRUE(journals_.empty());
  EXPECT_TRUE(migrations().empty());
}

// The executable is streamed through SHA-256 once; the bounded read for
// parsing takes that digest from the command's memo instead of hashing the
// whole file again.
TEST_F(Creation, TheExecutableIsHashedOnce) {
  const std::string bytes = file_bytes(testing::program_b_path());
  const std::span<const std::uint8_t> image(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const analysis::HashCounters parse_before = analysis::hash_counters_snapshot();
  ASSERT_TRUE(analysis::parse_pe64(image, testing::program_b_path(), target_, b_sha_));
  const std::uint64_t parse_bytes = analysis::hash_counters_snapshot().hashed_bytes - parse_before.hashed_bytes;

  const analysis::HashCounters before = analysis::hash_counters_snapshot();
  const auto store_before = store::image_hash_counters();
  MigrationCreation r = request();
  r.recipe_selectors.clear();  // stops right after the executable was loaded
  ASSERT_FALSE(create(r));
  EXPECT_EQ(store::image_hash_counters().bytes - store_before.bytes, b_bytes_);
  EXPECT_EQ(analysis::hash_counters_snapshot().hashed_bytes - before.hashed_bytes, parse_bytes);
}

// The executable's identity is checked before its size: a file past the
// 512 MiB read bound is hashed, then refused; one at the bound is read.
TEST_F(Creation, TheExecutableBoundComesAfterItsIdentity) {
  const std::string big = inputs_ + "/big.exe";
  struct Case {
    std::uint64_t bytes;
    std::optional<std::string> product;
    std::string code;
  };
  const Case cases[] = {
      {analysis::max_input_file_bytes + 1, " ", "BUILD_IDENTITY_INVALID"},
      {analysis::max_input_file_bytes + 1, "demo", "INPUT_LIMIT"},
      {analysis::max_input_file_bytes, "demo", "PE_INVALID"},  // read and parsed: zeros are no image
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    { std::ofstream(big, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(big, c.bytes);  // sparse: no disk space taken
    MigrationCreation r = request();
    r.executable = big;
    r.product = c.product;
    const auto store_before = store::image_hash_counters();
    auto refused = create(r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code) << refused.error().message;
    EXPECT_EQ(store::image_hash_counters().bytes - store_before.bytes, c.bytes);
  }
  std::filesystem::remove(big);
}

TEST(MigrationOrders, RecipeManifestsAndModuleEntries) {
  auto manifest = [](std::string id, std::string revision) {
    store::RecipeManifest m;
    m.recipe.id = std::move(id);
    m.revision = std::move(revision);
    return m;
  };
  std::vector<store::RecipeManifest> manifests = {manifest("b", "2"), manifest("a", "10"), manifest("b", "2"),
                                                  manifest("a", "1"), manifest("ab", "1"), manifest("b", "1")};
  sort_recipe_manifests(manifests);
  std::vector<std::string> order;
  for (const auto& m : manifests) order.push_back(m.recipe.id + "@" + m.revision);
  // Prefixes first, bytes compared; a revision equal to the one before is dropped.
  EXPECT_EQ(order, (std::vector<std::string>{"a@1", "a@10", "ab@1", "b@1", "b@2"}));

  std::vector<ModuleIdentity> modules = {{"b.dll", "1", 0, "dependency"},
                                         {"Game.exe", "2", 0, "executable"},
                                         {"B.DLL", "3", 0, "dependency"},
                                         {"a.dll", "4", 0, "dependency"}};
  sort_module_entries(modules);
  std::vector<std::string> hashes;
  for (const auto& m : modules) hashes.push_back(m.sha256);
  EXPECT_EQ(hashes, (std::vector<std::string>{"4", "1", "3", "2"}));  // equal names keep their order

  EXPECT_EQ(canonical_json_sha256(json::make_object({{"b", json::Value(1)}, {"a", json::Value("x")}})),
            sha256_hex(R"({"a":"x","b":1})"));
}

}  // namespace
}  // namespace kelbrin::migration
