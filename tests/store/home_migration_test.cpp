#include "store/home_migration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/sha256.h"
#include "json/writer.h"
#include "platform/file_hooks.h"
#include "platform/marked_temporary.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "store/recipe_fixture.h"
#include "store/recipe_save.h"
#include "store/records.h"
#include "store/revisions.h"
#include "store/store_files.h"
#include "store_test_support.h"
#include "support/sweep_points.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

// A source home with ordinary files and every kind of file a migration
// leaves out, and a request whose configuration lives in the test folder.
struct MigrationFixture {
  TempHome dir;
  HomeRequest request;
  std::string source = dir / "old";
  std::string destination = dir / "new";

  MigrationFixture() {
    request.environment = EnvironmentMap{{"APPDATA", dir / "app"}};
    Store store = testing::open_or_die(source);
    EXPECT_TRUE(put_record(store, "build", "x", json::Value(json::Object()), {}));
    put("assets/sha256/aa", "asset bytes");
    put("v2/stagingfile", "kept: only the staging folder is left out");
    put("v2/staging/partial", "left out");
    put("v2/index.sqlite-wal", "left out");
    put(".kelbrin-migration.json", R"({"id":"earlier"})");
  }
  void put(const std::string& relative, std::string_view bytes) const {
    fs::create_directories(fs::path(source + "/" + relative).parent_path());
    testing::write_file(source + "/" + relative, bytes);
  }
  std::string migrations_folder() const { return dir / "app/kelbrin/migrations"; }
  std::vector<std::string> records() const {
    if (!fs::exists(migrations_folder())) return {};
    return testing::folder_names(migrations_folder());
  }
  HomeMigration plan_by_hand() const {
    HomeMigration plan;
    plan.schema = std::string(home_migration_schema);
    plan.id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    plan.source = fs::canonical(source).string();
    plan.destination = destination;
    plan.stage = *home_migration_stage_path(destination, plan.id);
    plan.state = std::string(migration_state::planned);
    EXPECT_TRUE(collect_home_files(plan.source, plan.source, plan.files));
    std::sort(plan.files.begin(), plan.files.end(),
              [](const MigrationFile& a, const MigrationFile& b) { return a.path < b.path; });
    EXPECT_TRUE(write_home_migration_record(*home_migration_record_path(request, plan.id), plan));
    return plan;
  }
  // Every planned file is in `home` with its recorded content.
  void expect_copied(const HomeMigration& plan, const std::string& home) const {
    for (const MigrationFile& file : plan.files) {
      std::string bytes = testing::read_file(home + "/" + file.path);
      EXPECT_EQ(sha256_hex(bytes), file.sha256) << file.path;
      EXPECT_EQ(bytes, testing::read_file(source + "/" + file.path)) << file.path;
    }
  }
};

// `path` with every backslash written as '/'.
std::string slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::vector<std::string> paths_of(const HomeMigration& plan) {
  std::vector<std::string> paths;
  for (const MigrationFile& file : plan.files) paths.push_back(file.path);
  return paths;
}

TEST(HomeMigration, MovesEveryFileSwitchesTheHomeAndKeepsTheRecord) {
  MigrationFixture f;
  auto done = migrate_home(f.source, f.destination, f.request);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->state, "complete");
  std::vector<std::string> paths = paths_of(*done);
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], "assets/sha256/aa");
  EXPECT_TRUE(paths[1].starts_with("v2/records/") && paths[1].ends_with(".json")) << paths[1];
  EXPECT_EQ(paths[2], "v2/stagingfile");
  f.expect_copied(*done, f.destination);
  EXPECT_FALSE(fs::exists(done->stage));
  EXPECT_EQ(testing::read_file(f.destination + "/.kelbrin-migration.json"),
            "{\n  \"id\": \"" + done->id + "\"\n}");
  // The source is left exactly as it was.
  EXPECT_EQ(testing::read_file(f.source + "/v2/staging/partial"), "left out");

  auto home = resolve_home(f.request);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->source, "saved");
  EXPECT_EQ(home->home, fs::canonical(f.destination).string());

  auto loaded = load_home_migration(done->id, f.request);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, *done);
  EXPECT_EQ(f.records(), std::vector<std::string>{sha256_hex(done->id) + ".json"});
  // A completed plan runs again without touching anything.
  auto again = resume_home_migration(done->id, f.request);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *done);
}

// What a volume without hard links answers a link: EPERM on Linux (exFAT,
// FAT); on Windows 1 is ERROR_INVALID_FUNCTION, FAT's answer there.
constexpr std::uint32_t links_unsupported = EPERM;
static_assert(links_unsupported == 1);

// A destination volume that makes no hard links: every copy is renamed into
// place, and the new home is complete, saved and free of temporaries.
TEST(HomeMigration, AVolumeWithoutHardLinksMigratesByRename) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  MigrationFixture f;
  std::size_t links = 0;
  testing::FileCallRecorder no_links([&](platform::FileCall call, std::string_view) -> std::optional<Error> {
    if (call != platform::FileCall::link) return std::nullopt;
    ++links;
    return platform::io_error(links_unsupported);
  });
  auto done = migrate_home(f.source, f.destination, f.request);
  ASSERT_TRUE(done) << done.error().code << ": " << done.error().message;
  EXPECT_GT(links, 0u);
  EXPECT_EQ(done->state, "complete");
  EXPECT_EQ(paths_of(*done).size(), 3u);
  f.expect_copied(*done, f.destination);
  EXPECT_FALSE(fs::exists(done->stage));
  for (const auto& entry : fs::recursive_directory_iterator(f.destination)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  EXPECT_EQ(resolve_home(f.request)->home, fs::canonical(f.destination).string());
}

TEST(HomeMigration, PlanningRefusalsWriteNoRecord) {
  struct Case {
    std::string_view name;
    std::string destination;  // "$S" stands for the source
    std::string_view code;
    std::string_view message;
  };
  MigrationFixture f;
  fs::create_directories(f.dir / "taken");
  const Case cases[] = {
      {"existing destination", f.dir / "taken", "HOME_MIGRATION_DESTINATION_EXISTS",
       "choose a new destination directory"},
      {"destination inside the source", f.source + "/inner", "HOME_MIGRATION_PATH_INVALID",
       "source and destination must be separate directories"},
      // Windows takes '/' too, while the source's canonical spelling has backslashes.
      {"destination inside the source, written with '/'", slashed(f.source + "/inner"),
       "HOME_MIGRATION_PATH_INVALID", "source and destination must be separate directories"},
      {"destination holding the source", f.dir.path(), "HOME_MIGRATION_PATH_INVALID",
       "source and destination must be separate directories"},
      {"parent traversal", f.dir / "x/../y", "ASSET_PATH_ESCAPE", "parent traversal is refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = migrate_home(f.source, c.destination, f.request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, c.code);
    EXPECT_EQ(outcome.error().message, c.message);
  }
  EXPECT_TRUE(f.records().empty());
}

TEST(HomeMigration, LinkInsideTheSourceStopsPlanning) {
  MigrationFixture f;
  fs::create_directories(f.dir / "elsewhere");
  if (auto why = testing::make_symlink(f.dir / "elsewhere", f.dir / "old/assets/linked", true)) {
    GTEST_SKIP() << *why;
  }
  auto outcome = migrate_home(f.source, f.destination, f.request);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().code, "ASSET_PATH_ESCAPE");
  EXPECT_TRUE(f.records().empty());
  EXPECT_FALSE(fs::exists(f.destination));
}

// Stops the migration at disk changes spread over the whole run (each one in
// turn with KELBRIN_CRASH_FULL=1), then resumes it: the source is never
// changed, and the resumed run always ends with the new home complete and
// saved.
TEST(HomeMigration, ResumesAfterAnInterruptionAtEveryDiskChange) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  std::size_t changes = 0;
  {
    MigrationFixture f;
    testing::FileCallRecorder recorder;
    ASSERT_TRUE(migrate_home(f.source, f.destination, f.request));
    for (const auto& call : recorder.calls) changes += call.call != platform::FileCall::attributes;
  }
  ASSERT_GT(changes, 20u);
  for (const std::uint64_t stop : kelbrin::test_support::crash_points(changes, 40)) {
    SCOPED_TRACE("stopped at change " + std::to_string(stop));
    MigrationFixture f;
    std::size_t seen = 0;
    std::optional<Result<HomeMigration>> first;
    {
      testing::FileCallRecorder recorder([&](platform::FileCall call, std::string_view) -> std::optional<Error> {
        if (call == platform::FileCall::attributes || ++seen != stop) return std::nullopt;
        return new_error("IO_ERROR", "stopped");
      });
      first = migrate_home(f.source, f.destination, f.request);
    }
    std::vector<std::string> records = f.records();
    if (records.empty()) {
      // Stopped before the plan was recorded: nothing of the new home exists.
      ASSERT_FALSE(*first);
      EXPECT_FALSE(fs::exists(f.destination));
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    auto recorded = read_bounded_json_file(f.migrations_folder() + "/" + records[0]);
    ASSERT_TRUE(recorded);
    std::string id = recorded->find("id")->as_string();
    auto resumed = resume_home_migration(id, f.request);
    ASSERT_TRUE(resumed) << resumed.error().code << ": " << resumed.error().message;
    EXPECT_EQ(resumed->state, "complete");
    f.expect_copied(*resumed, f.destination);
    EXPECT_FALSE(fs::exists(resumed->stage));
    for (const auto& entry : fs::recursive_directory_iterator(f.destination)) {
      EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
    }
    EXPECT_EQ(resolve_home(f.request)->home, fs::canonical(f.destination).string());
  }
}

TEST(HomeMigration, ExecutionRefusesPlansThatDoNotFitTheDisk) {
  struct Case {
    std::string_view name;
    std::function<void(MigrationFixture&, HomeMigration&)> arrange;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {"another schema", [](MigrationFixture&, HomeMigration& p) { p.schema = "kelbrin.home-migration.v1"; },
       "HOME_MIGRATION_INVALID", "migration stage identity differs"},
      {"stage elsewhere", [](MigrationFixture& f, HomeMigration& p) { p.stage = f.dir / "other-stage"; },
       "HOME_MIGRATION_INVALID", "migration stage identity differs"},
      {"stage of another migration",
       [](MigrationFixture&, HomeMigration& p) {
         fs::create_directories(p.stage);
         testing::write_file(p.stage + "/.kelbrin-migration.json", R"({"id":"someone else"})");
       },
       "HOME_MIGRATION_CONFLICT", "migration stage belongs to another operation"},
      {"destination of another migration",
       [](MigrationFixture& f, HomeMigration&) {
         fs::create_directories(f.destination);
         testing::write_file(f.destination + "/.kelbrin-migration.json", R"({"id":7})");
       },
       "HOME_MIGRATION_CONFLICT", "destination belongs to another operation"},
      {"destination without a marker", [](MigrationFixture& f, HomeMigration&) { fs::create_directories(f.destination); },
       "IO_ERROR", ""},
      {"source changed after planning",
       [](MigrationFixture& f, HomeMigration&) { f.put("v2/stagingfile", "changed"); }, "COPY_SOURCE_CHANGED", ""},
      {"path outside the closure", [](MigrationFixture&, HomeMigration& p) { p.files[0].path = "../escape"; },
       "ASSET_PATH_ESCAPE", "file closure paths must be normalized relative paths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MigrationFixture f;
    HomeMigration plan = f.plan_by_hand();
    c.arrange(f, plan);
    auto outcome = execute_home_migration(plan, f.request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(outcome.error().message, c.message);
    }
    // The saved home was not switched.
    EXPECT_NE(resolve_home(f.request)->source, "saved");
  }
}

// A copy in the migration's own stage or new home that holds other bytes
// (a copy cut off midway, or made from a source that changed since) is
// replaced by a proven one, so the run after it ends instead of refusing it
// every time.
TEST(HomeMigration, AWrongCopyOfItsOwnIsReplaced) {
  for (bool published : {false, true}) {
    SCOPED_TRACE(published ? "in the new home" : "in the stage");
    MigrationFixture f;
    HomeMigration plan = f.plan_by_hand();
    const std::string folder = published ? f.destination : plan.stage;
    fs::create_directories(folder + "/assets/sha256");
    testing::write_file(folder + "/.kelbrin-migration.json", "{\"id\":\"" + plan.id + "\"}");
    testing::write_file(folder + "/assets/sha256/aa", "asset");
    auto done = execute_home_migration(plan, f.request);
    ASSERT_TRUE(done) << done.error().code << " " << done.error().message;
    f.expect_copied(plan, f.destination);
  }
}

TEST(HomeMigration, RecoverRefusesASourceWhoseFilesChanged) {
  for (bool add : {true, false}) {
    SCOPED_TRACE(add ? "file added" : "file removed");
    MigrationFixture f;
    HomeMigration plan = f.plan_by_hand();
    if (add) {
      f.put("v2/records/new.json", "{}");
    } else {
      fs::remove(f.source + "/v2/stagingfile");
    }
    auto outcome = resume_home_migration(plan.id, f.request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, "HOME_MIGRATION_CONFLICT");
    EXPECT_FALSE(fs::exists(plan.stage));
    EXPECT_EQ(load_home_migration(plan.id, f.request)->state, "planned");
  }
}

TEST(HomeMigration, EmptyHomeStillBecomesAnIndexedHome) {
  TempHome dir;
  HomeRequest request;
  request.environment = EnvironmentMap{{"APPDATA", dir / "app"}};
  testing::open_or_die(dir / "old");
  auto done = migrate_home(dir / "old", dir / "new", request);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(done->files.empty());
  EXPECT_TRUE(fs::exists(dir / "new/v2/index.sqlite"));
}

// A kept copy whose bytes are not its name is never carried into a new
// home: the migration refuses it before it copies anything, naming it, and
// the saved home stays the old one.
TEST(HomeMigration, DamagedCopyIsNotCarriedOver) {
  TempHome dir;
  HomeRequest request;
  request.environment = EnvironmentMap{{"APPDATA", dir / "app"}};
  testing::open_or_die(dir / "old");
  fs::create_directories(fs::path(dir / "old/assets/sha256"));
  const std::string damaged =
      (fs::canonical(fs::path(dir / "old")) / "assets" / "sha256" / sha256_hex("named bytes")).string();
  testing::write_file(damaged, "other bytes");
  auto failed = migrate_home(dir / "old", dir / "new", request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "ASSET_HASH_MISMATCH");
  ASSERT_TRUE(failed.error().details.find("file")) << json::to_compact_string(failed.error().details);
  EXPECT_EQ(failed.error().details.find("file")->as_string(), damaged);
  EXPECT_FALSE(fs::exists(fs::path(dir / "new")));
  EXPECT_FALSE(fs::exists(fs::path(*home_config_path(request)))) << "the home was never switched";
}

// A plan that recorded a damaged kept copy (the copy was rewritten while it
// was planned) copies it by its name: once the source is sound again the
// recovery ends, and the new home holds the bytes the name says.
TEST(HomeMigration, RecoveryEndsOnceTheSourceIsSoundAgain) {
  MigrationFixture f;
  const std::string name = sha256_hex("named bytes");
  f.put("assets/sha256/" + name, "other bytes");
  HomeMigration plan = f.plan_by_hand();
  auto first = resume_home_migration(plan.id, f.request);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().code, "COPY_SOURCE_CHANGED");
  f.put("assets/sha256/" + name, "named bytes");
  auto done = resume_home_migration(plan.id, f.request);
  ASSERT_TRUE(done) << done.error().code << " " << done.error().message;
  EXPECT_EQ(testing::read_file(f.destination + "/assets/sha256/" + name), "named bytes");
}

// A revision changed in place is copied as it is: the new home fails its
// check, the saved home stays the old one, and the source keeps the file.
TEST(HomeMigration, RevisionThatDiffersFromItsIdentityIsNotMigrated) {
  TempHome dir;
  HomeRequest request;
  request.environment = EnvironmentMap{{"APPDATA", dir / "app"}};
  Store store = testing::open_or_die(dir / "old");
  auto saved = save_recipe(store, testing::fixture_request(dir / "in"));
  ASSERT_TRUE(saved) << saved.error().message;
  std::string file = revision_path(store, "recipe.one", *saved->revision);
  std::string text = testing::read_file(file);
  text.replace(text.find(R"("name": "One")"), 13, R"("name": "Onf")");
  testing::write_file(file, text);

  auto failed = migrate_home(dir / "old", dir / "new", request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "HOME_MIGRATION_CHECK_FAILED");
  const json::Value* issues = failed.error().details.find("issues");
  ASSERT_TRUE(issues) << json::to_compact_string(failed.error().details);
  ASSERT_EQ(issues->as_array().size(), 1u);
  EXPECT_EQ(issues->as_array()[0].find("error")->find("code")->as_string(), "MANIFEST_HASH_MISMATCH");
  EXPECT_FALSE(fs::exists(fs::path(*home_config_path(request)))) << "the home was never switched";
  EXPECT_EQ(testing::read_file(file), text) << "the source keeps the revision";

  // The refusal names the migration and its recovery, and so does a new
  // migration to the published home: no loop of migrations.
  const json::Value* named = failed.error().details.find("migrationId");
  ASSERT_TRUE(named) << json::to_compact_string(failed.error().details);
  const std::string id = named->as_string();
  const std::string recover = "kelbrin home recover --id " + id;
  EXPECT_NE(failed.error().details.find("nextAction")->as_string().find(recover), std::string::npos);
  auto migrated_again = migrate_home(dir / "old", dir / "new", request);
  ASSERT_FALSE(migrated_again);
  EXPECT_EQ(migrated_again.error().code, "HOME_MIGRATION_DESTINATION_EXISTS");
  ASSERT_TRUE(migrated_again.error().details.find("nextAction"));
  EXPECT_NE(migrated_again.error().details.find("nextAction")->as_string().find(recover), std::string::npos);

  // The recovery checks the home again until the source is mended, then
  // carries the mended revision and ends; the planned bytes bind it no more.
  auto again = resume_home_migration(id, request);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "HOME_MIGRATION_CHECK_FAILED");
  text.replace(text.find(R"("name": "Onf")"), 13, R"("name": "One")");
  testing::write_file(file, text);
  auto done = resume_home_migration(id, request);
  ASSERT_TRUE(done) << done.error().code << " " << done.error().message;
  EXPECT_EQ(done->state, "complete");
  EXPECT_EQ(testing::read_file(revision_path(testing::open_or_die(dir / "new"), "recipe.one", *saved->revision)), text);
  auto home = resolve_home(request);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->home, fs::canonical(fs::path(dir / "new")).string());
}

TEST(HomeMigration, RecordReading) {
  MigrationFixture f;
  HomeMigration plan = f.plan_by_hand();
  std::string path = *home_migration_record_path(f.request, plan.id);
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view code;
  };
  const Case cases[] = {
      {"missing field", R"({"schema":"s","id":"i"})", "JSON_INVALID"},
      {"array form",
       R"(["kelbrin.home-migration.v2","i","/s","/d","/st","planned",[["a","b",1]],true])", ""},
      {"further keys ignored",
       R"({"schema":"s","id":"i","source":"/s","destination":"/d","stage":"/st","state":"x","files":[],"switchHome":false,"more":1})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(path, c.text);
    auto loaded = load_home_migration(plan.id, f.request);
    if (c.code.empty()) {
      EXPECT_TRUE(loaded) << loaded.error().message;
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().code, c.code);
    }
  }
  auto missing = load_home_migration("no such id", f.request);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "IO_ERROR");
}

// A migration killed while it wrote its record leaves the temporary
// sibling; recovering or starting a migration takes every such leftover,
// the sibling of a record that was never written included, and leaves a
// live writer's alone.
TEST(HomeMigration, RecoverAndMigrateTakeLeftoverRecordTemporaries) {
  MigrationFixture f;
  HomeMigration plan = f.plan_by_hand();
  const std::string folder = f.migrations_folder();
  const std::string uuid = "0f8e2c1a-5b7d-4e3f-9a6b-1c2d3e4f5a6b";
  auto place_leftovers = [&] {
    for (std::string_view id : {std::string_view(plan.id), std::string_view("never recorded")}) {
      testing::write_file(folder + "/." + sha256_hex(id) + ".json-" + uuid + ".tmp", "{\"schema\":");
    }
  };
  auto live = platform::create_marked_temporary(folder, "." + sha256_hex("live") + ".json-", ".tmp");
  ASSERT_TRUE(live);
  const std::vector<std::string> kept = {std::string(platform::path_file_name(live->path)),
                                         sha256_hex(plan.id) + ".json"};
  auto sorted = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  };

  place_leftovers();
  auto resumed = resume_home_migration(plan.id, f.request);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(sorted(f.records()), sorted(kept));

  place_leftovers();
  auto migrated = migrate_home(f.destination, f.dir / "newer", f.request);
  ASSERT_TRUE(migrated) << migrated.error().message;
  std::vector<std::string> now = kept;
  now.push_back(sha256_hex(migrated->id) + ".json");
  EXPECT_EQ(sorted(f.records()), sorted(now));
}

// A migration stopped while it replaced the saved home leaves that file's
// temporary beside it; the next migrate or recover takes it, and only it.
TEST(HomeMigration, TheSavedHomeTemporaryIsTakenToo) {
  MigrationFixture f;
  HomeMigration plan = f.plan_by_hand();
  const std::string config_folder = f.dir / "app/kelbrin";
  const std::string uuid = "0f8e2c1a-5b7d-4e3f-9a6b-1c2d3e4f5a6b";
  const std::string leftover = ".home.json-" + uuid + ".tmp";
  const std::string other = ".notes.json-" + uuid + ".tmp";
  for (const std::string& name : {leftover, other}) testing::write_file(config_folder + "/" + name, "");
  auto live = platform::create_marked_temporary(config_folder, ".home.json-", ".tmp");
  ASSERT_TRUE(live);

  auto resumed = resume_home_migration(plan.id, f.request);
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_FALSE(fs::exists(config_folder + "/" + leftover));
  EXPECT_TRUE(fs::exists(config_folder + "/" + other)) << "not a temporary of the saved home";
  EXPECT_TRUE(fs::exists(live->path)) << "a live writer's temporary stays";

  testing::write_file(config_folder + "/" + leftover, "");
  ASSERT_TRUE(migrate_home(f.destination, f.dir / "newer", f.request));
  EXPECT_FALSE(fs::exists(config_folder + "/" + leftover));
}

TEST(HomeMigration, StagePathNeedsABasename) {
  auto stage = home_migration_stage_path("/", "id");
  ASSERT_FALSE(stage);
  EXPECT_EQ(stage.error().message, "destination needs a basename");
  EXPECT_EQ(*home_migration_stage_path(testing::native_path("/a/b"), "id"),
            testing::native_path("/a/b.kelbrin-migrate-id"));
}

}  // namespace
}  // namespace kelbrin::store
