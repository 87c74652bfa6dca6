// The store commands that retain inputs (build and asset imports), the
// option readers they share, and the asset, recipe and recovery commands,
// run in process against a temporary home.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/commands/recipes.h"
#include "cli/commands/store_commands.h"
#include "cli/commands/store_inputs.h"
#include "cli/dispatch.h"
#include "core/sha256.h"
#include "json/writer.h"
#include "store/operations.h"
#include "store/revisions.h"
#include "store/records.h"
#include "store/store.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

std::string sha_of(std::string_view bytes) { return sha256_hex(bytes); }

std::string ascii_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

class StoreFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(KELBRIN_BINARY_DIR) / "tests/store-tmp" / (std::string(info->test_suite_name()) + "." + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string file(const std::string& name, const std::string& bytes) const {
    fs::path path = root_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::string at(const std::string& name) const { return (root_ / name).string(); }

  Result<json::Value> run(std::string path, OptionMap options = {}, std::vector<std::string> items = {},
                          FlagSet flags = {}) const {
    CommandInvocation inv;
    inv.path = std::move(path);
    options["home"] = {(root_ / "home").string()};
    inv.options = std::move(options);
    inv.items = std::move(items);
    inv.flags = std::move(flags);
    return dispatch_store_command(inv);
  }
  json::Value ok(std::string path, OptionMap options = {}, std::vector<std::string> items = {},
                 FlagSet flags = {}) const {
    Result<json::Value> result = run(std::move(path), std::move(options), std::move(items), std::move(flags));
    EXPECT_TRUE(result) << (result ? "" : result.error().code + " " + result.error().message);
    return result ? *result : json::Value();
  }
  std::string code(std::string path, OptionMap options = {}, std::vector<std::string> items = {},
                   FlagSet flags = {}) const {
    Result<json::Value> result = run(std::move(path), std::move(options), std::move(items), std::move(flags));
    EXPECT_FALSE(result) << json::to_compact_string(*result);
    return result ? std::string("<ok>") : result.error().code;
  }
  store::Store store() const { return *store::open_store((root_ / "home").string()); }

  fs::path root_;
};

std::string text(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : "<absent>";
}

std::string compact(const json::Value* value) { return value ? json::to_compact_string(*value) : "<absent>"; }

// ---- declared inputs ----

TEST_F(StoreFolder, DeclaredFileInputs) {
  struct Case {
    OptionMap options;
    std::string expected;  // source>path:kind entries joined by "," or the error code
  };
  const Case cases[] = {
      {{{"file", {"notes.txt"}}}, "notes.txt>notes.txt:evidence"},
      {{{"file", {"logs/run.txt=C:\\tmp\\x.txt"}}}, "C:\\tmp\\x.txt>logs/run.txt:evidence"},
      {{{"dependency", {"lib.js=a=b.js"}}}, "a=b.js>lib.js:script-dependency"},
      {{{"file", {"a.txt", "c.txt"}}, {"dependency", {"b.js"}}},
       "a.txt>a.txt:evidence,c.txt>c.txt:evidence,b.js>b.js:script-dependency"},
      {{{"file", {"dir/sub/n.txt"}}}, "dir/sub/n.txt>n.txt:evidence"},
      {{{"file", {"C:"}}}, "ASSET_PATH_INVALID"},
      {{{"file", {"a/.."}}}, "ASSET_PATH_INVALID"},
      {{{"file", {"logs/"}}}, "ASSET_PATH_INVALID"},
      // Archive paths are closure paths: nothing that leaves the archive.
      {{{"file", {"../up.txt=x"}}}, "ASSET_PATH_ESCAPE"},
      {{{"file", {"/abs.txt=x"}}}, "ASSET_PATH_ESCAPE"},
      {{{"dependency", {"C:/d.js=x"}}}, "ASSET_PATH_ESCAPE"},
      {{{"file", {"=x"}}}, "ASSET_PATH_ESCAPE"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    Result<std::vector<AssetInput>> inputs = collect_declared_file_inputs(c.options);
    std::string got;
    if (!inputs) {
      got = inputs.error().code;
      // An escape names the path that escapes (an empty one has none).
      if (got == "ASSET_PATH_ESCAPE" && !c.options.begin()->second.front().starts_with("=")) {
        EXPECT_NE(inputs.error().details.find("path"), nullptr) << inputs.error().message;
      }
    } else {
      for (const AssetInput& input : *inputs) {
        if (!got.empty()) got += ",";
        got += input.source.string() + ">" + input.path.value_or("?") + ":" + input.kind;
        EXPECT_TRUE(input.dependencies.empty());
        EXPECT_FALSE(input.expectedSha256);
      }
    }
    EXPECT_EQ(got, c.expected) << json::to_compact_string(json::Value(c.options.begin()->first));
  }
}

TEST_F(StoreFolder, ModuleFileInputs) {
  std::string foo = file("Foo.DLL", "foo bytes");
  std::string other = file("other/foo.dll", "other bytes");
  std::string at_name = file("x@y.dll", "at bytes");

  auto modules = collect_module_file_inputs({{"module-file", {foo, "bar.dll@ABC", "n@me=" + at_name}}});
  ASSERT_TRUE(modules) << modules.error().message;
  ASSERT_EQ(modules->size(), 3u);
  EXPECT_EQ((*modules)[0].name, "Foo.DLL");
  EXPECT_EQ((*modules)[0].sha256, sha_of("foo bytes"));
  EXPECT_EQ((*modules)[0].path, fs::path(foo));
  EXPECT_EQ((*modules)[1].name, "bar.dll");
  EXPECT_EQ((*modules)[1].sha256, "ABC") << "a declared hash is taken as written";
  EXPECT_FALSE((*modules)[1].path);
  EXPECT_EQ((*modules)[2].name, "n@me") << "an \"@\" before \"=\" stays in the name";
  EXPECT_EQ((*modules)[2].role, "dependency");

  struct Case {
    std::vector<std::string> values;
    std::string_view code;
  };
  const Case failures[] = {
      {{foo, other}, "MODULE_DUPLICATE"},
      {{"a.dll@1", "A.DLL@2"}, "MODULE_DUPLICATE"},
      {{"dir/"}, "MODULE_NAME_INVALID"},
      {{at("missing.dll")}, "IO_ERROR"},
      {{"m.dll=" + root_.string()}, "ASSET_SOURCE_INVALID"},
      // The hash comes first: a repeated name whose file is missing says so.
      {{foo, "foo.dll=" + at("absent.dll")}, "IO_ERROR"},
  };
  for (const Case& c : failures) {
    auto result = collect_module_file_inputs({{"module-file", c.values}});
    ASSERT_FALSE(result) << c.values.back();
    EXPECT_EQ(result.error().code, c.code) << c.values.back();
  }
  EXPECT_TRUE(collect_module_file_inputs({})->empty());
}

TEST_F(StoreFolder, BuildIdentityFromOptions) {
  const std::string hash(64, 'a');
  std::string exe = file("game.exe", "exe bytes");
  std::string exe_hash = sha_of("exe bytes");
  std::string nested = file("nested.json", R"({"identity":{"product":"p","buildKey":"k","executableSha256":")" +
                                               hash + R"("}})");
  std::string flat = file("flat.json", R"({"buildKey":"fk","executableSha256":")" + hash + R"("})");
  std::string numeric = file("numeric.json", R"({"buildKey":5,"executableSha256":")" + hash + R"("})");

  struct Case {
    std::string name;
    OptionMap options;
    std::optional<std::string> executable;
    std::string expected;  // product|buildKey|hash, or the error code
  };
  const Case cases[] = {
      {"default product", {{"build", {"11.0.2.56421"}}, {"exe-sha256", {hash}}}, std::nullopt,
       "wow|11.0.2.56421|" + hash},
      {"product from key", {{"build", {"classic@1.15"}}, {"exe-sha256", {hash}}}, std::nullopt,
       "classic|classic@1.15|" + hash},
      {"empty product", {{"build", {"@1"}}, {"exe-sha256", {hash}}}, std::nullopt, "BUILD_IDENTITY_INVALID"},
      {"recipe-build", {{"recipe-build", {"rb"}}, {"exe-sha256", {hash}}}, std::nullopt, "wow|rb|" + hash},
      {"nested manifest", {{"manifest", {nested}}}, std::nullopt, "p|k|" + hash},
      {"options override", {{"manifest", {nested}}, {"build", {"b"}}, {"product", {"q"}}}, std::nullopt,
       "q|b|" + hash},
      {"flat manifest", {{"manifest", {flat}}}, std::nullopt, "wow|fk|" + hash},
      {"numeric key", {{"manifest", {numeric}}}, std::nullopt, "BUILD_IDENTITY_REQUIRED"},
      {"no key", {{"exe-sha256", {hash}}}, exe, "BUILD_IDENTITY_REQUIRED"},
      {"missing exe with hash", {{"build", {"b"}}, {"exe-sha256", {hash}}}, at("absent.exe"), "wow|b|" + hash},
      {"missing exe without hash", {{"build", {"b"}}}, at("absent.exe"), "BUILD_IDENTITY_REQUIRED"},
      {"hashed exe", {{"build", {"b"}}}, exe, "wow|b|" + exe_hash},
      {"exe mismatch", {{"build", {"b"}}, {"exe-sha256", {hash}}}, exe, "EXE_HASH_MISMATCH"},
      {"exe case differs", {{"build", {"b"}}, {"exe-sha256", {ascii_upper(exe_hash)}}}, exe,
       "EXE_HASH_MISMATCH"},
      {"blank key", {{"build", {"  "}}, {"exe-sha256", {hash}}}, std::nullopt, "BUILD_IDENTITY_INVALID"},
      {"spaces kept", {{"build", {" k "}}, {"exe-sha256", {hash}}}, std::nullopt, "wow| k |" + hash},
      {"63 digits", {{"build", {"b"}}, {"exe-sha256", {hash.substr(1)}}}, std::nullopt, "BUILD_IDENTITY_INVALID"},
      // A malformed declaration is refused before the file is read.
      {"malformed hash, exe at hand", {{"build", {"b"}}, {"exe-sha256", {"zz"}}}, exe, "BUILD_IDENTITY_INVALID"},
      {"letter g", {{"build", {"b"}}, {"exe-sha256", {"g" + hash.substr(1)}}}, std::nullopt,
       "BUILD_IDENTITY_INVALID"},
      {"folder as exe", {{"build", {"b"}}}, root_.string(), "ASSET_SOURCE_INVALID"},
  };
  for (const Case& c : cases) {
    Result<BuildIdentity> identity = build_identity_from_options(c.options, c.executable);
    std::string got = identity ? identity->product + "|" + identity->buildKey + "|" + identity->executableSha256
                               : identity.error().code;
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // An --exe the system cannot look up is no missing --exe: its error names
  // the path and says it is too long, with or without a declared hash.
  const std::string long_exe = at(std::string(4800, 'x') + ".exe");
  for (const OptionMap& options : {OptionMap{{"build", {"b"}}}, OptionMap{{"build", {"b"}}, {"exe-sha256", {hash}}}}) {
    Result<BuildIdentity> identity = build_identity_from_options(options, long_exe);
    ASSERT_FALSE(identity);
    EXPECT_EQ(identity.error().code, "IO_ERROR");
    EXPECT_NE(identity.error().message.find("too long"), std::string::npos) << identity.error().message;
    EXPECT_EQ(identity.error().details.find("path")->as_string(), long_exe);
  }
}

// "recipes save" reads its build with the same identity as "builds import":
// the product before "@", --recipe-build, and a malformed hash refused
// before the executable is staged.
TEST_F(StoreFolder, RecipesSaveTakesTheStoreBuildIdentity) {
  std::string recipe = file("recipe.json",
                            R"({"schema":"kelbrin.recipe.v2","id":"r","output":{"n":{"type":"u32"}},)"
                            R"("reader":{"kind":"profile","profile":{"schema":"kelbrin.profile.v2",)"
                            R"("fields":{"n":{"root":{"rva":"0x1000"},"type":"u32"}}}}})");
  std::string exe = file("game.exe", "exe bytes");
  store::Store home = *store::open_store((root_ / "home").string());
  auto save = [&](OptionMap options) {
    options["input"] = {recipe};
    return run_recipes_save(CommandInvocation{"recipes save", {}, std::move(options), {}}, home);
  };
  struct Case {
    std::string name;
    OptionMap options;
    std::string expected;  // product|buildKey, or the error code
  };
  const Case cases[] = {
      {"product before @", {{"build", {"Prod@1"}}, {"exe", {exe}}}, "Prod|Prod@1"},
      {"recipe-build", {{"recipe-build", {"Other@2"}}, {"exe", {exe}}}, "Other|Other@2"},
      {"malformed hash", {{"build", {"Prod@1"}}, {"exe", {exe}}, {"exe-sha256", {"zz"}}}, "BUILD_IDENTITY_INVALID"},
  };
  for (const Case& c : cases) {
    Result<json::Value> saved = save(c.options);
    std::string got;
    if (!saved) {
      got = saved.error().code;
    } else {
      Result<store::RecipeManifest> manifest = store::resolve_recipe_manifest(home, "r", text(*saved, "revision"));
      got = manifest ? manifest->build.product + "|" + manifest->build.buildKey : json::to_compact_string(*saved);
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// ---- a damaged index ----

// Damage behind the index's intact first page, met when the store opens
// and reads its rows: the index is rebuilt and the command goes on.
TEST_F(StoreFolder, ADamagedIndexIsRebuiltByTheFirstCommandThatMeetsIt) {
  for (std::string_view id : {"a", "b", "c"}) {
    ASSERT_TRUE(store::put_record(store(), "note", id, json::Value::object(), {}));
  }
  const fs::path index = root_ / "home/v2/index.sqlite";
  auto damage = [&] {
    ASSERT_FALSE(fs::exists(fs::path(index.string() + "-wal"))) << "the last connection checkpoints";
    std::ifstream in(index, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4096u);
    std::fill(bytes.begin() + 4096, bytes.end(), '\x5a');
    std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
  };
  auto moved = [&] {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(root_ / "home/v2/cache")) {
      count += entry.path().filename().string().starts_with("corrupt-index-") ? 1 : 0;
    }
    return count;
  };
  auto command = [&](std::string path, OptionMap options, FlagSet flags = {}) {
    CommandInvocation inv;
    inv.path = std::move(path);
    options["home"] = {(root_ / "home").string()};
    inv.options = std::move(options);
    inv.flags = std::move(flags);
    return dispatch_command(inv);
  };

  damage();
  auto status = command("database status", {});
  ASSERT_TRUE(status) << status.error().code << " " << status.error().message;
  EXPECT_EQ(compact(status->find("records")), "3");
  EXPECT_EQ(moved(), 1u);

  // The store's opening reads every row, so a change meets the damage
  // before it starts: the index is rebuilt and the change goes on.
  damage();
  auto deleted = command("recipes delete", {{"kind", {"note"}}, {"id", {"a"}}}, {"execute"});
  ASSERT_TRUE(deleted) << deleted.error().code << " " << deleted.error().message;
  EXPECT_EQ(moved(), 2u);
  EXPECT_EQ(compact(command("database status", {})->find("records")), "2");
}

// ---- build import ----

TEST_F(StoreFolder, BuildImportArchivesAndModuleOrderMatters) {
  std::string exe = file("game.exe", "exe");
  std::string a = file("a.dll", "module a");
  std::string b = file("b.dll", "module b");
  std::string notes = file("notes.txt", "notes");

  json::Value first = ok("builds import", {{"exe", {exe}}, {"build", {"1.0"}}, {"module-file", {a, b}},
                                           {"file", {notes}}});
  EXPECT_EQ(compact(first.find("archived")), "true");
  const json::Value& record = *first.find("build");
  json::Value swapped = ok("builds import", {{"exe", {exe}}, {"build", {"1.0"}}, {"module-file", {b, a}}});
  const json::Value& other = *swapped.find("build");
  EXPECT_EQ(compact(record.find("data")->find("moduleSetSha256")),
            compact(other.find("data")->find("moduleSetSha256")));
  EXPECT_NE(text(record, "id"), text(other, "id")) << "the build digest keeps the module order";
  EXPECT_EQ(record.find("assets")->as_array().size(), 4u);

  // The same inputs again: the same record, archived again.
  json::Value again = ok("builds import", {{"exe", {exe}}, {"build", {"1.0"}}, {"module-file", {a, b}},
                                           {"file", {notes}}});
  EXPECT_EQ(again, first);
  auto stored = store::read_operation(store(), "build-import:" + text(record, "id"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state, "complete");

  // ensure: an equal record is returned and nothing is written.
  auto before = fs::last_write_time(store::operation_path(store(), stored->id));
  json::Value ensured = ok("builds ensure", {{"exe", {exe}}, {"build", {"1.0"}}, {"module-file", {a, b}},
                                             {"file", {notes}}});
  EXPECT_EQ(compact(ensured.find("ensured")), "true");
  EXPECT_EQ(*ensured.find("build"), record);
  EXPECT_EQ(fs::last_write_time(store::operation_path(store(), stored->id)), before);
  EXPECT_EQ(code("builds ensure", {{"exe", {exe}}, {"build", {"1.0"}}, {"module-file", {a}},
                                   {"id", {text(record, "id")}}}),
            "BUILD_RECORD_CONFLICT");

  EXPECT_EQ(ok("builds list").find("builds")->as_array().size(), 2u);
  EXPECT_EQ(ok("builds status", {{"id", {text(record, "id")}}}), record);
}

// A run stopped after the build record was written but before its
// operation completed: ensure finishes the operation instead of answering
// over it, and an operation that retained other inputs runs again.
TEST_F(StoreFolder, BuildEnsureCompletesAnOperationStoppedAfterItsRecord) {
  std::string exe = file("game.exe", "exe");
  std::string a = file("a.dll", "module a");
  OptionMap options{{"exe", {exe}}, {"build", {"1.0"}}, {"module-file", {a}}};
  json::Value first = ok("builds import", options);
  const std::string id = "build-import:" + text(*first.find("build"), "id");
  auto complete = store::read_operation(store(), id);
  ASSERT_TRUE(complete);

  for (bool same_assets : {true, false}) {
    SCOPED_TRACE(same_assets ? "record's inputs retained" : "other inputs retained");
    store::PersistentOperation stopped = *complete;
    stopped.state = "assets-ready";
    if (!same_assets) stopped.assets.pop_back();
    ASSERT_TRUE(store::put_operation(store(), stopped));
    json::Value ensured = ok("builds ensure", options);
    EXPECT_EQ(*ensured.find("build"), *first.find("build"));
    auto after = store::read_operation(store(), id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, "complete");
    EXPECT_EQ(after->assets, complete->assets);
  }
}

TEST_F(StoreFolder, BuildImportWaitsForMissingInputsAndResumes) {
  std::string exe = file("game.exe", "exe");
  std::string dll = file("dep.dll", "dependency");
  std::string wrong = file("wrong.dll", "not the dependency");
  std::string declared = "dep.dll@" + sha_of("dependency");

  json::Value waiting = ok("builds import", {{"exe", {exe}}, {"build", {"2.0"}}, {"module-file", {declared}}});
  EXPECT_EQ(compact(waiting.find("archived")), "false");
  EXPECT_EQ(text(waiting, "code"), "ARCHIVE_INPUT_MISSING");
  EXPECT_EQ(compact(waiting.find("missingFiles")), R"(["missing-dep.dll"])");
  std::string id = text(waiting, "operationId");
  EXPECT_EQ(store::read_operation(store(), id)->state, "missing-input");

  EXPECT_EQ(code("builds import", {{"operation-id", {id}}, {"module-file", {"dep.dll=" + wrong}}}),
            "MODULE_HASH_MISMATCH");
  EXPECT_EQ(code("builds import", {{"operation-id", {id}}, {"module-file", {"other.dll=" + dll}}}),
            "OPERATION_CONFLICT");
  EXPECT_EQ(store::read_operation(store(), id)->state, "missing-input");

  json::Value done = ok("builds import", {{"operation-id", {id}}, {"module-file", {"DEP.DLL=" + dll}}});
  EXPECT_EQ(compact(done.find("archived")), "true");
  EXPECT_EQ(store::read_operation(store(), id)->state, "complete");

  // Once the content is held, a declaration by hash alone archives at once.
  json::Value by_hash = ok("builds import", {{"exe-sha256", {sha_of("exe")}}, {"build", {"2.0"}},
                                             {"module-file", {declared}}, {"id", {"by-hash"}}});
  EXPECT_EQ(compact(by_hash.find("archived")), "true");
  json::Value no_exe = ok("builds import", {{"exe-sha256", {std::string(64, 'c')}}, {"build", {"3.0"}}});
  EXPECT_EQ(compact(no_exe.find("missingFiles")), R"(["missing-executable"])");

  // builds recover moves the waiting import on (still waiting) and leaves
  // complete ones alone, whatever operation-id the command carries.
  json::Value recovered = ok("builds recover", {{"operation-id", {id}}});
  ASSERT_EQ(recovered.find("recovered")->as_array().size(), 1u);
  EXPECT_EQ(text(recovered.find("recovered")->as_array()[0], "operationId"), text(no_exe, "operationId"));
  EXPECT_NE(recovered.find("recipes")->find("indexedRevisions"), nullptr);
}

TEST_F(StoreFolder, BuildImportRefusals) {
  std::string exe = file("game.exe", "exe");
  const std::string upper(64, 'A');
  // Hashes the store could never hold are refused before any operation exists.
  EXPECT_EQ(code("builds import", {{"build", {"1"}}, {"exe-sha256", {upper}}}), "ASSET_ID_INVALID");
  EXPECT_EQ(code("builds import", {{"exe", {exe}}, {"build", {"1"}}, {"module-file", {"m.dll@xyz"}}}),
            "ASSET_ID_INVALID");
  EXPECT_TRUE(store::list_operations(store(), std::nullopt)->empty());

  ok("builds import", {{"exe", {exe}}, {"build", {"1"}}, {"id", {"fixed"}}});
  EXPECT_EQ(code("builds import", {{"exe", {exe}}, {"build", {"2"}}, {"id", {"fixed"}}}), "OPERATION_CONFLICT");
  std::string notes = file("n.txt", "n");
  json::Value asset = ok("assets import", {{"input", {notes}}});
  EXPECT_EQ(code("builds import", {{"operation-id", {"asset-import:" + text(asset, "record")}}}),
            "OPERATION_KIND_INVALID");
  EXPECT_EQ(code("builds import", {{"operation-id", {"never"}}}), "OPERATION_NOT_FOUND");
}

// ---- asset import and asset commands ----

TEST_F(StoreFolder, AssetImport) {
  std::string notes = file("notes.txt", "plain text");
  std::string hash = sha_of("plain text");
  json::Value plain = ok("assets import", {}, {notes});
  EXPECT_EQ(text(plain, "assetSha256"), hash);
  EXPECT_EQ(text(plain, "record"), hash);
  EXPECT_EQ(compact(plain.find("assets")),
            R"([{"bytes":10,"dependencies":[],"kind":"evidence","path":"notes.txt","sha256":")" + hash + R"("}])");
  EXPECT_EQ(ok("assets import", {}, {notes}), plain) << "importing twice changes nothing";

  json::Value named = ok("assets import", {{"input", {notes}}, {"id", {"my-notes"}}, {"path", {"docs/n.txt"}}});
  EXPECT_EQ(text(named, "record"), "my-notes");
  EXPECT_EQ(text(named.find("assets")->as_array()[0], "path"), "docs/n.txt");
  EXPECT_EQ(store::read_operation(store(), "asset-import:my-notes")->state, "complete");

  struct Case {
    OptionMap options;
    std::string_view code;
  };
  const Case cases[] = {
      {{{"input", {notes}}, {"sha256", {ascii_upper(hash)}}}, "ASSET_SOURCE_CHANGED"},
      {{{"input", {root_.string()}}}, "ASSET_SOURCE_INVALID"},
      {{{"input", {at("absent")}}}, "IO_ERROR"},
      {{{"input", {notes}}, {"path", {"../out.txt"}}}, "ASSET_PATH_ESCAPE"},
      {{{"input", {notes}}, {"path", {"/etc/x"}}}, "ASSET_PATH_ESCAPE"},
      {{{"input", {notes}}, {"kind", {"nonsense"}}}, "SCHEMA_VALIDATION_FAILED"},
      {{}, "ARGUMENT_REQUIRED"},
  };
  for (const Case& c : cases) EXPECT_EQ(code("assets import", c.options), c.code);
  // A changed file under the same id is another input.
  file("notes.txt", "changed text");
  EXPECT_EQ(code("assets import", {{"input", {notes}}, {"id", {"my-notes"}}}), "OPERATION_CONFLICT");
}

TEST_F(StoreFolder, AssetBudgetCleanupAndEncoding) {
  json::Value status = ok("assets status");
  EXPECT_EQ(compact(status.find("budgetBytes")), "2147483648");
  EXPECT_EQ(ok("assets budget"), status) << "no value reports only";
  EXPECT_EQ(compact(ok("assets budget", {}, {"0x100000"}).find("budgetBytes")), "1048576");
  EXPECT_EQ(compact(ok("assets budget", {}, {"4096"}).find("budgetBytes")), "4096");
  EXPECT_EQ(compact(ok("assets budget", {{"budget", {"8192"}}}, {"4096"}).find("budgetBytes")), "8192");
  EXPECT_EQ(code("assets budget", {{"budget", {"-1"}}}), "INTEGER_INVALID");
  ok("assets budget", {{"budget", {"2147483648"}}});

  std::string notes = file("n.txt", "retained");
  ok("assets import", {{"input", {notes}}, {"id", {"n"}}});
  json::Value plan = ok("assets cleanup");
  EXPECT_EQ(compact(plan.find("executeRequired")), "true");
  EXPECT_EQ(plan.find("references")->as_array().size(), 1u);
  EXPECT_EQ(text(plan, "nextAction"), "Repeat with --execute to collect unreferenced CAS assets");

  json::Value ref = ok("assets compress", {}, {notes});
  EXPECT_EQ(text(ref, "kind"), "encoded-asset");
  std::string descriptor = text(ref, "sha256");
  json::Value shown = ok("assets encoding", {}, {descriptor});
  EXPECT_EQ(text(shown, "schema"), "kelbrin.encoded-asset.v2");
  EXPECT_EQ(text(shown, "decodedSha256"), sha_of("retained"));
  EXPECT_EQ(code("assets encoding", {}, {text(shown, "storedSha256")}), "JSON_INVALID");
  EXPECT_EQ(code("assets encoding"), "ARGUMENT_REQUIRED");

  // The descriptor hash is never item 1; the destination may be item 2.
  EXPECT_EQ(code("assets materialize", {}, {descriptor, at("out.txt")}), "ARGUMENT_REQUIRED");
  json::Value written = ok("assets materialize", {{"sha256", {descriptor}}}, {"ignored", at("out.txt")});
  EXPECT_EQ(text(written, "file"), at("out.txt"));
  EXPECT_EQ(code("assets materialize", {{"hash", {descriptor}}, {"target", {at("small.txt")}},
                                         {"max-bytes", {"7"}}}),
            "ASSET_READ_LIMIT");
  ok("assets materialize", {{"hash", {descriptor}}, {"target", {at("exact.txt")}}, {"max-bytes", {"8"}}});
  EXPECT_FALSE(fs::exists(at("small.txt")));
  EXPECT_TRUE(fs::exists(at("exact.txt")));
}

TEST_F(StoreFolder, AssetEncodingLimit) {
  std::string big = file("big.json", "[" + std::string(65536, ' ') + "]");
  ok("assets import", {{"input", {big}}, {"kind", {"data"}}});
  EXPECT_EQ(code("assets encoding", {{"sha256", {sha_of("[" + std::string(65536, ' ') + "]")}}}),
            "ASSET_READ_LIMIT");
  std::string edge = std::string(65534, ' ');
  std::string fits = file("fits.json", "[" + edge + "]");
  ok("assets import", {{"input", {fits}}, {"kind", {"data"}}});
  json::Value parsed = ok("assets encoding", {{"sha256", {sha_of("[" + edge + "]")}}});
  EXPECT_EQ(compact(&parsed), "[]");
}

// ---- recipes store side and recovery ----

TEST_F(StoreFolder, RecipeStatusDeleteAndRecovery) {
  json::Value status = ok("recipes status");
  EXPECT_EQ(compact(status.find("recipes")), "[]");
  EXPECT_EQ(compact(status.find("operations")), "[]");
  EXPECT_NE(status.find("usage"), nullptr);
  EXPECT_EQ(compact(ok("builds recover").find("recovered")), "[]");
  EXPECT_EQ(code("recipes resume"), "ARGUMENT_REQUIRED");
  EXPECT_EQ(code("recipes show", {{"id", {"absent"}}}), "RECIPE_NOT_FOUND");
  EXPECT_EQ(code("recipes delete", {{"id", {"absent"}}}), "RECIPE_NOT_FOUND");
  EXPECT_EQ(code("recipes delete", {{"kind", {"build"}}, {"id", {"b"}}, {"revision", {"r"}}}),
            "ARGUMENT_INVALID");
  EXPECT_EQ(compact(ok("recipes check").find("ok")), "true");

  std::string exe = file("game.exe", "exe");
  json::Value build = ok("builds import", {{"exe", {exe}}, {"build", {"1"}}, {"id", {"b1"}}});
  std::string operation = "build-import:b1";
  EXPECT_EQ(text(ok("recipes status", {{"operation-id", {operation}}}), "state"), "complete");

  json::Value plan = ok("recipes delete", {{"kind", {"build"}}, {"id", {"b1"}}});
  EXPECT_EQ(compact(plan.find("executeRequired")), "true");
  EXPECT_EQ(compact(plan.find("revision")), "null");
  ASSERT_EQ(plan.find("affectedReferences")->as_array().size(), 1u);
  EXPECT_EQ(compact(plan.find("affectedReferences")->as_array()[0].find("source")), R"("record:build:b1")");
  json::Value op_plan = ok("recipes delete", {{"operation-id", {operation}}});
  EXPECT_EQ(text(op_plan, "kind"), "operation");
  EXPECT_EQ(compact(op_plan.find("affectedReferences")), "[]") << "a complete import retains nothing itself";

  json::Value deleted = ok("recipes delete", {{"kind", {"build"}}, {"id", {"b1"}}}, {}, {"execute"});
  EXPECT_EQ(compact(deleted.find("deleted")), "true");
  EXPECT_EQ(code("builds status", {{"id", {"b1"}}}), "IO_ERROR");
  ok("recipes delete", {{"operation-id", {operation}}}, {}, {"execute"});
  EXPECT_EQ(code("recipes status", {{"operation-id", {operation}}}), "OPERATION_NOT_FOUND");

  json::Value recovered = ok("database lock recover");
  EXPECT_EQ(text(recovered, "lock"), "OS lock ownership recovered on process exit");
  EXPECT_EQ(recovered, ok("assets lock recover"));
  EXPECT_EQ(ok("recipes rebuild"), *recovered.find("recovery"));
  json::Value paths = ok("recipes path");
  EXPECT_EQ(text(paths, "recipeHome"), text(paths, "home"));
  EXPECT_EQ(text(paths, "manifests"), text(paths, "home") + "/v2/revisions");
}

}  // namespace
}  // namespace kelbrin::cli
