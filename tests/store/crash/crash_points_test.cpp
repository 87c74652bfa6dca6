// The crash-point sweep: a store mutation run as a child process is killed
// at every mutating file call (and database commit) in turn; after each kill
// the home is reopened (the reindex runs), an unfinished save is resumed,
// and the home must hold either nothing of the mutation or exactly its
// reference result, with every document valid, the integrity check clean,
// the index equal to a fresh rebuild, no marker left and the save's inputs
// untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "json/record.h"
#include "json/writer.h"
#include "platform/file_hooks.h"
#include "schema/document_validation.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/index_database.h"
#include "store/mutation_lock.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"
#include "store/recipe_publication.h"
#include "store/recipe_save.h"
#include "store/records.h"
#include "store/reindex.h"
#include "store/revisions.h"
#include "store/save_inputs.h"
#include "store/store.h"
#include "store/store_files.h"
#include "store/store_integrity.h"
#include "store/recipe_fixture.h"
#include "store/crash/crash_harness.h"
#include "recipes/binary_finalization.h"
#include "recipes/binary_receipt.h"
#include "recipes/finalization_fixture.h"

namespace kelbrin::store::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view save_id = "crash-save";
/// Crash points tried per mutation in an ordinary run, count: each costs a
/// home copy, a killed run, a reopening and two reindexes (seconds under the
/// sanitizers on a busy disk), so the four sweeps stay within a few minutes.
/// KELBRIN_CRASH_FULL=1 tries every point.
constexpr std::uint64_t sampled_points = 12;

std::set<std::string> revision_ids(const std::vector<RevisionSummary>& rows) {
  std::set<std::string> out;
  for (const RevisionSummary& r : rows) out.insert(r.revision);
  return out;
}

class CrashPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    if (crash_driver().empty()) GTEST_SKIP() << "KELBRIN_CRASH_DRIVER is not set";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    base_ = std::string(KELBRIN_BINARY_DIR) + "/tests/store-crash/" + info->name();
    fs::remove_all(base_);
    fs::create_directories(base_ + "/fixture");
    request_ = fixture_request(base_ + "/fixture");
    request_.operationId = std::string(save_id);
    auto value = save_request_to_value(request_);
    ASSERT_TRUE(value);
    put_file(request_file(), json::to_compact_string(*value));
    inputs_before_ = inputs_digest();
  }
  void TearDown() override {
    if (!::testing::Test::HasFailure() && !base_.empty()) fs::remove_all(base_);
  }

  std::string request_file() const { return base_ + "/fixture/request.json"; }
  std::string template_home() const { return base_ + "/template"; }
  std::string run_home() const { return base_ + "/run"; }

  std::string inputs_digest() const {
    std::string all;
    for (const char* name : {"Game.exe", "abc.dll", "notes.txt", "request.json"}) {
      all += sha256_hex(read_text(base_ + "/fixture/" + name));
    }
    return all;
  }

  // Runs the mutation uncrashed on a copy of the template: the number of
  // crash points, and the home it leaves (the reference).
  std::uint64_t reference_run(const std::vector<std::string>& args) {
    copy_home(template_home(), run_home());
    const std::string out = base_ + "/calls.txt";
    EXPECT_EQ(run_driver(args, 0, out), 0);
    return std::stoull(read_text(out));
  }

  // Every crash point: kill, reopen, `recover`, check. Returns the number tried.
  template <class Recover>
  void sweep(const std::vector<std::string>& args, std::uint64_t total, Recover recover) {
    for (const std::uint64_t n : crash_points(total, sampled_points)) {
      copy_home(template_home(), run_home());
      const int status = run_driver(args, n, "");
      EXPECT_TRUE(killed_by_crash_point(status)) << "call " << n << " status " << status;
      ++tried_;
      {
        auto store = open_store(run_home());
        ASSERT_TRUE(store) << "call " << n << ": " << store.error().message;
        recover(*store, n);
      }
      check_home(run_home(), "crash point " + std::to_string(n));
      EXPECT_EQ(inputs_digest(), inputs_before_) << "call " << n;
      if (::testing::Test::HasFailure()) break;
    }
  }

  void sweep_save(bool retain_first, std::string_view label, std::string_view command = "save");

  std::string base_;
  SaveRequest request_;
  std::string inputs_before_;
  std::uint64_t tried_ = 0;
};

// The whole save swept: from the pending operation through every import
// into the asset store (`retain_first` false) or, with the inputs already
// retained, through the publication alone.
void CrashPoints::sweep_save(bool retain_first, std::string_view label, std::string_view command) {
  temporaries_swept = 0;
  {
    auto store = open_store(template_home());
    ASSERT_TRUE(store);
    if (retain_first) {
      for (const char* name : {"Game.exe", "abc.dll", "notes.txt"}) {
        ASSERT_TRUE(import_asset_locked(*store, AssetInput{base_ + "/fixture/" + name, "evidence", std::nullopt,
                                                           std::nullopt, {}}));
      }
    }
  }
  const std::vector<std::string> args = {std::string(command), run_home(), request_file()};
  const std::uint64_t total = reference_run(args);
  auto reference_store = open_store(run_home());
  ASSERT_TRUE(reference_store);
  const std::set<std::string> reference = revision_ids(*list_recipe_revisions(*reference_store, true));
  ASSERT_EQ(reference.size(), 1u);
  ASSERT_GT(total, 5u);
  const std::vector<std::string> retained = {sha256_hex(exe_bytes), sha256_hex(dll_bytes), sha256_hex(notes_bytes)};

  sweep(args, total, [&](const Store& store, std::uint64_t n) {
    // The save either never happened or is finished to the reference.
    if (fs::exists(operation_path(store, save_id))) {
      auto outcome = resume_recipe_save(store, save_id, std::nullopt, {}, {});
      ASSERT_TRUE(outcome) << "call " << n << ": " << outcome.error().message;
      EXPECT_EQ(outcome->code, "ARCHIVED");
      EXPECT_EQ(revision_ids(*list_recipe_revisions(store, true)), reference) << "call " << n;
      for (const std::string& sha : retained) EXPECT_TRUE(verify_stored_asset(store, sha, std::nullopt)) << "call " << n;
    } else {
      EXPECT_TRUE(list_recipe_revisions(store, true)->empty()) << "call " << n;
      EXPECT_TRUE(list_json_files_sorted(store.path(layout::revisions))->empty()) << "call " << n;
    }
  });
  EXPECT_GT(tried_, 0u);
  std::printf("%s: %llu of %llu crash points, %llu leftover temporaries swept\n", std::string(label).c_str(),
              static_cast<unsigned long long>(tried_), static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(temporaries_swept));
}

TEST_F(CrashPoints, RecipeSaveNeverHalfWritten) { sweep_save(true, "recipe save"); }

TEST_F(CrashPoints, SaveWithRetainedInputsNeverHalfWritten) { sweep_save(false, "save with retained inputs"); }

// The executable staged before the save takes the lock, then published
// from that copy.
TEST_F(CrashPoints, SaveOfAStagedExecutableNeverHalfWritten) {
  sweep_save(false, "save of a staged executable", "save-staged");
}

TEST_F(CrashPoints, ReindexFinishesInterruptedSave) {
  // The template: one published revision and one save recorded but never
  // published (its marker set), so the opening and the reindex both work.
  {
    auto store = open_store(template_home());
    ASSERT_TRUE(store);
    SaveRequest first = request_;
    first.operationId = "first-save";
    ASSERT_TRUE(save_recipe(*store, first));
    SaveRequest second = request_;
    second.recipe = plain_recipe("recipe.two");
    second.operationId = "second-save";
    auto lock = MutationLock::acquire(*store);
    ASSERT_TRUE(lock);
    json::Object data;
    data.set("request", *save_request_to_value(second));
    data.set("revision", json::Value());
    data.set("createdAt", json::Value(std::uint64_t{1}));
    data.set("executableName", json::Value("Game.exe"));
    PersistentOperation pending = pending_operation_for_save("second-save", "recipe-save", save_fingerprint(second),
                                                             json::Value(std::move(data)));
    ASSERT_TRUE(write_store_marker(*store, layout::recovery_marker, layout::recovery_marker_text));
    ASSERT_TRUE(write_operation_file(*store, lock->token(), pending));
  }
  const std::vector<std::string> args = {"reindex", run_home()};
  const std::uint64_t total = reference_run(args);
  auto reference_store = open_store(run_home());
  ASSERT_TRUE(reference_store);
  const std::set<std::string> reference = revision_ids(*list_recipe_revisions(*reference_store, true));
  ASSERT_EQ(reference.size(), 2u);

  sweep(args, total, [&](const Store& store, std::uint64_t n) {
    EXPECT_EQ(revision_ids(*list_recipe_revisions(store, true)), reference) << "call " << n;
  });
  EXPECT_GT(tried_, 0u);
  std::printf("reindex: %llu of %llu crash points\n", static_cast<unsigned long long>(tried_),
              static_cast<unsigned long long>(total));
}

TEST_F(CrashPoints, RevisionDeletionAllOrResumable) {
  std::string revision;
  {
    auto store = open_store(template_home());
    ASSERT_TRUE(store);
    auto outcome = save_recipe(*store, request_);
    ASSERT_TRUE(outcome);
    revision = *outcome->revision;
    json::Object history;
    history.set("recipeId", "recipe.one");
    history.set("recipeRevision", revision);
    ASSERT_TRUE(put_record(*store, "location-history", "history", json::Value(std::move(history)), {}));
  }
  const std::vector<std::string> args = {"delete", run_home(), "recipe.one", revision};
  const std::uint64_t total = reference_run(args);
  auto reference_store = open_store(run_home());
  ASSERT_TRUE(reference_store);
  ASSERT_TRUE(list_recipe_revisions(*reference_store, true)->empty());

  sweep(args, total, [&](const Store& store, std::uint64_t n) {
    const std::set<std::string> left = revision_ids(*list_recipe_revisions(store, true));
    if (left.empty()) {
      // Gone for good: nothing remains that a reindex could publish again.
      EXPECT_FALSE(fs::exists(operation_path(store, save_id))) << "call " << n;
      EXPECT_FALSE(fs::exists(revision_path(store, "recipe.one", revision))) << "call " << n;
      EXPECT_FALSE(fs::exists(record_path(store, "location-history", "history"))) << "call " << n;
    } else {
      EXPECT_EQ(left, std::set<std::string>{revision}) << "call " << n;
    }
  });
  EXPECT_GT(tried_, 0u);
  std::printf("revision deletion: %llu of %llu crash points\n", static_cast<unsigned long long>(tried_),
              static_cast<unsigned long long>(total));
}

// A home whose asset store holds the fixture program, and the request that
// saves a recipe of one anchored native method against it.
SaveRequest finalizable_request(const std::string& home, const std::string& folder) {
  const std::string exe = folder + "/versioned_program_a.exe";
  fs::copy_file(recipes::testing::program_path(), exe, fs::copy_options::overwrite_existing);
  const std::string sha = sha256_hex(read_text(exe));
  auto store = open_store(home);
  EXPECT_TRUE(store);
  EXPECT_TRUE(import_asset_locked(*store, AssetInput{exe, "executable", std::nullopt, std::nullopt, {}}));
  SaveRequest request;
  request.operationId = std::string(save_id);
  request.recipe = plain_recipe("recipe.native");
  request.recipe.methods = {recipes::testing::anchored_method("banner", recipes::testing::banner_value, sha)};
  request.build = BuildIdentity{"demo", "demo@1", sha};
  request.executable = exe;
  return request;
}

bool receipt_complete(const Store& store, const std::string& revision) {
  auto operation = read_operation(store, recipes::binary_proof_operation_id(revision));
  return operation && operation->state == "complete";
}

TEST_F(CrashPoints, FinalizingSaveLeavesNoHalfReceipt) {
  recipes::install_publication_finalizer();
  ASSERT_TRUE(open_store(template_home()));
  SaveRequest request = finalizable_request(template_home(), base_ + "/fixture");
  put_file(request_file(), json::to_compact_string(*save_request_to_value(request)));
  inputs_before_ = inputs_digest();
  const std::vector<std::string> args = {"save-finalized", run_home(), request_file()};
  const std::uint64_t total = reference_run(args);
  auto reference_store = open_store(run_home());
  ASSERT_TRUE(reference_store);
  const std::set<std::string> reference = revision_ids(*list_recipe_revisions(*reference_store, true));
  ASSERT_EQ(reference.size(), 1u);
  ASSERT_TRUE(receipt_complete(*reference_store, *reference.begin()));

  sweep(args, total, [&](const Store& store, std::uint64_t n) {
    if (fs::exists(operation_path(store, save_id))) {
      auto outcome = resume_recipe_save(store, save_id, std::nullopt, {}, {});
      ASSERT_TRUE(outcome) << "call " << n << ": " << outcome.error().message;
      EXPECT_EQ(revision_ids(*list_recipe_revisions(store, true)), reference) << "call " << n;
      EXPECT_TRUE(receipt_complete(store, *reference.begin())) << "call " << n;
    } else {
      EXPECT_TRUE(list_recipe_revisions(store, true)->empty()) << "call " << n;
    }
  });
  EXPECT_GT(tried_, 0u);
}

TEST_F(CrashPoints, FinalizationCommitsWholeOrNotAtAll) {
  std::string revision;
  {
    ASSERT_TRUE(open_store(template_home()));
    SaveRequest request = finalizable_request(template_home(), base_ + "/fixture");
    auto store = open_store(template_home());
    auto outcome = save_recipe(*store, request);
    ASSERT_TRUE(outcome && outcome->revision);
    revision = *outcome->revision;
  }
  inputs_before_ = inputs_digest();
  const std::vector<std::string> args = {"finalize", run_home(), "recipe.native"};
  const std::uint64_t total = reference_run(args);
  auto reference_store = open_store(run_home());
  ASSERT_TRUE(reference_store);
  auto reference = read_operation(*reference_store, recipes::binary_proof_operation_id(revision));
  ASSERT_TRUE(reference);

  sweep(args, total, [&](const Store& store, std::uint64_t n) {
    // A receipt is there whole, or finalizing again stores the reference one.
    if (!fs::exists(operation_path(store, recipes::binary_proof_operation_id(revision)))) {
      ASSERT_TRUE(recipes::finalize_binary_recipe(store, "recipe.native", std::nullopt)) << "call " << n;
    }
    auto stored = read_operation(store, recipes::binary_proof_operation_id(revision));
    ASSERT_TRUE(stored) << "call " << n;
    EXPECT_EQ(stored->data, reference->data) << "call " << n;
    EXPECT_EQ(stored->state, "complete") << "call " << n;
  });
  EXPECT_GT(tried_, 0u);
}

}  // namespace
}  // namespace kelbrin::store::testing
