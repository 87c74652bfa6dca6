// The crash-point sweep: a store mutation run as a child process is killed
// at every mutating file call (and database commit) in turn; after each kill
// the home is reopened (the reindex runs), an unfinished save is resumed,
// and the home must hold either nothing of the mutation or exactly its
// reference result, with every document valid, the integrity check clean,
// the index equal to a fresh rebuild, no marker left and the save's inputs
// untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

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
#include "store/reindex.h"
#include "store/revisions.h"
#include "store/save_inputs.h"
#include "store/store.h"
#include "store/store_files.h"
#include "store/store_integrity.h"
#include "store/recipe_fixture.h"
#include "recipes/binary_finalization.h"
#include "recipes/binary_receipt.h"
#include "recipes/finalization_fixture.h"

extern char** environ;

namespace kelbrin::store::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view save_id = "crash-save";
/// Crash points tried per mutation in an ordinary run, count: each costs a
/// home copy, a killed run, a reopening and two reindexes (seconds under the
/// sanitizers on a busy disk), so the four sweeps stay within a few minutes.
/// KELBRIN_CRASH_FULL=1 tries every point.
constexpr std::uint64_t sampled_points = 12;

bool full_sweep() {
  const char* full = std::getenv("KELBRIN_CRASH_FULL");
  return full != nullptr && std::string_view(full) == "1";
}

std::string driver() {
  const char* path = std::getenv("KELBRIN_CRASH_DRIVER");
  return path != nullptr ? path : "";
}

// Runs the driver; the exit status as waitpid reports it. Standard output
// goes to `out` when given.
int run_driver(const std::vector<std::string>& args, std::uint64_t kill_at, const std::string& out) {
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with(platform::kill_at_variable)) continue;
    env_texts.emplace_back(*e);
  }
  if (kill_at != 0) env_texts.push_back(std::string(platform::kill_at_variable) + "=" + std::to_string(kill_at));
  std::vector<char*> env;
  for (std::string& t : env_texts) env.push_back(t.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_texts = {driver()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& t : argv_texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void copy_home(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// What the index says, for comparing the live index with a rebuild.
std::pair<std::vector<RevisionSummary>, std::set<std::pair<std::string, std::string>>> index_view(const Store& store) {
  auto revisions = list_recipe_revisions(store, true);
  EXPECT_TRUE(revisions) << revisions.error().message;
  auto records = list_records(store, std::nullopt);
  EXPECT_TRUE(records) << records.error().message;
  std::set<std::pair<std::string, std::string>> keys;
  if (records) {
    for (const StoredRecord& r : *records) keys.emplace(r.kind, r.id);
  }
  return {revisions ? *revisions : std::vector<RevisionSummary>{}, keys};
}

std::set<std::string> revision_ids(const std::vector<RevisionSummary>& rows) {
  std::set<std::string> out;
  for (const RevisionSummary& r : rows) out.insert(r.revision);
  return out;
}

// The checks every crash point must pass once the home was reopened.
void check_home(const std::string& home, const std::string& context) {
  SCOPED_TRACE(context);
  auto store = open_store(home);
  ASSERT_TRUE(store) << store.error().message;
  for (std::string_view marker : {layout::recovery_marker, layout::index_dirty_marker}) {
    EXPECT_FALSE(fs::exists(store->path(marker))) << marker;
  }
  for (std::string_view folder : {layout::revisions, layout::operations, layout::records}) {
    const auto files = list_json_files_sorted(store->path(folder));
    ASSERT_TRUE(files);
    for (const std::string& file : *files) {
      auto value = read_bounded_json_file(file);
      ASSERT_TRUE(value) << file << ": " << value.error().message;
      EXPECT_TRUE(schema::validate_current_asset(*value)) << file;
    }
  }
  const auto manifests = list_json_files_sorted(store->path(layout::revisions));
  ASSERT_TRUE(manifests);
  for (const std::string& file : *manifests) {
    auto manifest = read_recipe_manifest(file);
    ASSERT_TRUE(manifest) << file;
    EXPECT_TRUE(verify_manifest_revision(*manifest)) << file;
  }
  auto integrity = check_store_integrity(*store);
  ASSERT_TRUE(integrity) << integrity.error().message;
  EXPECT_TRUE(integrity->issues.empty()) << json::to_compact_string(integrity_report_to_json(*integrity));
  auto live = index_view(*store);
  ASSERT_TRUE(reindex_store(*store));
  auto rebuilt = index_view(*store);
  EXPECT_EQ(live.first, rebuilt.first);
  EXPECT_EQ(live.second, rebuilt.second);
}

class CrashPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    if (driver().empty()) GTEST_SKIP() << "KELBRIN_CRASH_DRIVER is not set";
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
    std::uint64_t& tried = tried_;
    // Every point, or an even spread that always holds the first and last.
    const std::uint64_t stride = full_sweep() ? 1 : std::max<std::uint64_t>(1, (total + sampled_points - 1) / sampled_points);
    for (std::uint64_t n = 1; n <= total; n = (n == total || n + stride <= total) ? n + stride : total) {
      copy_home(template_home(), run_home());
      const int status = run_driver(args, n, "");
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "call " << n << " status " << status;
      ++tried;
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

  void sweep_save(bool retain_first, std::string_view label);

  std::string base_;
  SaveRequest request_;
  std::string inputs_before_;
  std::uint64_t tried_ = 0;
};

// The whole save swept: from the pending operation through every import
// into the asset store (`retain_first` false) or, with the inputs already
// retained, through the publication alone.
void CrashPoints::sweep_save(bool retain_first, std::string_view label) {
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
  const std::vector<std::string> args = {"save", run_home(), request_file()};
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
  std::printf("%s: %llu of %llu crash points\n", std::string(label).c_str(), static_cast<unsigned long long>(tried_),
              static_cast<unsigned long long>(total));
}

TEST_F(CrashPoints, RecipeSaveNeverHalfWritten) { sweep_save(true, "recipe save"); }

TEST_F(CrashPoints, SaveWithRetainedInputsNeverHalfWritten) { sweep_save(false, "save with retained inputs"); }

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
