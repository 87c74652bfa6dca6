// Finalization of saved recipes on the retained fixture program, and the
// admission answers that follow from what it stored.
#include <gtest/gtest.h>

#include "finalization_fixture.h"
#include "json/writer.h"
#include "platform/files.h"
#include "recipes/binary_finalization.h"
#include "recipes/binary_receipt.h"
#include "recipes/execution_admission.h"
#include "store/mutation_lock.h"
#include "store/operations.h"
#include "store/revisions.h"

namespace kelbrin::recipes {
namespace {

using testing::anchored_method;
using testing::banner_value;
using Finalization = testing::FinalizationHome;

// Recipes are saved into a fixture store, finalized, and then checked in up to three places: the
// returned receipt, the operation stored under an id derived from the revision, and the admission
// answer that reads it back. Problems with a single method are expected as issues inside a draft
// receipt, while a missing revision or a receipt bound to something else is expected as an error.
// Some tests run evaluation and commit separately, or rewrite the stored operation, to reach
// states that a plain finalization does not leave behind. Proofs are picked by position, which
// relies on the receipt keeping the order of the recipe's methods.
const json::Value& proof_of(const json::Value& receipt, std::size_t i) { return receipt.find("methods")->as_array()[i]; }

// Gives an empty string when there are no issues, so a comparison with an expected code fails
// cleanly instead of reading the front of an empty array. Later issues are not looked at.
std::string first_issue(const json::Value& proof) {
  const json::Array& issues = proof.find("issues")->as_array();
  return issues.empty() ? std::string() : issues.front().find("code")->as_string();
}

bool receipt_stored(const store::Store& store, const store::RecipeManifest& manifest) {
  // Asks only whether something exists at the operation's path, without parsing it. A failed
  // lookup and an absent file both come out as false.
  auto found = platform::file_attributes(store::operation_path(store, binary_proof_operation_id(manifest.revision)),
                                         platform::LinkMode::no_follow);
  return found && found->has_value();
}

TEST_F(Finalization, ProvesEveryNativeMethodAndStoresTheReceipt) {
  store::RecipeManifest manifest = save({anchored_method("banner", banner_value, exe_sha_)});
  // Asking before finalization is not an error: the answer is a draft whose proof carries the
  // not-finalized issue and whose next action tells the caller what to do.
  auto before = check_binary_recipe_admission(*store_, manifest);
  ASSERT_TRUE(before) << before.error().message;
  EXPECT_EQ(before->find("state")->as_string(), "draft");
  EXPECT_EQ(first_issue(proof_of(*before, 0)), error_code::binary_recipe_not_finalized);
  EXPECT_EQ(before->find("nextAction")->as_string(), receipt_next_action);

  // No revision is named here, and the checks below show that the saved one was taken. The repeat
  // further down passes the revision explicitly and must give an equal receipt.
  auto receipt = finalize_binary_recipe(*store_, "banner-recipe", std::nullopt);
  ASSERT_TRUE(receipt) << receipt.error().code << ": " << receipt.error().message;
  EXPECT_EQ(receipt->find("state")->as_string(), "finalized");
  // Once every method is proven, finalizing again has nothing left to do.
  EXPECT_EQ(receipt->find("nextAction")->as_string(), receipt_done_next_action);
  EXPECT_TRUE(proof_of(*receipt, 0).find("complete")->as_bool());
  EXPECT_EQ(proof_of(*receipt, 0).find("module")->find("name")->as_string(), "versioned_program_a.exe");

  // The id is computed from the revision alone, so the operation can be found again without
  // keeping anything from the finalize call.
  auto operation = store::read_operation(*store_, binary_proof_operation_id(manifest.revision));
  ASSERT_TRUE(operation) << operation.error().message;
  EXPECT_EQ(operation->state, "complete");
  EXPECT_EQ(operation->kind, "binary-recipe-validation");
  EXPECT_EQ(operation->fingerprint, binary_proof_fingerprint(manifest));
  ASSERT_EQ(operation->assets.size(), 1u);
  EXPECT_EQ(operation->assets[0].sha256, exe_sha_);
  // The operation's data is the receipt itself. That is what lets admission, asked again below,
  // answer with an equal document.
  EXPECT_EQ(operation->data, *receipt);

  auto admitted = check_binary_recipe_admission(*store_, manifest);
  ASSERT_TRUE(admitted) << admitted.error().message;
  EXPECT_EQ(*admitted, *receipt);

  // One source-finalization history record per native method, bound to
  // the revision and the module the method was evaluated on.
  auto history = store::list_records(*store_, "location-history");
  ASSERT_TRUE(history) << history.error().message;
  // The recipe has one native method, hence one record. The same count after the second run shows
  // that repeating the work does not pile up history.
  ASSERT_EQ(history->size(), 1u);
  const json::Value& document = (*history)[0].data;
  EXPECT_EQ(document.find("stage")->as_string(), "source-finalization");
  EXPECT_EQ(document.find("recipeRevision")->as_string(), manifest.revision);
  EXPECT_EQ(document.find("module")->find("sha256")->as_string(), exe_sha_);
  EXPECT_EQ(document.find("context")->find("policy")->as_string(), "b-disk-finalization-v1");

  // Again over unchanged content: the same proofs, the operation rewritten,
  // the history records accepted as they are.
  auto again = finalize_binary_recipe(*store_, "banner-recipe", manifest.revision);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *receipt);
  auto history_again = store::list_records(*store_, "location-history");
  ASSERT_TRUE(history_again);
  EXPECT_EQ(history_again->size(), 1u);
}

TEST_F(Finalization, PerMethodProblemsBecomeIssuesOfADraft) {
  struct Case {
    std::string name;
    json::Value method;
    std::string_view issue;
  };
  // Each variant starts from a method that would pass and loses or changes one thing, so the issue
  // reported can be traced to that change.
  json::Value no_source = anchored_method("m", banner_value, exe_sha_);
  no_source.as_object().erase("source");
  json::Value rva_only = anchored_method("m", banner_value, exe_sha_);
  rva_only.find("source")->as_object().erase("value");
  json::Value other_build = anchored_method("m", banner_value, exe_sha_);
  other_build.find("source")->find("identity")->as_object().set("buildKey", json::Value("demo@2"));
  // A method whose source names another build never reaches finalization:
  // the save refuses to store it under this build.
  store::SaveRequest rebound;
  rebound.recipe.schema = "kelbrin.recipe.v2";
  rebound.recipe.id = "r-other-build";
  rebound.recipe.methods = {other_build};
  rebound.build = BuildIdentity{"demo", "demo@1", exe_sha_};
  rebound.executable = testing::program_path();
  // The request is built by hand and given to the store directly because a refusal is the expected
  // result, and the fixture's save() hands back a manifest, with no error to inspect.
  auto refused = store::save_recipe(*store_, rebound);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SOURCE_BUILD_IDENTITY_MISMATCH");

  const Case cases[] = {
      {"wrong value", anchored_method("m", "0x3021", exe_sha_), "SOURCE_METHOD_CHANGED"},
      {"no source", no_source, error_code::binary_source_confirmation_required},
      {"no value", rva_only, error_code::binary_expected_output_required},
  };
  for (const Case& c : cases) {
    // The position in the array gives each case its own recipe id, r-0 to r-2. The subtraction
    // needs `c` to be a reference into `cases`; a copy would make it meaningless.
    store::RecipeManifest manifest = save({c.method}, "r-" + std::to_string(&c - cases));
    auto receipt = finalize_binary_recipe(*store_, manifest.recipe.id, std::nullopt);
    // The call succeeds although the method fails. The failure shows in the draft state, in
    // `complete` being false and in the issue on the proof.
    ASSERT_TRUE(receipt) << c.name << ": " << receipt.error().message;
    EXPECT_EQ(receipt->find("state")->as_string(), "draft") << c.name;
    EXPECT_FALSE(receipt->find("complete")->as_bool()) << c.name;
    EXPECT_EQ(first_issue(proof_of(*receipt, 0)), c.issue) << c.name;
    auto operation = store::read_operation(*store_, binary_proof_operation_id(manifest.revision));
    ASSERT_TRUE(operation) << c.name;
    // A draft is stored as well, under the state needs-input, so admission can return these
    // particular issues instead of the general not-finalized answer.
    EXPECT_EQ(operation->state, "needs-input") << c.name;
    auto admitted = check_binary_recipe_admission(*store_, manifest);
    ASSERT_TRUE(admitted) << c.name;
    EXPECT_EQ(*admitted, *receipt) << c.name;
  }
}

TEST_F(Finalization, ExecutableAliasesChooseTheExecutableModule) {
  for (std::string_view alias : {"main", "exe", "executable"}) {
    // The alias is part of the recipe id, so the three runs work on separate recipes and none can
    // pass on a receipt left by another.
    store::RecipeManifest manifest =
        save({anchored_method("m", banner_value, exe_sha_, std::string(alias))}, "alias-" + std::string(alias));
    auto receipt = finalize_binary_recipe(*store_, manifest.recipe.id, std::nullopt);
    ASSERT_TRUE(receipt) << alias << ": " << receipt.error().message;
    EXPECT_EQ(receipt->find("state")->as_string(), "finalized") << alias << json::to_compact_string(*receipt);
  }
}

TEST(FinalizationHistory, AnUnretainedModuleIsRefusedBeforeAnythingIsRecorded) {
  store::RecipeManifest manifest;
  // The manifest retains a single executable module, so missing.dll matches neither its name nor
  // an alias. No recipe is saved, which is why the alias attempt below gets past the module check
  // and still fails.
  manifest.modules = {ModuleIdentity{"Game.exe", std::string(64, 'a'), 1, "executable"}};
  SourceFinalizationEntry entry;
  entry.method = json::make_object({{"moduleName", json::Value("missing.dll")}});
  auto store = store::open_store(std::string(KELBRIN_BINARY_DIR) + "/tests/recipes-tmp/history-refusal");
  ASSERT_TRUE(store);
  // Recording takes the lock's token, so the lock must be held across both attempts, and it stays
  // in scope until the test ends.
  auto lock = store::MutationLock::acquire(*store);
  ASSERT_TRUE(lock);
  auto recorded = record_source_finalization_history(*store, lock->token(), manifest, {entry});
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().code, error_code::location_history_invalid);
  EXPECT_EQ(recorded.error().message, module_not_retained_message);
  // An executable alias passes the module check and goes on to recording,
  // which refuses this manifest because no such revision is stored.
  entry.method = json::make_object({{"moduleName", json::Value("main")}});
  recorded = record_source_finalization_history(*store, lock->token(), manifest, {entry});
  ASSERT_FALSE(recorded);
  // Only the module message is ruled out. The exact error of the later stage is left open, so this
  // test does not depend on its wording.
  EXPECT_NE(recorded.error().message, module_not_retained_message);
}

TEST_F(Finalization, DependentMethodsWaitForTheirDependencies) {
  // The dependent method `a` is listed before `b`, so proving them in recipe order would not do.
  // The receipt still has `a` first: evaluation order does not change the order of the proofs.
  store::RecipeManifest manifest = save({anchored_method("a", banner_value, exe_sha_, "main", {json::Value("b")}),
                                         anchored_method("b", banner_value, exe_sha_)});
  auto receipt = finalize_binary_recipe(*store_, manifest.recipe.id, std::nullopt);
  ASSERT_TRUE(receipt) << receipt.error().message;
  EXPECT_EQ(receipt->find("state")->as_string(), "finalized");
  EXPECT_EQ(proof_of(*receipt, 0).find("methodId")->as_string(), "a");

  // Each method waits for the other, so neither can be evaluated first. The run must still end and
  // mark both as unresolved, rather than loop or report only one.
  store::RecipeManifest cycle = save({anchored_method("a", banner_value, exe_sha_, "main", {json::Value("b")}),
                                      anchored_method("b", banner_value, exe_sha_, "main", {json::Value("a")})},
                                     "cycle");
  auto draft = finalize_binary_recipe(*store_, cycle.recipe.id, std::nullopt);
  ASSERT_TRUE(draft) << draft.error().message;
  EXPECT_EQ(draft->find("state")->as_string(), "draft");
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(first_issue(proof_of(*draft, i)), error_code::parameter_unresolved);
    EXPECT_EQ(proof_of(*draft, i).find("issues")->as_array()[0].find("message")->as_string(),
              proof_message::dependents_unresolved);
  }
}

TEST_F(Finalization, WithoutNativeMethodsNothingIsWritten) {
  store::RecipeManifest manifest = save({});
  auto receipt = finalize_binary_recipe(*store_, manifest.recipe.id, std::nullopt);
  ASSERT_TRUE(receipt) << receipt.error().message;
  // With nothing to prove, the receipt counts as complete but has a state of its own, distinct
  // from finalized.
  EXPECT_EQ(receipt->find("state")->as_string(), "not-applicable");
  EXPECT_TRUE(receipt->find("complete")->as_bool());
  EXPECT_FALSE(receipt_stored(*store_, manifest));
  // No operation exists for this revision, so admission has to reach not-applicable from the
  // manifest, where a recipe with native methods would get a draft.
  auto admitted = check_binary_recipe_admission(*store_, manifest);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->find("state")->as_string(), "not-applicable");
}

TEST_F(Finalization, AlteredModuleBytesAreReportedOnTheMethod) {
  store::RecipeManifest manifest = save({anchored_method("banner", banner_value, exe_sha_)});
  // Write permission is added first because the stream below has to open the retained asset for
  // writing.
  std::filesystem::permissions(asset_file(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  {
    // Opening with both `in` and `out` keeps the existing content; `out` alone would truncate the
    // file. One byte at offset 100 is replaced and the size stays the same, so the change is one
    // for the hash to find. The block closes the stream, which flushes the byte before
    // finalization reads the file.
    std::ofstream out(asset_file(), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(100);
    out.put('\x7f');
  }
  auto receipt = finalize_binary_recipe(*store_, manifest.recipe.id, std::nullopt);
  ASSERT_TRUE(receipt) << receipt.error().message;
  // Damaged module bytes do not fail the call as a whole: the hash mismatch is put on the method
  // that needed the module.
  EXPECT_EQ(receipt->find("state")->as_string(), "draft");
  EXPECT_EQ(first_issue(proof_of(*receipt, 0)), "ASSET_HASH_MISMATCH");
}

TEST_F(Finalization, TheCommitRefusesARevisionThatWentAway) {
  store::RecipeManifest manifest = save({anchored_method("banner", banner_value, exe_sha_)});
  // Evaluation runs without the mutation lock and commit with it, so the store can change in
  // between. Removing the revision file here stands for such a change, and the commit has to
  // notice it by looking again under the lock.
  auto evaluation = evaluate_binary_recipe(*store_, manifest);
  ASSERT_TRUE(evaluation) << evaluation.error().message;
  std::filesystem::remove(store::revision_path(*store_, manifest.recipe.id, manifest.revision));
  auto lock = store::MutationLock::acquire(*store_);
  ASSERT_TRUE(lock);
  auto committed = commit_binary_finalization(*store_, lock->token(), manifest, std::move(*evaluation));
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().code, "RECIPE_NOT_FOUND");
  EXPECT_EQ(committed.error().message, finalization_message::revision_removed);
  // The refusal has to come before the write; otherwise a receipt would remain for a revision that
  // no longer exists.
  EXPECT_FALSE(receipt_stored(*store_, manifest));
}

TEST_F(Finalization, AdmissionRefusesReceiptsBoundToSomethingElse) {
  store::RecipeManifest manifest = save({anchored_method("banner", banner_value, exe_sha_)});
  ASSERT_TRUE(finalize_binary_recipe(*store_, manifest.recipe.id, std::nullopt));
  // A genuine receipt is the starting point, so each case below differs from an admissible one in
  // a single binding.
  auto stored = store::read_operation(*store_, binary_proof_operation_id(manifest.revision));
  ASSERT_TRUE(stored);
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // edits the copy it is given.
    void (*edit)(store::PersistentOperation&);
    std::string_view message;
  };
  const Case cases[] = {
      {"other fingerprint", [](store::PersistentOperation& op) { op.fingerprint = std::string(64, 'b'); },
       admission_message::other_binding},
      {"other method hash",
       [](store::PersistentOperation& op) {
         op.data.find("methods")->as_array()[0].as_object().set("methodSha256", json::Value(std::string(64, 'c')));
       },
       admission_message::method_changed},
      {"other module size",
       [](store::PersistentOperation& op) {
         op.data.find("methods")->as_array()[0].find("module")->as_object().set("bytes", json::Value(1));
       },
       admission_message::unbound_proof},
  };
  for (const Case& c : cases) {
    // Copied afresh from the genuine operation, so edits do not add up from case to case. Each
    // write goes to the same operation id and replaces the previous case's file.
    store::PersistentOperation edited = *stored;
    c.edit(edited);
    {
      // The lock is held only for the write and released at the end of this block, before
      // admission is asked.
      auto lock = store::MutationLock::acquire(*store_);
      ASSERT_TRUE(lock);
      ASSERT_TRUE(store::write_operation_file(*store_, lock->token(), edited)) << c.name;
    }
    auto admitted = check_binary_recipe_admission(*store_, manifest);
    // Unlike an absent receipt, which yields a draft, one that does not fit the manifest is an
    // error. The code is the same for the three cases, so the message is what shows which check
    // refused.
    ASSERT_FALSE(admitted) << c.name;
    EXPECT_EQ(admitted.error().code, error_code::binary_receipt_invalid) << c.name;
    EXPECT_EQ(admitted.error().message, c.message) << c.name;
  }
}

}  // namespace
}  // namespace kelbrin::recipes
