// The home, builds and database commands run as a process against
// temporary homes: the configuration, the user folder and the stores all
// live in the scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file_hooks.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

struct StoreScratch {
  Scratch scratch;
  std::map<std::string, std::string> env{{"APPDATA", (scratch.dir() / "appdata").string()}};

  std::string at(std::string_view relative) const { return (scratch.dir() / relative).string(); }
  RunResult run(Texts args, std::map<std::string, std::string> extra = {}) const {
    args.push_back("--json");
    std::map<std::string, std::string> variables = env;
    for (const auto& [k, v] : extra) variables[k] = v;
    return scratch.run(args, "", variables);
  }
  json::Value ok(Texts args, std::map<std::string, std::string> extra = {}) const {
    RunResult result = run(std::move(args), std::move(extra));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    auto value = json::parse_json(result.out);
    EXPECT_TRUE(value) << result.out;
    return value ? *value : json::Value();
  }
  // The error object of a failed run.
  json::Value error(Texts args) const {
    RunResult result = run(std::move(args));
    EXPECT_NE(result.status, 0) << result.out;
    auto value = json::parse_json(result.out);
    EXPECT_TRUE(value) << result.out << result.err;
    return value && value->find("error") ? *value->find("error") : json::Value();
  }
  // Relative path -> SHA-256 of every regular file below `home`.
  std::map<std::string, std::string> digests(const std::string& home) const {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
      if (!entry.is_regular_file()) continue;
      std::string relative = fs::relative(entry.path(), home).generic_string();
      out[relative] = sha256_hex(scratch.read(fs::relative(entry.path(), scratch.dir())));
    }
    return out;
  }
};

std::string member_text(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr && member->is_string() ? member->as_string() : std::string("<absent>");
}

TEST(StoreCommandsE2e, HomeShowAndSet) {
  StoreScratch s;
  json::Value shown = s.ok({"home", "show"});
  EXPECT_EQ(member_text(shown, "source"), "default");
  EXPECT_EQ(member_text(shown, "home"), s.at("home/.kelbrin"));
  EXPECT_TRUE(shown.find("savedHome")->is_null());
  EXPECT_FALSE(fs::exists(s.at("home/.kelbrin"))) << "home show creates nothing";

  json::Value set = s.ok({"home", "set", "lib"});
  EXPECT_EQ(member_text(set, "source"), "saved");
  EXPECT_EQ(member_text(set, "home"), s.at("lib"));
  EXPECT_EQ(member_text(set, "savedHome"), s.at("lib"));
  EXPECT_EQ(member_text(set, "configFile"), s.at("appdata/kelbrin/home.json"));
  EXPECT_TRUE(fs::is_directory(s.at("lib/v2/revisions")));
  EXPECT_EQ(s.ok({"home", "show"}), set);

  // A replacement of the configuration stopped before its rename leaves an
  // empty temporary beside it: the next home set takes it.
  const std::string leftover = s.at("appdata/kelbrin/.home.json-0f8e2c1a-5b7d-4e3f-9a6b-1c2d3e4f5a6b.tmp");
  std::ofstream(leftover).flush();
  ASSERT_TRUE(fs::exists(leftover));
  s.ok({"home", "set", "lib"});
  EXPECT_FALSE(fs::exists(leftover));

  // KELBRIN_HOME still wins over the saved home.
  json::Value env = s.ok({"home", "show"}, {{"KELBRIN_HOME", s.at("other")}});
  EXPECT_EQ(member_text(env, "source"), "environment");
  EXPECT_EQ(member_text(env, "savedHome"), s.at("lib"));

  EXPECT_EQ(member_text(s.error({"home", "set", "--path", ""}), "code"), "HOME_PATH_INVALID");
}

TEST(StoreCommandsE2e, DatabaseBuildsAndLocksOnAFreshHome) {
  StoreScratch s;
  s.ok({"home", "set", "lib"});
  json::Value status = s.ok({"database", "status"});
  EXPECT_EQ(member_text(status, "home"), s.at("lib"));
  EXPECT_EQ(member_text(status, "index"), s.at("lib/v2/index.sqlite"));
  EXPECT_EQ(status.find("rebuildable")->as_bool(), true);
  EXPECT_EQ(json::to_compact_string(*status.find("recipes")), "0");
  EXPECT_EQ(json::to_compact_string(*status.find("records")), "0");

  json::Value lock = s.ok({"database", "lock", "status"});
  EXPECT_EQ(lock, s.ok({"assets", "lock", "status"}));
  EXPECT_EQ(member_text(lock, "file"), s.at("lib/v2/mutation.lock"));
  EXPECT_EQ(member_text(lock, "mechanism"), "OS advisory exclusive file lock");

  EXPECT_EQ(json::to_compact_string(s.ok({"builds", "list"})), R"({"builds":[]})");
  EXPECT_EQ(json::to_compact_string(s.ok({"builds", "status"})), R"({"builds":[],"pending":[]})");
  EXPECT_EQ(member_text(s.error({"builds", "status", "--id", "nope"}), "code"), "IO_ERROR");
}

TEST(StoreCommandsE2e, MigrateThenInspectAndRecover) {
  StoreScratch s;
  s.ok({"home", "set", "old"});
  s.scratch.write("old/assets/sha256/one", "first asset");
  s.scratch.write("old/v2/settings.json", R"({"budgetBytes":1})");

  EXPECT_EQ(member_text(s.error({"home", "migrate"}), "message"), "supply --target");
  EXPECT_EQ(member_text(s.error({"home", "migrate", "--target", s.at("old/inner")}), "code"),
            "HOME_MIGRATION_PATH_INVALID");

  json::Value plan = s.ok({"home", "migrate", "--target", s.at("new")});
  EXPECT_EQ(member_text(plan, "state"), "complete");
  EXPECT_EQ(member_text(plan, "schema"), "kelbrin.home-migration.v2");
  EXPECT_EQ(plan.find("files")->as_array().size(), 2u);
  EXPECT_EQ(member_text(s.ok({"home", "show"}), "home"), s.at("new"));
  for (const auto& [path, digest] : s.digests(s.at("old"))) {
    if (path.starts_with("v2/index.sqlite") || path == "v2/mutation.lock") continue;
    EXPECT_EQ(s.digests(s.at("new"))[path], digest) << path;
  }

  std::string id = member_text(plan, "id");
  EXPECT_EQ(s.ok({"home", "migration-status", "--id", id}), plan);
  EXPECT_EQ(s.ok({"home", "recover", id}), plan);
  EXPECT_EQ(member_text(s.error({"home", "migration-status", "--id", "unknown"}), "code"), "HOME_MIGRATION_NOT_FOUND");
  EXPECT_EQ(member_text(s.error({"home", "migrate", "--source", s.at("old"), "--target", s.at("new")}), "code"),
            "HOME_MIGRATION_DESTINATION_EXISTS");
}

// A migration killed at each of a spread of disk changes resumes with
// `home recover` and ends with every file of the old home in the new one.
TEST(StoreCommandsE2e, KilledMigrationResumes) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  int resumed = 0;
  for (int stop : {4, 9, 15, 22, 30}) {
    SCOPED_TRACE("killed at change " + std::to_string(stop));
    StoreScratch s;
    s.ok({"home", "set", "old"});
    for (int i = 0; i < 6; ++i) {
      s.scratch.write("old/assets/sha256/file" + std::to_string(i), std::string(70000 + i, char('a' + i)));
    }
    RunResult killed = s.run({"home", "migrate", "--target", s.at("new")},
                             {{"KELBRIN_TEST_KILL_AT", std::to_string(stop)}});
    if (killed.status == 0) continue;  // finished before the crash point
    EXPECT_EQ(killed.status, 137) << killed.out << killed.err;
    fs::path records = s.at("appdata/kelbrin/migrations");
    if (!fs::exists(records) || fs::is_empty(records)) {
      EXPECT_FALSE(fs::exists(s.at("new")));
      EXPECT_EQ(member_text(s.ok({"home", "show"}), "home"), s.at("old"));
      continue;
    }
    auto record = json::parse_json(s.scratch.read(fs::relative(fs::directory_iterator(records)->path(),
                                                               s.scratch.dir())));
    ASSERT_TRUE(record);
    EXPECT_EQ(member_text(s.ok({"home", "show"}), "home"), s.at("old")) << "the old home stays in force";
    json::Value done = s.ok({"home", "recover", "--operation-id", member_text(*record, "id")});
    EXPECT_EQ(member_text(done, "state"), "complete");
    std::map<std::string, std::string> moved = s.digests(s.at("new"));
    for (const json::Value& file : done.find("files")->as_array()) {
      EXPECT_EQ(moved[member_text(file, "path")], member_text(file, "sha256")) << member_text(file, "path");
      EXPECT_EQ(s.digests(s.at("old"))[member_text(file, "path")], member_text(file, "sha256"));
    }
    EXPECT_EQ(done.find("files")->as_array().size(), 6u);
    EXPECT_EQ(member_text(s.ok({"home", "show"}), "home"), s.at("new"));
    ++resumed;
  }
  EXPECT_GE(resumed, 3);
}

// A build archived in two runs (its files supplied late), its record and
// operation proven by `validate --with-inputs`, then deleted and collected.
TEST(StoreCommandsE2e, BuildArchiveLifecycle) {
  StoreScratch s;
  s.ok({"home", "set", "lib"});
  s.scratch.write("game.exe", "game executable");
  s.scratch.write("dep.dll", "dependency module");
  s.scratch.write("notes.txt", "evidence notes");

  json::Value asset = s.ok({"assets", "import", "notes.txt", "--id", "notes"});
  EXPECT_EQ(member_text(asset, "record"), "notes");

  json::Value waiting = s.ok({"builds", "import", "--build", "1.0", "--exe-sha256",
                              sha256_hex("game executable"), "--module-file",
                              "dep.dll@" + sha256_hex("dependency module"), "--file", "notes.txt"});
  EXPECT_EQ(json::to_compact_string(*waiting.find("missingFiles")), R"(["missing-executable","missing-dep.dll"])");
  std::string operation = member_text(waiting, "operationId");
  json::Value archived = s.ok({"builds", "import", "--operation-id", operation, "--exe", "game.exe",
                               "--module-file", "dep.dll=dep.dll"});
  EXPECT_EQ(archived.find("archived")->as_bool(), true);
  const json::Value& build = *archived.find("build");
  EXPECT_EQ(build.find("assets")->as_array().size(), 3u);

  // The documents the commands answer with pass the catalog and their inputs.
  s.scratch.write("build.json", json::to_compact_string(build));
  s.scratch.write("operation.json",
                  json::to_compact_string(s.ok({"recipes", "status", "--operation-id", operation})));
  for (std::string document : {"build.json", "operation.json"}) {
    json::Value checked = s.ok({"validate", "--input", document, "--with-inputs"});
    EXPECT_EQ(checked.find("valid")->as_bool(), true) << document;
    EXPECT_EQ(checked.find("inputsChecked")->as_array().size(), 3u) << document;
  }

  EXPECT_EQ(member_text(s.ok({"database", "lock", "recover"}), "lock"), "OS lock ownership recovered on process exit");
  json::Value deleted = s.ok({"recipes", "delete", "--kind", "build", "--id", member_text(build, "id"), "--execute"});
  EXPECT_EQ(deleted.find("deleted")->as_bool(), true);
  json::Value cleanup = s.ok({"assets", "cleanup", "--execute"});
  EXPECT_EQ(json::to_compact_string(*cleanup.find("deleted")), "0") << "binary records and the operation still retain";
}

TEST(StoreCommandsE2e, StoreRoutesOpenTheHomeFirst) {
  StoreScratch s;
  // The home is opened before the route looks at its options: the
  // location-history import refuses a missing --recipe in an opened home.
  s.scratch.write("x.json", "{}");
  json::Value error = s.error({"recipes", "import", s.at("x.json"), "--kind", "location-history"});
  EXPECT_EQ(member_text(error, "code"), "RECIPE_REQUIRED");
  EXPECT_EQ(member_text(error, "message"), "history import requires --recipe");
  EXPECT_TRUE(fs::is_directory(s.at("home/.kelbrin/v2/records")));
}

}  // namespace
}  // namespace kelbrin::e2e
