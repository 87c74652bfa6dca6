#include "store/revision_digest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "recipe_fixture.h"
#include "store/asset_store.h"
#include "store/deletion.h"
#include "store/recipe_bundles.h"
#include "store/recipe_save.h"
#include "store/reindex.h"
#include "store/revisions.h"
#include "store_test_support.h"
#include "store_test_support_linux.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;

// The digest the index records is the one of its rows, and opening the
// store again moves nothing aside.
void expect_digest_kept(const std::string& home) {
  Store store = testing::open_or_die(home);
  EXPECT_FALSE(store.recovered_index()) << *store.recovered_index();
  auto index = open_index(store, IndexAccess::read);
  ASSERT_TRUE(index);
  auto recorded = recorded_revision_digest(*index);
  auto current = current_revision_digest(*index);
  ASSERT_TRUE(recorded && current);
  EXPECT_NE(*recorded, no_revision_digest);
  EXPECT_EQ(*recorded, *current);
}

std::string save_named(const Store& store, const std::string& inputs, const std::string& name) {
  RecipeDocument recipe = testing::plain_recipe();
  recipe.name = name;
  auto outcome = save_recipe(store, testing::fixture_request(inputs, recipe));
  EXPECT_TRUE(outcome && outcome->revision) << (outcome ? "" : outcome.error().message);
  return outcome && outcome->revision ? *outcome->revision : std::string();
}

// Every writer of revision rows records their digest with them: a save, a
// bundle import, a deletion and a rebuild.
TEST(RevisionDigest, EveryWriterOfRevisionRowsRecordsTheirDigest) {
  TempHome dir;
  const std::string home = dir / "store";
  Store store = testing::open_or_die(home);
  const std::string first = save_named(store, dir / "inputs", "One");
  expect_digest_kept(home);
  const std::string second = save_named(store, dir / "inputs", "Two");
  ASSERT_NE(first, second);
  expect_digest_kept(home);

  const std::string bundle = dir / "bundle";
  ASSERT_TRUE(export_recipe_bundle(store, "recipe.one", second, bundle));
  Store fresh = testing::open_or_die(dir / "fresh");
  auto imported = import_recipe_bundle(fresh, bundle);
  ASSERT_TRUE(imported) << imported.error().message;
  expect_digest_kept(dir / "fresh");

  auto deleted = delete_recipe_revision(store, "recipe.one", first);
  ASSERT_TRUE(deleted) << deleted.error().message;
  expect_digest_kept(home);
  ASSERT_TRUE(reindex_store(store));
  expect_digest_kept(home);
}

// A row edited in place, each column in turn: the opening moves the index
// aside and rebuilds it, and the newest revision is the documents' newest.
// Without a recorded digest the index is rebuilt where it is.
TEST(RevisionDigest, ARowEditedInPlaceIsRebuiltBeforeAnyAnswer) {
  TempHome dir;
  const std::string pristine = dir / "pristine";
  std::string newest;
  {
    Store store = testing::open_or_die(pristine);
    save_named(store, dir / "inputs", "One");
    newest = save_named(store, dir / "inputs", "Two");
  }
  testing::shell_output("sqlite3 '" + pristine + "/v2/index.sqlite' 'PRAGMA wal_checkpoint(TRUNCATE);'");
  const std::string where = " WHERE revision='" + newest + "';";
  struct Edit {
    std::string sql;
    bool moved_aside;
  };
  const Edit edits[] = {
      {"UPDATE revisions SET created=0" + where, true},
      {"UPDATE revisions SET name='One'" + where, true},
      {"UPDATE revisions SET build='{}'" + where, true},
      {"UPDATE revisions SET module_set='0'" + where, true},
      {"UPDATE revisions SET created=0" + where + " PRAGMA user_version=0;", false},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.sql);
    const std::string home = dir / "home";
    fs::remove_all(home);
    fs::copy(pristine, home, fs::copy_options::recursive);
    testing::shell_output("sqlite3 '" + home + "/v2/index.sqlite' \"" + edit.sql + "\"");
    Store store = testing::open_or_die(home);
    EXPECT_EQ(store.recovered_index().has_value(), edit.moved_aside);
    auto resolved = resolve_recipe_manifest(store, "recipe.one", std::nullopt);
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(resolved->revision, newest);
    auto listed = list_recipe_revisions(store, false);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().revision, newest);
    EXPECT_EQ(listed->front().name, "Two");
    expect_digest_kept(home);
  }
}

}  // namespace
}  // namespace kelbrin::store
